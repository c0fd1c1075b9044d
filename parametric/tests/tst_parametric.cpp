// The Parametric window against the recording fake host: controls, focus and keys, OK, Quit.
#include "fonts.h"
#include "parametric.h"
#include "testing/fakehost.h"
#include "testing/hostwaitwatcher.h"
#include "testing/recordingboxes.h"
#include "testing/windowtesting.h"
#include "twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace parametric;
using host::Handle;
using host::Member;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

// Drives a real Parametric window with simulated clicks and keys and checks what reaches a fake
// host and which message boxes appear. init() builds a scripted host and a shown window for every
// test and data row, and cleanup() takes the window down again, so no test sees the journal or the
// boxes of another. A test usually fills the entry boxes with type(), presses OK with clickOK()
// and then compares the host's journal and the recorded boxes. An empty journal is the proof that
// the host was not touched.
class TestParametric : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window();
    void resizeKeepsControls();
    void tabOrderAndFocus();
    void enterAndEscapeDoNothing();
    void okRunsTheUpdate();
    void okUsesTheUserLocale();
    void notANumberBox();
    void quitAndCloseEndAtOnce_data();
    void quitAndCloseEndAtOnce();
    void hostThatWaits_data();
    void hostThatWaits();

  private:
    template <typename T> T *control(const char *name) const
    {
        return toolkit::testing::findControl<T>(m_window.get(), name);
    }
    // Sets the texts directly instead of sending keys, so the focus stays where it is.
    void type(const QString &x, const QString &y, const QString &z)
    {
        control<QLineEdit>("XValue")->setText(x);
        control<QLineEdit>("YValue")->setText(y);
        control<QLineEdit>("ZValue")->setText(z);
    }
    void clickOK() { QTest::mouseClick(control<QPushButton>("OK"), Qt::LeftButton); }

    std::shared_ptr<FakeHost> m_host;
    Handle m_x;
    RecordingBoxes m_boxes;
    // Declared after m_boxes, to which it holds a plain pointer, so that it is destroyed first.
    std::unique_ptr<Parametric> m_window;
};

// Scripts the replies before any click, since an update runs to its end inside the click on OK and
// takes its answers from them.
void TestParametric::init()
{
    m_host = std::make_shared<FakeHost>();
    // The block: OpenDoc and ActivateDoc give the part, every Parameter lookup one dimension.
    const Handle doc = m_host->addDocument(QStringLiteral("Parametric.TRXMOD"), host::DocPart);
    m_x = m_host->addObject(host::ObjectKind::Parameter);
    m_host->setReply(m_host->application(), Member::ApplicationOpenDoc, doc);
    m_host->setReply(m_host->application(), Member::ApplicationActivateDoc, doc);
    m_host->setReply(doc, Member::DocumentParameter, m_x);
    m_host->setReply(doc, Member::DocumentSave, true);
    // Assigning empties the record but keeps the object's address, which is what the window is
    // given on the next line.
    m_boxes = RecordingBoxes();
    m_window = std::make_unique<Parametric>(m_host, &m_boxes);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // QApplication::focusWidget() names a widget only in the active window, so tabOrderAndFocus()
    // depends on this.
    QApplication::setActiveWindow(m_window.get());
}

// Restores the C locale because okUsesTheUserLocale() changes the default for the whole process,
// and a failed check there leaves the test early.
void TestParametric::cleanup()
{
    m_window.reset();
    QLocale::setDefault(QLocale::c());
}

