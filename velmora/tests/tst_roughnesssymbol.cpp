// The palette window against the recording fake host: controls, pictures, clicks, the cursor.
#include "bitmaps.h"
#include "busycursor.h"
#include "fonts.h"
#include "roughnesssymbol.h"
#include "testing/fakehost.h"
#include "testing/hostwaitwatcher.h"
#include "testing/recordingboxes.h"
#include "testing/windowtesting.h"
#include "twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace velmora;
using host::Handle;
using host::Member;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

// Drives a real palette window over a fake host that answers from canned replies and journals the
// calls made to it. Before each test or data row, init() builds a new host, document, selection
// and window, and cleanup() destroys the window and checks that no busy state is left behind. The
// tests read the window's controls and pixels, or click a picture and then compare the host's
// journal with the recorded message boxes. Failures, time-outs and a missing document are set on
// the host before the click that should meet them.
class TestRoughnessSymbol : public QObject
{
    Q_OBJECT

  private slots:
    // Qt Test finds its tests through these private slots. It runs init() and cleanup() around
    // every row, and a slot ending in _data supplies the rows of the slot with the same name, so
    // renaming one of a pair separates them.
    void init();
    void cleanup();

    void window();
    void controls_data();
    void controls();
    void heading();
    void disabledLabelsGrey_data();
    void disabledLabelsGrey();
    void onlyGradeBoxTakesInput();
    void tabOrder();
    void bitmaps_data();
    void bitmaps();
    void clicks_data();
    void clicks();
    void typedGrade();
    void cursorDuringAndAfter();
    void failureLeavesWindowUsable();
    void hostThatWaits_data();
    void hostThatWaits();
    void realBoxOverWindow();

  private:
    // Looks in the current m_window on every call, so it still finds the right control after
    // realBoxOverWindow() has replaced the window.
    template <typename T> T *control(const char *name) const
    {
        return toolkit::testing::findControl<T>(m_window.get(), name);
    }
    // The point (10, 10) is in the picture's own pixels and has to lie inside it. At 96 dpi a twip
    // is 1/15 pixel, so the narrowest picture, 495 twips, is 33 pixels wide.
    void click(const char *picture)
    {
        QTest::mouseClick(control<QWidget>(picture), Qt::LeftButton, {}, QPoint(10, 10));
    }

    std::shared_ptr<FakeHost> m_host;
    Handle m_doc;
    Handle m_selection;
    RecordingBoxes m_boxes;
    // Declared last so that it is destroyed first: the window is given a pointer to m_boxes, which
    // must outlive it.
    std::unique_ptr<RoughnessSymbol> m_window;
};

