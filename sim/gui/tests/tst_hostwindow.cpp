// The host's window over an in-process host: what a tool's calls show, picking a point, the
// 2-D view's zoom and pan, the component tree, and the File menu's errors.
#include "componenttreemodel.h"
#include "document.h"
#include "hostvalue.h"
#include "hostwindow.h"
#include "render.h"
#include "simhost.h"
#include "sketchview.h"
#include "testing/recordingboxes.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>

using namespace sim;
using host::CallKind;
using host::Value;

// Each test gets its own folder, host and window. Most act on one side, by tool calls through
// call() or by mouse and keys on the window, and check the result on the other. The window
// refreshes its lists and labels with a delay, so those are awaited with QTRY_COMPARE, while the
// host's own state is compared directly.
class TestHostWindow : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void pickingAPointSelectsIt();
    void dragPansWithoutSelecting();
    void wheelZoomsAroundThePointer();
    void zoomToFitShowsEverything();
    void viewAgreesWithPictureFiles_data();
    void viewAgreesWithPictureFiles();
    void featureEditsAndRebuildsShow();
    void messagesAndCallsShow();
    void entitiesAppearAsDrawn();
    void blockFollowsItsDimensions();
    void documentsFollowOpenActivateClose();
    void clickActivatesDocument();
    void componentTree();
    void updatesAreBatched();
    void openDialogStartsInTheDriveFolder();
    void openErrorsNameTheFile_data();
    void openErrorsNameTheFile();

  private:
    // A call as a tool's transport delivers it; fails the test on an error answer.
    Value call(const QByteArray &path, const char *member, QList<Value> args = {},
               CallKind kind = CallKind::Method)
    {
        auto r = m_host->invoke(path, member, std::move(args), kind);
        // On an error answer the sentence is logged and Empty comes back, so a caller that takes
        // another type out with std::get gets an exception.
        if (!r.ok()) {
            qWarning() << r.error().sentence;
            return host::Empty{};
        }
        return r.value();
    }
    // The path of a returned handle is the address for further calls on that object. With no
    // document open the handle is a default one.
    QByteArray activeDoc()
    {
        return std::get<host::Handle>(call("/Application", "ActiveDoc", {}, CallKind::PropertyGet))
            .path();
    }
    QByteArray selection()
    {
        return std::get<host::Handle>(
                   call(activeDoc(), "SelectionManager", {}, CallKind::PropertyGet))
            .path();
    }
    // Returns an empty path when the file cannot be opened or written in full. The file is closed
    // on return, so a host can read it straight away.
    QString writeFile(const QString &name, const QByteArray &text)
    {
        const QString path = m_dir->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return {};
        return path;
    }
    // Finds a widget by its object name anywhere below the window, so these names are part of what
    // the tests rely on. A wrong name or type gives nullptr.
    template <typename T> T *child(const char *name)
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }
    QStringList featureTexts(bool struckOnly);

    // The window is built on the host and the boxes, and the host on the folder, so the members
    // are declared in that order and destroyed in the reverse one.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimHost> m_host;
    toolkit::testing::RecordingBoxes m_boxes;
    std::unique_ptr<HostWindow> m_window;
};

// The path as the host's tools write it, not a path on the test machine. It ends in a backslash,
// so file names are appended directly.
static const QString Samples = QStringLiteral(R"(C:\tralvex\samples\)");

// Qt Test runs this before every test function and every data row. installSamples, like
// SimHost::open, answers with an empty string on success, which is why both are compared with
// QString().
void TestHostWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QCOMPARE(installSamples(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE), m_dir->path()), QString());
    m_host = std::make_unique<SimHost>(m_dir->path());
    // The recorder belongs to the test object, which lives through all tests, so boxes from an
    // earlier test must be dropped here.
    m_boxes.boxes.clear();
    m_window = std::make_unique<HostWindow>(*m_host, m_boxes, m_dir->path());
    m_window->resize(900, 600);
    m_window->show();
    // The tests send mouse events to the view and compare its pixels, so the window has to be laid
    // out at its real size first.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// The window goes before the host it refers to, and the host before the folder it works in.