void TestParametric::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Kept in twips because the pixels depend on the screen. At 96 DPI a pixel is 15 twips, so
    // XValue at 1680 starts at pixel 112 and YValue at 1695 at pixel 113: the odd offsets are a
    // single pixel there.
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<double>("pointSize");
    QTest::addColumn<int>("alignment"); // horizontal; 0 for buttons

    const double big = 13.5;
    const double dflt = toolkit::DefaultPointSize;
    const int left = Qt::AlignLeft, right = Qt::AlignRight;
    // The odd positions are those the window was drawn with: YValue at 1695, YLabel at 690, OK
    // at top 3015.
    QTest::newRow("XValue") << "XValue"
                            << "" << QRect(1680, 1080, 1485, 480) << big << left;
    QTest::newRow("XLabel") << "XLabel"
                            << "X Value" << QRect(675, 1140, 690, 300) << dflt << right;
    QTest::newRow("YValue") << "YValue"
                            << "" << QRect(1695, 1635, 1485, 480) << big << left;
    QTest::newRow("YLabel") << "YLabel"
                            << "Y Value" << QRect(690, 1710, 690, 300) << dflt << right;
    QTest::newRow("ZValue") << "ZValue"
                            << "" << QRect(1680, 2175, 1485, 480) << big << left;
    QTest::newRow("ZLabel") << "ZLabel"
                            << "Z Value" << QRect(675, 2235, 690, 300) << dflt << right;
    QTest::newRow("Label1") << "Label1"
                            << "Enter Block Sizes" << QRect(870, 450, 2760, 420) << big << left;
    QTest::newRow("OK") << "OK"
                        << "OK" << QRect(2490, 3015, 1530, 480) << dflt << 0;
    QTest::newRow("Quit") << "Quit"
                          << "Quit" << QRect(525, 3000, 1530, 480) << dflt << 0;
}

// Checks what all controls share first, then what belongs to the widget's type. Whatever is
// neither entry box nor label has to be a button, or the row fails.
void TestParametric::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, twips);
    QFETCH(double, pointSize);
    QFETCH(int, alignment);

    auto *w = m_window->findChild<QWidget *>(name);
    QVERIFY(w);
    // A widget's geometry is relative to its parent, so the comparison below holds only for direct
    // children of the window.
    QCOMPARE(w->parentWidget(), m_window.get());
    QCOMPARE(w->geometry(), toolkit::twipsRect(m_window.get(), twips.x(), twips.y(), twips.width(),
                                               twips.height()));
    // QFont::family() gives the family asked for, not the one the system substitutes, so this
    // holds on machines without the font.
    QCOMPARE(w->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(w->font().pointSizeF(), pointSize);
    QVERIFY(!w->font().bold());
    if (auto *box = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(box->text(), text);
        // The mask drops the vertical part, which differs between controls: entry boxes are
        // centred, labels sit at the top.
        QCOMPARE(int(box->alignment() & Qt::AlignHorizontal_Mask), alignment);
        QCOMPARE(box->maxLength(), 32767); // Qt's largest: no limit of the window's own
        QVERIFY(!box->validator());
    } else if (auto *label = qobject_cast<QLabel *>(w)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), alignment);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else {
        auto *button = qobject_cast<QPushButton *>(w);
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
}

void TestParametric::window()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("Parametric"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Parametric Block"));
    QCOMPARE(m_window->font().pointSizeF(), toolkit::DefaultPointSize);
    // The client area and its first place on the screen; the frame lies outside it.
    QCOMPARE(m_window->geometry(), toolkit::twipsRect(m_window.get(), 1215, 1860, 4590, 3840));
    QVERIFY(m_window->findChildren<QMenuBar *>().isEmpty());
    // The window passes no flags to QWidget, so these are the hints Qt gives a plain top-level
    // window.
    const Qt::WindowFlags flags = m_window->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
}

// Resizes in both directions, since a layout or an anchored control could hold still in one and
// move in the other.
void TestParametric::resizeKeepsControls()
{
    const QRect ok = control<QPushButton>("OK")->geometry();
    const QRect x = control<QLineEdit>("XValue")->geometry();
    const QSize bigger = m_window->size() + QSize(200, 150);
    m_window->resize(bigger);
    // The window system may apply a resize later, so the size is polled rather than compared at
    // once.
    QTRY_COMPARE(m_window->size(), bigger);
    // Smaller than the controls need: at 96 DPI the OK button starts at pixel 166, wholly outside
    // a width of 120, and must still keep its place.
    m_window->resize(QSize(120, 90));
    QTRY_COMPARE(m_window->size(), QSize(120, 90));
    QCOMPARE(control<QPushButton>("OK")->geometry(), ok);
    QCOMPARE(control<QLineEdit>("XValue")->geometry(), x);
}