void TestRoughnessSymbol::init()
{
    m_host = std::make_shared<FakeHost>();
    m_doc = m_host->addDocument(QStringLiteral("Sheet.TRXDRW"), host::DocDrawing);
    m_selection = m_host->addObject(host::ObjectKind::Selection);
    // These replies are the path a click follows: from the active document to its selection
    // manager, then to the insertion point and the number of selected objects. The point (0.1,
    // 0.2) is the origin of the coordinates expected in typedGrade().
    m_host->setReply(m_doc, Member::DocumentSelectionManager, m_selection);
    m_host->setReply(m_selection, Member::SelectionGetSelectionPointInSketchSpace,
                     host::DoubleList{0.1, 0.2, 0});
    m_host->setReply(m_selection, Member::SelectionGetSelectedObjectCount, 1);
    m_host->setActiveDocument(m_doc);
    // Clears the boxes recorded by the previous test and also its onShow callback, which in
    // cursorDuringAndAfter() captures a local variable by reference.
    m_boxes = {};
    m_window = std::make_unique<RoughnessSymbol>(m_host, &m_boxes);
    m_window->show();
    // Several tests grab pixels, send clicks or read the focus, so the window has to be on screen
    // before they start.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestRoughnessSymbol::cleanup()
{
    m_window.reset();
    // Checked after every test, so a click that leaves the application busy fails in its own test
    // instead of upsetting the next one.
    QVERIFY(!toolkit::applicationIsBusy());
}

void TestRoughnessSymbol::window()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("RoughnessSymbol"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Roughness Dwg Syms"));
    // The expected size is given in twips and converted for this window, so the test does not
    // depend on one screen resolution. At 96 dpi, 2610 by 1050 twips is 174 by 70 pixels.
    QCOMPARE(m_window->geometry(), toolkit::twipsRect(m_window.get(), 4935, 1185, 2610, 1050));
    // Fixed single border: not resizable, no minimise or maximise button.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    const Qt::WindowFlags flags = m_window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The host is not contacted before the first click.
    QCOMPARE(m_host->journal(), QStringList{});
}

void TestRoughnessSymbol::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("alignment");

    // The alignment column holds int, and Qt Test checks that each value has its column's exact
    // type, so the Qt flags are converted to int here and in the rows.
    const int centred = Qt::AlignHCenter;
    QTest::newRow("note1") << "note1"
                           << "QLineEdit" << QRect(120, 0, 1935, 255) << "Select Insertion Point"
                           << 8.25 << true << false << centred;
    QTest::newRow("Picture1") << "Picture1"
                              << "velmora::PictureBox" << QRect(105, 360, 495, 600) << "" << 8.25
                              << false << true << int(Qt::AlignLeft);
    QTest::newRow("Picture2") << "Picture2"
                              << "velmora::PictureBox" << QRect(720, 360, 495, 615) << "" << 8.25
                              << false << true << int(Qt::AlignLeft);
    QTest::newRow("Picture3") << "Picture3"
                              << "velmora::PictureBox" << QRect(1320, 360, 495, 615) << "" << 8.25
                              << false << true << int(Qt::AlignLeft);
    QTest::newRow("EnterValue") << "EnterValue"
                                << "QLabel" << QRect(1860, 240, 735, 255) << "Sel Value" << 8.25
                                << false << false << int(Qt::AlignLeft);
    QTest::newRow("Label1") << "Label1"
                            << "QLabel" << QRect(1860, 480, 255, 375) << "N" << 12.0 << true
                            << false << centred;
    QTest::newRow("NValue") << "NValue"
                            << "QLineEdit" << QRect(2100, 480, 372, 360) << "8" << 9.75 << true
                            << true << centred;
}

void TestRoughnessSymbol::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(bool, enabled);
    QFETCH(int, alignment);

    auto *w = m_window->findChild<QWidget *>(name);
    QVERIFY(w);
    // The geometry compared below is relative to the parent, so it only matches the table if the
    // control sits directly in the window.
    QCOMPARE(w->parentWidget(), m_window.get());
    // The meta-object gives the most derived class, so a plain QLabel in place of a PictureBox
    // fails here although the cast to QLabel further down would accept it.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(w->geometry(),
             toolkit::twipsRect(w, twips.x(), twips.y(), twips.width(), twips.height()));
    QCOMPARE(w->font().family(), QString::fromLatin1(toolkit::ClassicFamily));
    // pointSizeF() keeps the fraction; sizes such as 8.25 and 9.75 would be lost in the integer
    // point size.
    QCOMPARE(w->font().pointSizeF(), points);
    QCOMPARE(w->font().bold(), bold);
    QCOMPARE(w->isEnabled(), enabled);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(edit->text(), text);
        // Only the horizontal part is compared, because the table says nothing about vertical
        // alignment.
        QCOMPARE(int(edit->alignment() & Qt::AlignHorizontal_Mask), alignment);
    } else {
        auto *label = qobject_cast<QLabel *>(w);
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), alignment);
    }
}

void TestRoughnessSymbol::heading()
{
    auto *note = control<QLineEdit>("note1");
    QVERIFY(!note->hasFrame());
    QVERIFY(note->isReadOnly());
    // Black on light grey as it is shown: disabled.
    const QPalette pal = note->palette();
    // The Disabled colour group is the one that counts, since the heading is a disabled control
    // and Qt would otherwise paint its text greyed.
    QCOMPARE(pal.color(QPalette::Disabled, QPalette::Base), QColor(192, 192, 192));
    QCOMPARE(pal.color(QPalette::Disabled, QPalette::Text), QColor(Qt::black));
    const QImage shot = note->grab().toImage();
    // With no frame, the pixel at (1, 1) is already background and not border.
    QCOMPARE(shot.pixelColor(1, 1), QColor(192, 192, 192));
    bool black = false;
    for (int y = 0; y < shot.height() && !black; ++y)
        for (int x = 0; x < shot.width() && !black; ++x)
            black = shot.pixelColor(x, y) == QColor(Qt::black);
    QVERIFY2(black, "the heading's text is drawn in black");
}