void TestHostWindow::cleanup()
{
    m_window.reset();
    m_host.reset();
    m_dir.reset();
}

// Reads the feature list as the user sees it. A struck-out name is a suppressed feature, so with
// struckOnly the result is the list of suppressed ones in display order.
QStringList TestHostWindow::featureTexts(bool struckOnly)
{
    QStringList out;
    auto *features = child<QTreeWidget>("features");
    for (int i = 0; i < features->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = features->topLevelItem(i);
        if (!struckOnly || item->font(0).strikeOut())
            out << item->text(0);
    }
    return out;
}

void TestHostWindow::pickingAPointSelectsIt()
{
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXDRW")), QString());
    SketchView *view = m_window->sketchView();
    const QPoint at = view->toView(QPointF(0.1, 0.05)).toPoint();
    // The click lands on a whole pixel, so the expected point is worked back from that pixel
    // rather than taken as (0.1, 0.05).
    const QPointF expected = view->toSketch(at);
    QTest::mouseClick(view, Qt::LeftButton, {}, at);

    // What a tool reads through the automation interface.
    const QByteArray sel = selection();
    QCOMPARE(call(sel, "GetSelectedObjectCount"), Value(std::int32_t(1)));
    const auto point =
        std::get<host::DoubleList>(call(sel, "GetSelectionPointInSketchSpace", {std::int32_t(1)}));
    QCOMPARE(point.size(), 3);
    QCOMPARE(point[0], expected.x());
    QCOMPARE(point[1], expected.y());
    QCOMPARE(point[2], 0.0);
    // One pixel is 1 / scale sketch units, and rounding to a pixel moves the point by half of that
    // at most along each axis.
    QVERIFY(std::abs(point[0] - 0.1) <= 1 / view->scale());
    QTRY_COMPARE(
        child<QLabel>("selectionStatus")->text(),
        QStringLiteral("Selected point: %1, %2, 0")
            .arg(QString::number(expected.x(), 'g', 6), QString::number(expected.y(), 'g', 6)));
    // The cross is drawn at the point, in red.
    const QImage picture = view->grab().toImage();
    // Four pixels right of and below the point lies on a diagonal of the cross, whose arms reach
    // seven. The colour limits leave room for blending at its edges.
    const QColor mark = picture.pixelColor(at + QPoint(4, 4));
    QVERIFY2(mark.red() > 150 && mark.green() < 100, qPrintable(mark.name()));

    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QCOMPARE(call(sel, "GetSelectedObjectCount"), Value(std::int32_t(0)));
    // Asking for a point when nothing is selected gives an empty list, not an error.
    QCOMPARE(call(sel, "GetSelectionPointInSketchSpace", {std::int32_t(1)}),
             Value(host::DoubleList{}));
    QTRY_COMPARE(child<QLabel>("selectionStatus")->text(), QStringLiteral("Nothing selected"));
}

void TestHostWindow::dragPansWithoutSelecting()
{
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXDRW")), QString());
    SketchView *view = m_window->sketchView();
    const QPoint from(200, 200), to(260, 170);
    const QPointF grabbed = view->toSketch(from);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    // The first move goes 30 right and 15 up, past the usual drag distance, and starts the pan;
    // the second continues it. Together they cover the step measured from the press and an
    // ordinary one.
    QTest::mouseMove(view, QPoint(230, 185));
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    // The sketch point that was grabbed is now under the pointer; nothing was selected.
    const QPointF under = view->toSketch(to);
    QVERIFY(std::abs(under.x() - grabbed.x()) < 1e-9);
    QVERIFY(std::abs(under.y() - grabbed.y()) < 1e-9);
    QCOMPARE(call(selection(), "GetSelectedObjectCount"), Value(std::int32_t(0)));
    // A pan is the user's: new entities no longer refit the view.
    const QPointF centre = view->centre();
    // The line from (5, 5) to (6, 6) would shift the centre if the view were fitted again. Waiting
    // three refresh intervals gives the window time to take it in, so an unchanged centre means
    // something.
    call(activeDoc(), "CreateLineVB", {5.0, 5.0, 0.0, 6.0, 6.0, 0.0});
    QTest::qWait(HostWindow::RefreshIntervalMs * 3);
    QCOMPARE(view->centre(), centre);
}