void TestParametric::tabOrderAndFocus()
{
    // Activation may arrive some time after init() asked for it, hence the polling.
    QTRY_COMPARE(QApplication::focusWidget(), control<QLineEdit>("XValue"));
    // Starts from XValue and ends there again, so the step from Quit back to the first box is
    // covered too.
    const char *order[] = {"YValue", "ZValue", "OK", "Quit", "XValue"};
    for (const char *name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
    }
}

void TestParametric::enterAndEscapeDoNothing()
{
    // Valid numbers, so that a key that did set off OK would run a full update and show in the
    // journal.
    type(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
    // A focused button is included because Qt lets an auto-default button answer Enter, which the
    // window switches off.
    const char *focused[] = {"XValue", "ZValue", "OK"};
    for (const char *name : focused) {
        auto *w = control<QWidget>(name);
        w->setFocus();
        // Return is the main key and Enter the one on the keypad; Qt reports them as different
        // keys.
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter);
        QTest::keyClick(w, Qt::Key_Escape);
    }
    QCOMPARE(m_host->journal(), QStringList());
    QCOMPARE(m_boxes.boxes, QList<ShownBox>());
    QVERIFY(m_window->isVisible());
}

// Follows one update from the typed texts to the host. Blanks around a number and exponents are
// accepted: " -2 " arrives as -2 and 3e-2 as 0.03.
void TestParametric::okRunsTheUpdate()
{
    type(QStringLiteral("0.1"), QStringLiteral(" -2 "), QStringLiteral("3e-2"));
    clickOK();
    const QStringList journal = m_host->journal();
    QCOMPARE(journal.size(), 13);
    QCOMPARE(journal.first(), QStringLiteral(R"(CreateObject("Tralvex.Application"))"));
    // Every lookup yields the same object m_x, so all three lines name Parameter#1 and only their
    // order tells X, Y and Z apart.
    QCOMPARE(journal.filter(QStringLiteral("SystemValue")),
             (QStringList{"Parameter#1.SystemValue = 0.1", "Parameter#1.SystemValue = -2",
                          "Parameter#1.SystemValue = 0.03"}));
    QCOMPARE(journal.last(), QStringLiteral("Application.ExitApp()"));
    const ShownBox complete{QStringLiteral("Changes Complete"), QStringLiteral("Parametric Block"),
                            0};
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{complete});
    // The boxes keep their texts and the window stays open; a second OK runs it all again.
    QCOMPARE(control<QLineEdit>("YValue")->text(), QStringLiteral(" -2 "));
    QVERIFY(m_window->isVisible());
    clickOK();
    // The journal keeps growing, so it must now hold the first run twice, CreateObject included:
    // the second OK reuses nothing from the first.
    QCOMPARE(m_host->journal(), journal + journal);
}

void TestParametric::okUsesTheUserLocale()
{
    // Works although the window already exists, because onOKClicked() makes its QLocale at each
    // click.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    type(QStringLiteral("0,25"), QStringLiteral("0.5"), QStringLiteral("1"));
    clickOK();
    // Only X is compared, where the comma is the decimal sign. How the "0.5" of Y is read is not
    // checked, just that the update completes.
    QCOMPARE(m_host->journal().filter(QStringLiteral("SystemValue")).first(),
             QStringLiteral("Parameter#1.SystemValue = 0.25"));
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes.first().text, QStringLiteral("Changes Complete"));
}