void TestRoughnessSymbol::disabledLabelsGrey_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("sel-value") << QStringLiteral("EnterValue");
    QTest::newRow("n") << QStringLiteral("Label1");
}

void TestRoughnessSymbol::disabledLabelsGrey()
{
    QFETCH(QString, name);
    auto *label = m_window->findChild<QLabel *>(name);
    QVERIFY(label);
    QVERIFY(!label->isEnabled());
    // Drawn in the classic disabled grey: its darkest pixel is that grey, not black.
    const QImage shot = label->grab().toImage();
    // Starts at the lightest value and keeps the minimum. Black text would bring it to 0 and fail
    // the lower bound, while a label drawn without text would stay as light as its background and
    // fail the upper one. The range around 128 leaves room for smoothed glyph edges.
    int darkest = 255;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            darkest = std::min(darkest, shot.pixelColor(x, y).value());
    QVERIFY2(
        darkest >= 110 && darkest <= 150,
        qPrintable(QStringLiteral("darkest pixel %1, want the disabled grey 128").arg(darkest)));
}

void TestRoughnessSymbol::onlyGradeBoxTakesInput()
{
    QStringList focusable;
    // Both conditions are needed: note1 is a line edit but disabled, so it cannot take the focus.
    // Comparing names means that an extra focusable control shows up by name in the failure.
    for (QWidget *w : m_window->findChildren<QWidget *>())
        if (w->isEnabled() && w->focusPolicy() != Qt::NoFocus)
            focusable << w->objectName();
    QCOMPARE(focusable, QStringList{QStringLiteral("NValue")});
    QCOMPARE(QApplication::focusWidget(), control<QWidget>("NValue"));
}

void TestRoughnessSymbol::tabOrder()
{
    const QStringList expected{"note1",  "Picture1", "Picture2",  "Picture3",
                               "Label1", "NValue",   "EnterValue"};
    QStringList chain;
    QWidget *w = control<QWidget>("note1");
    // The focus chain is a ring that also contains widgets unable to take focus, such as the
    // labels. The walk therefore stops after the expected number of steps and not at an end of the
    // chain.
    for (qsizetype i = 0; i < expected.size(); ++i, w = w->nextInFocusChain())
        chain << w->objectName();
    QCOMPARE(chain, expected);
}

void TestRoughnessSymbol::bitmaps_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<SymbolKind>("kind");
    QTest::addColumn<QSize>("size");
    // The bitmaps may be larger than their boxes. At 96 dpi Picture1 is 33 by 40 pixels and its
    // bitmap 36 by 40, so the last three columns are cut off and must hold no ink.
    QTest::newRow("circle") << "Picture1" << SymbolKind::CircleSymbol << QSize(36, 40);
    QTest::newRow("bar") << "Picture2" << SymbolKind::BarSymbol << QSize(35, 40);
    QTest::newRow("grade") << "Picture3" << SymbolKind::GradeSymbol << QSize(38, 43);
}

void TestRoughnessSymbol::bitmaps()
{
    QFETCH(QString, picture);
    QFETCH(SymbolKind, kind);
    QFETCH(QSize, size);

    const QImage bitmap = symbolBitmap(kind);
    QCOMPARE(bitmap.size(), size);
    // Black line art on white, and nothing of it cut off by the box it is shown in.
    auto *box = m_window->findChild<QLabel *>(picture);
    QVERIFY(box);
    int black = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            // The mask drops the alpha byte, leaving 0 for black and 0xffffff for white. Any other
            // value, such as a smoothed grey, fails the check.
            const QRgb p = bitmap.pixel(x, y) & 0xffffff;
            QVERIFY(p == 0 || p == 0xffffff);
            if (p == 0) {
                ++black;
                QVERIFY2(x < box->width() && y < box->height(), "ink outside the box");
            }
        }
    }
    // Guards against a blank white bitmap, which would pass every check in the loop above.
    QVERIFY(black > 40);
    // Both sides are converted to one format because a pixmap may store its pixels differently
    // from the source image.
    QCOMPARE(box->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
             bitmap.convertToFormat(QImage::Format_RGB32));
    // The bitmap is shown at the box's top left corner.
    const QImage shown = box->grab().toImage();
    // Only the area common to box and bitmap is compared, as either may be the larger. A bitmap
    // that was centred or scaled would differ here.
    for (int y = 0; y < box->height() && y < size.height(); ++y)
        for (int x = 0; x < box->width() && x < size.width(); ++x)
            QCOMPARE(shown.pixel(x, y) & 0xffffff, bitmap.pixel(x, y) & 0xffffff);
}