void TestHostWindow::wheelZoomsAroundThePointer()
{
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXDRW")), QString());
    SketchView *view = m_window->sketchView();
    const QPointF at(150, 120);
    const QPointF before = view->toSketch(at);
    const double scale = view->scale();
    // An angle delta of 240 is two notches, so the scale must grow by 1.25 twice. The event is
    // built by hand to set the pointer's position and the delta exactly.
    QWheelEvent up(at, view->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &up);
    QCOMPARE(view->scale(), scale * 1.25 * 1.25);
    const QPointF after = view->toSketch(at);
    QVERIFY(std::abs(after.x() - before.x()) < 1e-9);
    QVERIFY(std::abs(after.y() - before.y()) < 1e-9);
    QWheelEvent down(at, view->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &down);
    // Two notches back must undo the zoom. The tolerance is relative to the scale, since
    // multiplying and dividing leaves a rounding error in proportion to it.
    QVERIFY(std::abs(view->scale() - scale) < scale * 1e-12);
}

void TestHostWindow::zoomToFitShowsEverything()
{
    // A far-off circle and a note at an angle: both must be inside the view after a fit.
    const QString path =
        writeFile(QStringLiteral("Far.TRXDRW"), R"({"type": "drawing", "entities": [
        {"line": {"start": [-3, -1, 0], "end": [2, 4, 0]}},
        {"circle": {"center": [40, 10, 0], "radius": 5}},
        {"text": {"text": "NOTE", "position": [-20, 30, 0], "height": 4, "angle": 1.5707963}}]})");
    QCOMPARE(m_host->open(path), QString());
    SketchView *view = m_window->sketchView();
    view->zoomToFit();
    // Half a pixel of slack on each side allows for rounding when a point lies right on the edge.
    const QRectF inside = QRectF(view->rect()).adjusted(-0.5, -0.5, 0.5, 0.5);
    // textWidth is taken per unit of height, hence the factor 4. Turned by 90 degrees the note
    // runs upwards from (-20, 30) and its height extends to the left, which gives the far corner
    // (-24, 30 + noteLength) below.
    const double noteLength = textWidth(QStringLiteral("NOTE")) * 4;
    for (const QPointF &p : {QPointF(-3, -1), QPointF(2, 4), QPointF(45, 10), QPointF(35, 5),
                             QPointF(40, 15), QPointF(-20, 30), QPointF(-24, 30 + noteLength)})
        QVERIFY2(inside.contains(view->toView(p)),
                 qPrintable(QStringLiteral("%1 %2").arg(p.x()).arg(p.y())));
    // And it fills the view along one side at least.
    const QPointF a = view->toView(QPointF(-24, -5)),
                  b = view->toView(QPointF(45, 30 + noteLength));
    QVERIFY(std::abs(b.x() - a.x()) > view->width() * 0.8 ||
            std::abs(a.y() - b.y()) > view->height() * 0.8);
}

void TestHostWindow::viewAgreesWithPictureFiles_data()
{
    QTest::addColumn<QString>("sample");
    QTest::newRow("drawing") << QStringLiteral("Bracket.TRXDRW");
    QTest::newRow("block") << QStringLiteral(R"(visualbasic\parametric\Parametric.TRXMOD)");
}