// Replaces the window from init() by one without given boxes, so that it has to make its own.
void TestParametric::notANumberBox()
{
    // The window's own boxes: a real modal box with the exclamation icon over the window.
    m_window = std::make_unique<Parametric>(m_host);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    type(QStringLiteral("1"), QStringLiteral("two"), QStringLiteral("3"));

    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Has to exist before the click: the box is modal, and clickOK() does not return until
    // something closes it.
    toolkit::testing::ModalBoxAnswerer answerer(
        [&](QMessageBox *box) {
            // Copied out while the box is open, as the checks run after it has closed.
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            box->accept();
        },
        20);
    clickOK();
    QCOMPARE(text, QStringLiteral("Y Value is not a number"));
    QCOMPARE(title, QStringLiteral("Parametric Block"));
    QCOMPARE(icon, QMessageBox::Warning);
    // X was a valid number, yet nothing was sent: one bad entry stops the update before the host
    // is started.
    QCOMPARE(m_host->journal(), QStringList());
}

void TestParametric::quitAndCloseEndAtOnce_data()
{
    QTest::addColumn<bool>("quitButton");
    QTest::addColumn<bool>("withText");
    QTest::newRow("quit-empty") << true << false;
    QTest::newRow("quit-with-text") << true << true;
    QTest::newRow("close-with-text") << false << true;
}

// Quit and the window's own close must behave alike: no question about typed text, no call to the
// host.
void TestParametric::quitAndCloseEndAtOnce()
{
    QFETCH(bool, quitButton);
    QFETCH(bool, withText);
    if (withText)
        type(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
    if (quitButton)
        QTest::mouseClick(control<QPushButton>("Quit"), Qt::LeftButton);
    else
        QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_host->journal(), QStringList());
    QCOMPARE(m_boxes.boxes, QList<ShownBox>());
}

// Both rows delay the same call, OpenDoc; they differ in whether an answer comes in the end.
void TestParametric::hostThatWaits_data()
{
    QTest::addColumn<bool>("answers"); // or the call times out
    QTest::addColumn<ShownBox>("box");

    QTest::newRow("slow") << true << ShownBox{"Changes Complete", "Parametric Block", 0};
    // A failed call is also named in the box's fourth value, which the slow row leaves out.
    QTest::newRow("frozen") << false
                            << ShownBox{"Tralvex did not answer in time while the sample part "
                                        "was being opened.",
                                        "Parametric Block", 48, "Call: Application.OpenDoc"};
}

void TestParametric::hostThatWaits()
{
    QFETCH(bool, answers);
    QFETCH(ShownBox, box);

    const QString caption = QStringLiteral("Parametric Block");
    // 1500 ms is more than the second after which the title changes, so both rows get to see the
    // change.
    m_host->setWaiting(
        m_host->application(), Member::ApplicationOpenDoc, std::chrono::milliseconds(1500),
        answers ? FakeHost::AfterWaiting::Answers : FakeHost::AfterWaiting::TimesOut);
    // Created before the click because the whole wait takes place inside clickOK().
    toolkit::testing::HostWaitWatcher watcher(m_window.get(), caption);
    type(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
    clickOK();

    // Exactly two changes: the notice appears once, and the plain title is back when the wait is
    // over, even after a timeout.
    QCOMPARE(watcher.titles, QStringList({toolkit::notAnsweringTitle(caption), caption}));
    QVERIFY2(watcher.paintsWhileWaiting > 0, "the window was not painted while the host waited");
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{box});
    // Only a part that was opened is saved and closed, and only then is the host told to exit.
    QCOMPARE(m_host->journal().contains(QStringLiteral("Application.ExitApp()")), answers);

    // The host answers again: the next OK runs the whole update.
    m_host->setWaiting(m_host->application(), Member::ApplicationOpenDoc,
                       std::chrono::milliseconds(0), FakeHost::AfterWaiting::Answers);
    // Drops the first run's box, so that the last comparison sees the second run alone.
    m_boxes.boxes.clear();
    clickOK();
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Changes Complete", "Parametric Block", 0}}));
}

// Provides the QApplication that widgets need and runs the private slots. The .moc file is
// included because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestParametric)
#include "tst_parametric.moc"