void TestRoughnessSymbol::clicks_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QStringList>("members"); // the creation calls, in order
    const QString line = QStringLiteral("CreateLineVB");
    QTest::newRow("Picture1") << "Picture1"
                              << QStringList{line, line, QStringLiteral("CreateCircleVB")};
    QTest::newRow("Picture2") << "Picture2" << QStringList{line, line, line};
    QTest::newRow("Picture3") << "Picture3"
                              << QStringList{line, line, line, QStringLiteral("CreateText")};
}

void TestRoughnessSymbol::clicks()
{
    QFETCH(QString, picture);
    QFETCH(QStringList, members);

    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // for the whole click.
    click(picture.toLatin1().constData());

    QStringList created;
    for (const QString &call : m_host->journal())
        if (call.startsWith(QStringLiteral("Document#1.Create")))
            created << call.mid(11, call.indexOf(QLatin1Char('(')) - 11);
    QCOMPARE(created, members);
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{});
    // The window still holds the document it drew in once the click is over.
    QCOMPARE(m_window->heldObjects().document.handle(), m_doc);
}

void TestRoughnessSymbol::typedGrade()
{
    auto *box = control<QLineEdit>("NValue");
    // The box starts with "8", so without clearing it the typed digits would be added to that.
    box->clear();
    QTest::keyClicks(box, QStringLiteral("12"));
    click("Picture3");
    // CreateText has to be the last host call of the click. The text goes 0.0035 left of and 0.006
    // above the insertion point (0.1, 0.2). The journal is compared as text, so the trailing
    // digits of the floating-point sum are part of the expected value.
    QCOMPARE(
        m_host->journal().last(),
        QStringLiteral("Document#1.CreateText(\"N12\", 0.0965, 0.20600000000000002, 0, 0.002, 0)"));
}

void TestRoughnessSymbol::cursorDuringAndAfter()
{
    // An empty handle means no active document, so each click ends in a message box.
    m_host->setActiveDocument(Handle());
    QList<bool> busyAtBox;
    // The state is sampled while the box is being shown, because after the click returns it has
    // already been restored.
    m_boxes.onShow = [&] { busyAtBox << toolkit::applicationIsBusy(); };
    for (const char *picture : {"Picture1", "Picture2", "Picture3"})
        click(picture);
    QCOMPARE(busyAtBox, (QList<bool>{true, true, true}));
    QCOMPARE(m_boxes.boxes.first().title, QStringLiteral("BOM"));
    QVERIFY(!toolkit::applicationIsBusy());
    // A null override cursor means that Qt's stack of cursors is empty, so three busy periods have
    // left nothing behind.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestRoughnessSymbol::failureLeavesWindowUsable()
{
    m_host->setFailure(m_doc, Member::DocumentCreateLineVB, host::HostErrorCode::HostGone);
    click("Picture2");
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes.first().title, QStringLiteral("Roughness Dwg Syms"));
    QCOMPARE(m_boxes.boxes.first().style, 48);
    QVERIFY(!toolkit::applicationIsBusy());
    QVERIFY(m_window->isVisible());

    // An ordinary reply takes the place of the failure, so the same click can now run to its end.
    m_host->setReply(m_doc, Member::DocumentCreateLineVB, host::Value{});
    m_host->clearJournal();
    click("Picture2");
    // The recorder keeps the first box, so a count of 1 means that the second click showed none.
    QCOMPARE(m_boxes.boxes.size(), 1);
    // Counts every host call of a complete click, not only the three lines, which is why the
    // journal is cleared first.
    QCOMPARE(m_host->journal().size(), 9);
}