// Compares the grabbed widget with paintDocument pixel by pixel, so the fit, the margins and the
// strokes all have to agree.
void TestHostWindow::viewAgreesWithPictureFiles()
{
    // Fitted, the view draws the strokes where a picture file of the same size has them.
    QFETCH(QString, sample);
    QCOMPARE(m_host->open(Samples + sample), QString());
    SketchView *view = m_window->sketchView();
    view->zoomToFit();
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage file(shown.size(), QImage::Format_RGB32);
    file.fill(Qt::white);
    {
        QPainter painter(&file);
        paintDocument(painter, QRectF(file.rect()), *m_host->activeDocument());
    }
    int ink = 0, differ = 0;
    for (int y = 0; y < file.height(); ++y)
        for (int x = 0; x < file.width(); ++x) {
            // Only dark pixels count as ink. The view's faint axes have a lightness of 216 and are
            // left out, although paintDocument is not asked to draw them.
            const bool a = QColor(shown.pixel(x, y)).lightness() < 100;
            const bool b = QColor(file.pixel(x, y)).lightness() < 100;
            ink += b;
            differ += a != b;
        }
    // Two blank images would agree perfectly, so a least amount of ink is required. The next check
    // then lets one pixel in 200 differ: for 1000 inked pixels, five.
    QVERIFY(ink > 500);
    QVERIFY2(differ <= ink / 200, qPrintable(QStringLiteral("%1 of %2").arg(differ).arg(ink)));
}

void TestHostWindow::featureEditsAndRebuildsShow()
{
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXMOD")), QString());
    QTRY_COMPARE(featureTexts(false).size(), 10);
    QCOMPARE(featureTexts(true), QStringList{QStringLiteral("Mounting Hole1")});
    const QByteArray doc = activeDoc();
    // EditSuppress and EditUnSuppress take no name; they act on the selection made here, which
    // still holds for the later call.
    call(doc, "SelectByID",
         {QStringLiteral("Cut-Extrude1"), QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0});
    call(doc, "EditSuppress");
    call(doc, "EditRebuild");
    // Suppressing one feature takes Chamfer1, LPattern1 and Fillet3 with it; Mounting Hole1 was
    // already suppressed when the file was opened.
    QTRY_COMPARE(featureTexts(true), (QStringList{"Cut-Extrude1", "Chamfer1", "LPattern1",
                                                  "Fillet3", "Mounting Hole1"}));
    QCOMPARE(child<QTreeWidget>("features")->topLevelItem(4)->foreground(0).color(),
             QColor(Qt::gray));
    // The wait above has seen the refresh, so the labels that it updates can be compared at once.
    QCOMPARE(child<QLabel>("rebuilds")->text(), QStringLiteral("Rebuilt 1 time(s)"));
    QCOMPARE(child<QLabel>("selectionStatus")->text(), QStringLiteral("Selected: Cut-Extrude1"));
    call(doc, "EditUnSuppress");
    // Unsuppressing brings back only the selected feature; the three that went with it stay
    // suppressed.
    QTRY_COMPARE(featureTexts(true),
                 (QStringList{"Chamfer1", "LPattern1", "Fillet3", "Mounting Hole1"}));
}

void TestHostWindow::messagesAndCallsShow()
{
    QCOMPARE(child<QLabel>("callStatus")->text(), QStringLiteral("No automation calls yet"));
    call("/Application", "SendMsgToUser", {QStringLiteral("first")});
    // A line break inside a message is kept, so two messages fill three lines in the pane.
    call("/Application", "SendMsgToUser", {QStringLiteral("second\nof two lines")});
    QTRY_COMPARE(child<QPlainTextEdit>("messages")->toPlainText(),
                 QStringLiteral("first\nsecond\nof two lines"));
    call("/Application", "ActiveDoc", {}, CallKind::PropertyGet);
    // Goes to the host directly because an error answer is expected here. The refused call still
    // counts: two messages, one property and this one make 4.
    m_host->invoke("/Application", "NoSuchMember", {}, CallKind::Method);
    QTRY_COMPARE(child<QLabel>("callStatus")->text(),
                 QStringLiteral("4 calls; last: Application.NoSuchMember()"));
    // Sent after the earlier messages are on show, to prove that a later refresh adds to the text
    // without losing or repeating any of it.
    call("/Application", "SendMsgToUser", {QStringLiteral("third")});
    QTRY_COMPARE(child<QPlainTextEdit>("messages")->toPlainText(),
                 QStringLiteral("first\nsecond\nof two lines\nthird"));
}

