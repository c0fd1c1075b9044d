// The palette against the real tralvex-sim on a private bus: a point selected through the control
// interface, a click on each picture, the entities the host holds and the picture it draws.
#include "hostconnection.h"
#include "roughnesssymbol.h"
#include "testbus.h"
#include "testing/recordingboxes.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using host::formatDouble;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

const QString Drawing = QStringLiteral("Bracket.TRXDRW");
const QString Part = QStringLiteral("Bracket.TRXMOD");

QString line(double x1, double y1, double x2, double y2)
{
    return QStringLiteral("line %1 %2 0 %3 %4 0")
        .arg(formatDouble(x1), formatDouble(y1), formatDouble(x2), formatDouble(y2));
}

// The entities of the three symbols at (px, py), in the order of the clicks on Picture1 to 3.
QStringList threeSymbols(double px, double py, const QString &grade)
{
    const QString rightArm = line(px, py, px + 0.005, py + 0.008);
    const QString leftArm = line(px, py, px - 0.0035, py + 0.003);
    const QString bar = line(px - 0.0035, py + 0.003, (px - 0.0035) + 0.0065, py + 0.003);
    return {rightArm,
            leftArm,
            QStringLiteral("circle %1 %2 0 0.0015")
                .arg(formatDouble(px - 0.0004), formatDouble(py + 0.0023)),
            rightArm,
            leftArm,
            bar,
            rightArm,
            leftArm,
            bar,
            QStringLiteral("text %1 %2 %3 0 0.002 0")
                .arg(host::formatValue(QStringLiteral("N") + grade), formatDouble(px - 0.0035),
                     formatDouble((py + 0.003) + 1.5 * 0.002))};
}

bool isInk(QRgb p)
{
    return qGray(p) < 128;
}

QRect inkBounds(const QImage &image, const QRect &area)
{
    QRect out;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isInk(image.pixel(x, y)))
                out |= QRect(x, y, 1, 1);
    return out;
}

} // namespace

class TestVelmoraE2E : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void symbolsAtSelectedPoint();
    void refusalsThroughTheHost();
    void noDocumentOpen();

  private:
    void click(const char *picture)
    {
        QTest::mouseClick(m_window->findChild<QWidget *>(QString::fromLatin1(picture)),
                          Qt::LeftButton, {}, QPoint(10, 10));
    }

    e2e::TestBus m_bus;
    QTemporaryDir m_dir;
    RecordingBoxes m_boxes;
    std::unique_ptr<velmora::RoughnessSymbol> m_window;
};

void TestVelmoraE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    QVERIFY2(m_bus.startHost({e2e::TestBus::sample(Part), e2e::TestBus::sample(Drawing)}),
             qPrintable(m_bus.error()));
}