void TestRoughnessSymbol::realBoxOverWindow()
{
    // Without a recorder the window shows a real QMessageBox. The window from init() is destroyed
    // by this assignment.
    m_window = std::make_unique<RoughnessSymbol>(m_host, nullptr);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_host->setActiveDocument(Handle());

    struct
    {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool busy = false, modal = false;
    } seen;
    // Has to exist before the click: a modal box runs its own event loop, and click() does not
    // return until the callback has pressed Ok. The box's properties are copied inside the
    // callback, while the box is still open.
    toolkit::testing::ModalBoxAnswerer answerer(
        [&](QMessageBox *box) {
            seen = {box->windowTitle(), box->text(), box->icon(), toolkit::applicationIsBusy(),
                    box->isModal()};
            box->button(QMessageBox::Ok)->click();
        },
        10, 300);
    click("Picture1");

    QCOMPARE(seen.title, QStringLiteral("BOM"));
    QCOMPARE(
        seen.text,
        QStringLiteral("No document loaded or program attaching to different Tralvex session!"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QVERIFY(seen.busy);
    QVERIFY(seen.modal);
    QVERIFY(!toolkit::applicationIsBusy());
}

void TestRoughnessSymbol::hostThatWaits_data()
{
    QTest::addColumn<bool>("answers"); // or the call times out
    QTest::addColumn<QList<ShownBox>>("boxes");
    QTest::addColumn<int>("lines"); // drawn

    QTest::newRow("slow") << true << QList<ShownBox>{} << 3;
    // The time-out strikes while the insertion point is being read, before anything is drawn, so
    // this row expects one box and no lines. The slow row gets its answer in the end and draws all
    // three.
    QTest::newRow("frozen") << false
                            << QList<ShownBox>{{"Tralvex did not answer in time while the "
                                                "roughness symbol was being drawn.",
                                                "Roughness Dwg Syms", 48,
                                                "Call: Selection#1.GetSelectionPointInSketchSpace"}}
                            << 0;
}

void TestRoughnessSymbol::hostThatWaits()
{
    QFETCH(bool, answers);
    QFETCH(QList<ShownBox>, boxes);
    QFETCH(int, lines);

    const QString caption = QStringLiteral("Roughness Dwg Syms");
    m_host->setWaiting(m_selection, Member::SelectionGetSelectionPointInSketchSpace,
                       std::chrono::milliseconds(1500),
                       answers ? FakeHost::AfterWaiting::Answers
                               : FakeHost::AfterWaiting::TimesOut);
    // Created before the click so that it sees the title change while click() is still blocked in
    // the host call.
    toolkit::testing::HostWaitWatcher watcher(m_window.get(), caption);
    click("Picture2");

    // Exactly two title changes are expected, to the not-answering title and back to the caption,
    // in both rows: the caption returns after a time-out as well as after a late answer.
    QCOMPARE(watcher.titles, QStringList({toolkit::notAnsweringTitle(caption), caption}));
    QVERIFY2(watcher.paintsWhileWaiting > 0, "the window was not painted while the host waited");
    QCOMPARE(m_boxes.boxes, boxes);
    QCOMPARE(m_host->journal().filter(QStringLiteral("CreateLineVB")).size(), lines);
    QVERIFY(!toolkit::applicationIsBusy());

    // The host answers again: the next click draws.
    m_host->setWaiting(m_selection, Member::SelectionGetSelectionPointInSketchSpace,
                       std::chrono::milliseconds(0), FakeHost::AfterWaiting::Answers);
    m_host->clearJournal();
    click("Picture2");
    // Still the list from the first click, so the second one added no box.
    QCOMPARE(m_boxes.boxes, boxes);
    QCOMPARE(m_host->journal().filter(QStringLiteral("CreateLineVB")).size(), 3);
}

// Supplies main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file, and it must come after the class.
QTEST_MAIN(TestRoughnessSymbol)
#include "tst_roughnesssymbol.moc"