void TestHostWindow::entitiesAppearAsDrawn()
{
    // A drawing without an entity list is valid and opens empty, so everything seen later comes
    // from the calls.
    const QString path = writeFile(QStringLiteral("Empty.TRXDRW"), R"({"type": "drawing"})");
    QCOMPARE(m_host->open(path), QString());
    SketchView *view = m_window->sketchView();
    const QByteArray doc = activeDoc();
    call(doc, "CreateLineVB", {0.0, 0.0, 0.0, 0.1, 0.0, 0.0});
    call(doc, "CreateLineVB", {0.0, 0.0, 0.0, 0.0, 0.05, 0.0});
    call(doc, "CreateCircleVB", {0.05, 0.025, 0.0, 0.01});
    QTest::qWait(HostWindow::RefreshIntervalMs * 3);
    // The view refits to what was drawn: the line's middle and the circle's rightmost point are
    // drawn in ink.
    const QImage picture = view->grab().toImage();
    // Looks at the 3 by 3 pixels around the point, since rounding and antialiasing can put a
    // stroke one pixel aside. The axes run under both lines, but at lightness 216 they do not pass
    // for ink.
    const auto inked = [&](QPointF p) {
        const QPoint at = view->toView(p).toPoint();
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (picture.pixelColor(at + QPoint(dx, dy)).lightness() < 128)
                    return true;
        return false;
    };
    QVERIFY(inked(QPointF(0.05, 0)));
    QVERIFY(inked(QPointF(0, 0.025)));
    QVERIFY(inked(QPointF(0.06, 0.025)));
    QVERIFY(!inked(QPointF(0.05, 0.025))); // the circle's centre is not
    QVERIFY(view->toView(QPointF(0.1, 0.05)).x() < view->width());
}

void TestHostWindow::blockFollowsItsDimensions()
{
    QCOMPARE(m_host->open(Samples + QStringLiteral(R"(visualbasic\parametric\Parametric.TRXMOD)")),
             QString());
    const QByteArray doc = activeDoc();
    // Asks the document for a parameter by its full name and returns the path on which SystemValue
    // can then be set.
    const auto param = [&](const QString &name) {
        return std::get<host::Handle>(call(doc, "Parameter", {name})).path();
    };
    call(param(QStringLiteral("XValue@Sketch1")), "SystemValue", {0.2}, CallKind::PropertySet);
    call(param(QStringLiteral("YValue@Sketch1")), "SystemValue", {0.1}, CallKind::PropertySet);
    // A depth of zero is a valid size: the block must still be drawn, flat.
    call(param(QStringLiteral("ZValue@Base-Extrude")), "SystemValue", {0.0}, CallKind::PropertySet);
    auto *parameters = child<QTreeWidget>("parameters");
    // Gives a null string while the row is missing, so the waiting comparison below simply tries
    // again.
    const auto valueOf = [&](const QString &name) {
        for (int i = 0; i < parameters->topLevelItemCount(); ++i)
            if (parameters->topLevelItem(i)->text(0) == name)
                return parameters->topLevelItem(i)->text(1);
        return QString();
    };
    QTRY_COMPARE(valueOf(QStringLiteral("XValue@Sketch1")), QStringLiteral("0.2"));
    QCOMPARE(valueOf(QStringLiteral("YValue@Sketch1")), QStringLiteral("0.1"));
    // The view draws the block's picture from the new sizes, fitted: the middle of each edge is
    // inked.
    SketchView *view = m_window->sketchView();
    const Picture block = blockPicture(BlockSizes{0.2, 0.1, 0.0});
    // The lines must equal those blockPicture makes from the same three sizes, which checks the
    // numbers before any pixel is looked at.
    QTRY_COMPARE(view->picture().lines, block.lines);
    const QImage picture = view->grab().toImage();
    const QRectF inside = QRectF(view->rect());
    for (const QLineF &edge : block.lines) {
        // The middle of an edge is tested because it is clear of the corners, where another edge's
        // ink could hide a missing one.
        const QPointF at = view->toView(edge.center());
        QVERIFY(inside.contains(at));
        bool inked = false;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                inked =
                    inked || picture.pixelColor(at.toPoint() + QPoint(dx, dy)).lightness() < 160;
        QVERIFY2(inked, qPrintable(QStringLiteral("%1 %2").arg(at.x()).arg(at.y())));
    }
}

