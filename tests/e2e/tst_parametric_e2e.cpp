// The Parametric window against the real tralvex-sim on a private bus: the sample block is
// changed in its file, the host exits, and the next OK starts a new host.
#include "hostconnection.h"
#include "e2e_support.h"
#include "parametric.h"
#include "testbus.h"
#include "testing/recordingboxes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <bit>

using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

const QString Title = QStringLiteral("Parametric Block");
const ShownBox Complete{QStringLiteral("Changes Complete"), Title, 0};

struct Sizes
{
    double x, y, z;
};

QJsonObject readDocument(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Whether the file holds exactly these three values, bit for bit, under the three dimensions.
bool holds(const QJsonObject &doc, const Sizes &s)
{
    const QJsonObject p = doc.value(QStringLiteral("parameters")).toObject();
    auto same = [&](const char *name, double want) {
        const QJsonValue v = p.value(QLatin1String(name));
        const bool ok =
            v.isDouble() && std::bit_cast<quint64>(v.toDouble()) == std::bit_cast<quint64>(want);
        if (!ok)
            qWarning("%s holds %s, not %.17g", name,
                     QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).constData(), want);
        return ok;
    };
    return p.size() == 3 && same("XValue@Sketch1", s.x) && same("YValue@Sketch1", s.y) &&
           same("ZValue@Base-Extrude", s.z);
}

} // namespace

Q_DECLARE_METATYPE(Sizes)

class TestParametricE2E : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void updateSavesAndEndsHost_data();
    void updateSavesAndEndsHost();
    void sampleMissing();

  private:
    void press(const QString &x, const QString &y, const QString &z)
    {
        m_window->findChild<QLineEdit *>(QStringLiteral("XValue"))->setText(x);
        m_window->findChild<QLineEdit *>(QStringLiteral("YValue"))->setText(y);
        m_window->findChild<QLineEdit *>(QStringLiteral("ZValue"))->setText(z);
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
    }
    QString sampleFile() const
    {
        return m_bus.driveRoot() +
               QStringLiteral("/drive_c/tralvex/samples/visualbasic/parametric/Parametric.TRXMOD");
    }
    QString sourceSample() const
    {
        return e2e::TestBus::samplesSourceDir() +
               QStringLiteral("/visualbasic/parametric/Parametric.TRXMOD");
    }

    e2e::TestBus m_bus;
    RecordingBoxes m_boxes;
    std::unique_ptr<parametric::Parametric> m_window;
};

void TestParametricE2E::initTestCase()
{
    // Activation on: the tool's first call starts tralvex-sim, as on a desktop.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
}

void TestParametricE2E::init()
{
    // Each test starts with no host and the sample as shipped.
    if (m_bus.hostPid() > 0)
        QVERIFY(m_bus.quit());
    QVERIFY(m_bus.waitHostGone());
    QVERIFY(QDir().mkpath(QFileInfo(sampleFile()).absolutePath()));
    QFile::remove(sampleFile());
    QVERIFY(QFile::copy(sourceSample(), sampleFile()));
    QVERIFY(QFile::setPermissions(sampleFile(), QFile::ReadOwner | QFile::WriteOwner));

    m_boxes = RecordingBoxes();
    m_window = std::make_unique<parametric::Parametric>(host::connectToHost(), &m_boxes);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestParametricE2E::cleanup()
{
    m_window.reset();
}

void TestParametricE2E::cleanupTestCase()
{
    QVERIFY2(m_bus.stopClean(), qPrintable(m_bus.diagnostics()));
}

void TestParametricE2E::updateSavesAndEndsHost_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<Sizes>("sizes");
    QTest::newRow("sizes") << QStringList{"0.125", "0.30000000000000004", "1.5e1"}
                           << Sizes{0.125, 0.30000000000000004, 15.0};
    QTest::newRow("zero-and-negative")
        << QStringList{"0", "-2.5", " -1e-3 "} << Sizes{0.0, -2.5, -0.001};
    QTest::newRow("extremes") << QStringList{"1.7976931348623157e308", "5e-324", "1e300"}
                              << Sizes{1.7976931348623157e308, 5e-324, 1e300};
}

void TestParametricE2E::updateSavesAndEndsHost()
{
    QFETCH(QStringList, texts);
    QFETCH(Sizes, sizes);
    const QJsonObject shipped = readDocument(sourceSample());
    QVERIFY(!shipped.isEmpty());

    // A host already running (started by the bus) is the one told to exit.
    QVERIFY(m_bus.documents().isEmpty());
    const qint64 pid = m_bus.hostPid();
    QVERIFY(pid > 0);

    press(texts.at(0), texts.at(1), texts.at(2));
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{Complete});
    QVERIFY(m_bus.waitHostGone());
    QTRY_VERIFY(!e2e::processExists(pid));
    QJsonObject saved = readDocument(sampleFile());
    QVERIFY(holds(saved, sizes));
    // Nothing but the three values changed.
    QCOMPARE(saved.value(QStringLiteral("features")), shipped.value(QStringLiteral("features")));
    QCOMPARE(saved.value(QStringLiteral("type")), shipped.value(QStringLiteral("type")));

    // No host runs now: the next OK starts one through the bus, and it works as the first did.
    press(QStringLiteral("0.2"), QStringLiteral("0.1"), QStringLiteral("0.04"));
    QCOMPARE(m_boxes.boxes, (QList<ShownBox>{Complete, Complete}));
    QVERIFY(m_bus.waitHostGone());
    QVERIFY(holds(readDocument(sampleFile()), Sizes{0.2, 0.1, 0.04}));
}

void TestParametricE2E::sampleMissing()
{
    // The host runs with its samples installed; then the block's file goes away.
    QVERIFY(m_bus.documents().isEmpty());
    QVERIFY(QFile::remove(sampleFile()));

    press(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
    const ShownBox notOpened{
        QStringLiteral(
            R"(The sample part C:\tralvex\samples\visualbasic\parametric\Parametric.TRXMOD)"
            " could not be opened."),
        Title, 48};
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{notOpened});
    // Only OpenDoc reached the host, which keeps running with nothing open.
    QCOMPARE(
        m_bus.journal(),
        QStringList{QStringLiteral(
            R"(Application.OpenDoc("C:\\tralvex\\samples\\visualbasic\\parametric\\Parametric.TRXMOD", 1))")});
    QVERIFY(m_bus.hostPid() > 0);
    QCOMPARE(m_bus.documents(), QStringList());
    QVERIFY(!QFile::exists(sampleFile()));
}

QTEST_MAIN(TestParametricE2E)
#include "tst_parametric_e2e.moc"