void TestVelmoraE2E::init()
{
    m_boxes = RecordingBoxes();
    m_window = std::make_unique<velmora::RoughnessSymbol>(host::connectToHost(), &m_boxes);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestVelmoraE2E::cleanup()
{
    m_window.reset();
}

void TestVelmoraE2E::cleanupTestCase()
{
    QVERIFY2(m_bus.stopClean(), qPrintable(m_bus.diagnostics()));
}

void TestVelmoraE2E::symbolsAtSelectedPoint()
{
    QVERIFY(m_bus.activate(Drawing));
    const QStringList before = m_bus.entities(Drawing);
    const QString beforePng = m_dir.filePath(QStringLiteral("before.png"));
    QCOMPARE(m_bus.render(Drawing, beforePng), QString());
    // The window did not reach the host before its first click.
    const qsizetype callsBefore = m_bus.journal().size();
    QCOMPARE(callsBefore, 0);

    const double px = 0.1, py = 0.2;
    QVERIFY(m_bus.selectPoint(px, py, 0.5));
    m_window->findChild<QLineEdit *>(QStringLiteral("NValue"))->setText(QStringLiteral("6"));
    for (const char *picture : {"Picture1", "Picture2", "Picture3"})
        click(picture);

    QCOMPARE(m_boxes.boxes, QList<ShownBox>{});
    QCOMPARE(m_bus.messages(), QStringList{});
    QCOMPARE(m_bus.entities(Drawing), before + threeSymbols(px, py, QStringLiteral("6")));

    // The picture: the sheet's frame spans 0 to 0.297 by 0 to 0.21; where the symbols stand
    // there was nothing and now there are strokes.
    const QString afterPng = m_dir.filePath(QStringLiteral("after.png"));
    QCOMPARE(m_bus.render(QString(), afterPng), QString());
    const QImage was(beforePng), is(afterPng);
    QCOMPARE(is.size(), was.size());
    const QRect frame = inkBounds(was, was.rect());
    const auto at = [&](double x, double y) {
        return QPoint(frame.left() + int(std::lround(x / 0.297 * frame.width())),
                      frame.bottom() - int(std::lround(y / 0.21 * frame.height())));
    };
    const QRect symbol =
        QRect(at(px - 0.0035, py + 0.0075), at(px + 0.005, py)).adjusted(-2, -2, 2, 2);
    QVERIFY2(inkBounds(was, symbol.adjusted(0, 8, 0, 0)).isNull(), "the sheet was empty there");
    const QRect drawn = inkBounds(is, symbol);
    QVERIFY2(!drawn.isNull(), "the symbols are drawn where they stand");
    QVERIFY(drawn.width() >= symbol.width() - 8);
    // Nothing else of the picture changed.
    for (int y = 0; y < is.height(); ++y)
        for (int x = 0; x < is.width(); ++x)
            if (!symbol.contains(x, y) && is.pixel(x, y) != was.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 changed").arg(x).arg(y)));

    // The same as SVG.
    const QString svg = m_dir.filePath(QStringLiteral("after.svg"));
    QCOMPARE(m_bus.render(Drawing, svg), QString());
    QFile f(svg);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("<svg"));
    QCOMPARE(m_bus.render(QStringLiteral("None.TRXDRW"), svg),
             QStringLiteral("no open document is titled None.TRXDRW"));
}

void TestVelmoraE2E::refusalsThroughTheHost()
{
    // The part: the grade symbol needs a drawing; the others are drawn on the part.
    QVERIFY(m_bus.activate(Part));
    QVERIFY(m_bus.selectPoint(0.01, 0.02, 0));
    const QStringList partBefore = m_bus.entities(Part);
    click("Picture3");
    QCOMPARE(m_bus.entities(Part), partBefore);
    click("Picture2");
    QCOMPARE(m_bus.entities(Part).size(), partBefore.size() + 3);

    // The drawing with nothing selected: every picture asks for a location.
    QVERIFY(m_bus.activate(Drawing));
    QVERIFY(m_bus.clearSelection());
    const QStringList drawingBefore = m_bus.entities(Drawing);
    for (const char *picture : {"Picture1", "Picture2", "Picture3"})
        click(picture);
    QCOMPARE(m_bus.entities(Drawing), drawingBefore);
    const QString location = QStringLiteral("Select a Location first...");
    QCOMPARE(m_bus.messages().mid(m_bus.messages().size() - 4),
             (QStringList{QStringLiteral("Can only add text to Drawings"), location, location,
                          location}));
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{});
}

void TestVelmoraE2E::noDocumentOpen()
{
    // A host with nothing open, started by the click itself: without the drawing the earlier
    // tests left unsaved, which the next host would reopen.
    QVERIFY(m_bus.quit());
    QVERIFY(m_bus.waitHostGone());
    QVERIFY(m_bus.removeRecoveryFiles());
    click("Picture1");
    QCOMPARE(m_boxes.boxes,
             (QList<ShownBox>{
                 {QStringLiteral(
                      "No document loaded or program attaching to different Tralvex session!"),
                  QStringLiteral("BOM"), 48}}));
    QCOMPARE(m_bus.documents(), QStringList{});
}

QTEST_MAIN(TestVelmoraE2E)
#include "tst_velmora_e2e.moc"