void TestHostWindow::documentsFollowOpenActivateClose()
{
    auto *documents = child<QTreeWidget>("documents");
    // Puts the list into one comparable value: the active document's row is bold and gets a star
    // in front.
    const auto rows = [&] {
        QStringList out;
        for (int i = 0; i < documents->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = documents->topLevelItem(i);
            out << (item->font(0).bold() ? QStringLiteral("*") : QString()) + item->text(0);
        }
        return out;
    };
    // OpenDoc from a tool, then the user's open, then ActivateDoc and CloseDoc from a tool.
    call("/Application", "OpenDoc", {Samples + QStringLiteral("Gearbox.TRXASM"), std::int16_t(2)});
    // Opening a document makes it the active one, so the star is expected on the second row.
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXMOD")), QString());
    QTRY_COMPARE(rows(), (QStringList{"Gearbox.TRXASM", "*Bracket.TRXMOD"}));
    QCOMPARE(m_window->sketchView()->document()->title, QStringLiteral("Bracket.TRXMOD"));
    call("/Application", "ActivateDoc", {QStringLiteral("Gearbox.TRXASM")});
    QTRY_COMPARE(rows(), (QStringList{"*Gearbox.TRXASM", "Bracket.TRXMOD"}));
    QCOMPARE(child<QLabel>("componentCount")->text(), QStringLiteral("24 component(s)"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Gearbox.TRXASM - Tralvex"));
    // Closing the shown document: no view keeps it, not even before the next refresh.
    call("/Application", "CloseDoc", {QStringLiteral("Gearbox.TRXASM")});
    // Compared without waiting, as the view holds a bare pointer to its document and must have let
    // go of the closed one by the time the call returns.
    QCOMPARE(m_window->sketchView()->document()->title, QStringLiteral("Bracket.TRXMOD"));
    QCOMPARE(child<QTreeView>("componentTree")->model()->rowCount(), 0);
    // Paints at once instead of from the event loop, so a view that still used the closed document
    // would do so here, before any refresh could replace it.
    m_window->repaint();
    QTRY_COMPARE(rows(), QStringList{"*Bracket.TRXMOD"});
    // The File menu's close and save.
    m_window->saveActive();
    // A save that succeeds shows no message box.
    QCOMPARE(m_boxes.boxes.size(), 0);
    m_window->closeActive();
    QTRY_COMPARE(rows(), QStringList{});
    QVERIFY(!m_window->sketchView()->document());
    QCOMPARE(call("/Application", "ActiveDoc", {}, CallKind::PropertyGet), Value(host::Handle()));
}

void TestHostWindow::clickActivatesDocument()
{
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXMOD")), QString());
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXDRW")), QString());
    auto *documents = child<QTreeWidget>("documents");
    QTRY_COMPARE(documents->topLevelItemCount(), 2);
    // The row's rectangle is in the viewport's coordinates, so the click has to go to the viewport
    // and not to the tree widget.
    const QRect row = documents->visualItemRect(documents->topLevelItem(0));
    QTest::mouseClick(documents->viewport(), Qt::LeftButton, {}, row.center());
    // The host switches within the click itself, so this needs no waiting; the bold row and the
    // feature list follow with the refresh.
    QCOMPARE(m_host->activeDocument()->title, QStringLiteral("Bracket.TRXMOD"));
    QCOMPARE(std::get<QString>(call(activeDoc(), "GetTitle")), QStringLiteral("Bracket.TRXMOD"));
    QTRY_VERIFY(documents->topLevelItem(0)->font(0).bold());
    QTRY_COMPARE(featureTexts(false).size(), 10);
}

void TestHostWindow::componentTree()
{
    // Empty elements, an unnamed component, and a component met twice in one list.
    const QString path = writeFile(QStringLiteral("Tree.TRXASM"), R"({"type": "assembly", "root":
        {"name": "Top", "children": [
            {"name": "Top/A", "children": [null, {"name": "Top/A/B"}]},
            null,
            {"children": [{"name": "Top//C"}]}]}})");
    QCOMPARE(m_host->open(path), QString());
    // Top, Top/A, Top/A/B, the unnamed one and Top//C make five. The null elements are shown as
    // rows but not counted.
    QTRY_COMPARE(child<QLabel>("componentCount")->text(), QStringLiteral("5 component(s)"));
    const QAbstractItemModel *model = child<QTreeView>("componentTree")->model();
    // Every row, depth first, as "depth name".
    QStringList rows;
    // An explicit stack replaces recursion. Children are pushed from last to first, so the first
    // one is popped next and the rows come out from top to bottom.
    std::vector<QModelIndex> todo{model->index(0, 0)};
    while (!todo.empty()) {
        const QModelIndex at = todo.back();
        todo.pop_back();
        // Column 1 holds the depth and column 0 the name; an unnamed component at depth 1
        // therefore reads "1 " with nothing after the space.
        rows << model->index(at.row(), 1, at.parent()).data().toString() + QLatin1Char(' ') +
                    at.data().toString();
        QCOMPARE(at.parent().isValid() ? model->parent(at) : QModelIndex(), at.parent());
        for (int r = model->rowCount(at) - 1; r >= 0; --r)
            todo.push_back(model->index(r, 0, at));
    }
    QCOMPARE(rows, (QStringList{"0 Top", "1 Top/A", "2 (empty element)", "2 Top/A/B",
                                "1 (empty element)", "1 ", "2 Top//C"}));
    QCOMPARE(model->rowCount(), 1);
    // An ordinary component sets no colour of its own, while the empty element, the second child
    // of Top, is grey.
    QCOMPARE(model->index(0, 0).data(Qt::ForegroundRole), QVariant());
    QCOMPARE(
        model->index(1, 0, model->index(0, 0)).data(Qt::ForegroundRole).value<QBrush>().color(),
        QColor(Qt::gray));
}

void TestHostWindow::updatesAreBatched()
{
    QCOMPARE(m_host->open(Samples + QStringLiteral("Gearbox.TRXASM")), QString());
    // Lets the refresh caused by opening the file pass first, so it is not counted against the
    // calls below.
    QTest::qWait(HostWindow::RefreshIntervalMs * 2);
    const int before = m_window->refreshCount();
    const QByteArray doc = activeDoc();
    for (int i = 0; i < 20000; ++i)
        call(doc, "GetTitle");
    // The total is the 20000 title calls plus the one that activeDoc made; opening through the
    // host object is not counted as a call.
    QTRY_COMPARE(child<QLabel>("callStatus")->text(),
                 QStringLiteral("20001 calls; last: Document#1.GetTitle()"));
    // However many calls arrive, they may cost two refreshes at most. One refresh per call would
    // make the count grow with the loop.
    QVERIFY2(m_window->refreshCount() - before <= 2,
             qPrintable(QString::number(m_window->refreshCount() - before)));
}

void TestHostWindow::openDialogStartsInTheDriveFolder()
{
    QAction *open = nullptr;
    // The action is found by its visible text, with the mnemonic's ampersand, so renaming the menu
    // entry breaks this test.
    for (QAction *a : m_window->findChildren<QAction *>())
        if (a->text() == QStringLiteral("&Open..."))
            open = a;
    QVERIFY(open);
    // The dialog is modal: read and answer it from a timer once it is up.
    QString folder;
    bool answered = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // The timer goes on firing every 20 ms, before the dialog is up and after it has been
        // answered; both cases must do nothing.
        if (!dialog || answered)
            return;
        answered = true;
        folder = dialog->directory().absolutePath();
        // As a user types the name and presses Open.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("Sheet.TRXDRW"));
        // accept is protected in QFileDialog, but as a slot it can be invoked by name.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const QString drive = QDir(m_dir->path()).absoluteFilePath(QStringLiteral("drive_c"));
    // The file must exist before the dialog opens, since the name typed into it has to refer to a
    // file that can be opened.
    QFile sheet(drive + QStringLiteral("/Sheet.TRXDRW"));
    QVERIFY(sheet.open(QIODevice::WriteOnly) && sheet.write(R"({"type": "drawing"})") > 0);
    sheet.close();
    poll.start(20);
    // Returns only after the dialog is closed; the timer runs inside the dialog's own event loop
    // meanwhile.
    open->trigger();
    QVERIFY(answered);
    QCOMPARE(folder, drive);
    QVERIFY(m_host->activeDocument());
    QCOMPARE(m_host->activeDocument()->title, QStringLiteral("Sheet.TRXDRW"));
    QCOMPARE(m_boxes.boxes.size(), 0);
}

void TestHostWindow::openErrorsNameTheFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("place"); // what the box must say after the folder
    QTest::newRow("not JSON")
        << "Broken.TRXASM"
        << QByteArray(
               "{\"type\": \"assembly\",\n  \"root\": {\"name\": \"x\"\n  \"children\": []}}")
        << "Broken.TRXASM:3:3: ";
    // Valid JSON of the wrong shape: column 43 is the brace of the object given where a list of
    // children belongs.
    QTest::newRow("wrong form") << "Form.TRXASM"
                                << QByteArray(
                                       "{\"type\": \"assembly\", \"root\": {\"children\": {}}}")
                                << "Form.TRXASM:1:43: ";
    // The file's type contradicts its extension, and column 10 is where the value "part" begins.
    QTest::newRow("wrong extension")
        << "Block.TRXASM" << QByteArray("{\"type\": \"part\"}") << "Block.TRXASM:1:10: ";
}

void TestHostWindow::openErrorsNameTheFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(QString, place);
    // Something has to be open beforehand, so that the last checks can show that a failed open
    // leaves it alone.
    QCOMPARE(m_host->open(Samples + QStringLiteral("Bracket.TRXMOD")), QString());
    const QString path = writeFile(name, text);
    // Goes through the window rather than the host, because it is the window that turns the error
    // into a message box.
    m_window->openFile(path);
    QCOMPARE(m_boxes.boxes.size(), 1);
    const toolkit::testing::ShownBox box = m_boxes.boxes.first();
    // Only the file name and position are looked for; the folder before them changes with each
    // run.
    QVERIFY2(box.text.contains(place), qPrintable(box.text));
    QCOMPARE(box.title, QStringLiteral("Tralvex"));
    QCOMPARE(box.style, 48);
    // The host and the window carry on with what was open.
    QCOMPARE(m_host->activeDocument()->title, QStringLiteral("Bracket.TRXMOD"));
    QTRY_COMPARE(child<QTreeWidget>("documents")->topLevelItemCount(), 1);
}

// The tests create widgets, so this main sets up a QApplication, unlike one for a test without a
// window.
QTEST_MAIN(TestHostWindow)
#include "tst_hostwindow.moc"
