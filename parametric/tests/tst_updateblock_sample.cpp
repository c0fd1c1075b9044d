// The update command on the shipped sample block, served in-process by the stand-in host's model:
// the calls as the host received them and the part file it saved.
#include "simhost.h"
#include "simtransport.h"
#include "testing/recordingboxes.h"
#include "updatecommand.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace parametric;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

// Runs the update command against a simulated host that works on real part files in a temporary
// folder, so the effect can be checked on disk as well as in the journal. init() installs the
// samples into a new folder and starts a host on it; each test then connects a transport, runs the
// command and reads the part file again. One test follows an update to its end, the other removes
// a dimension and checks that the file stays as it was.
class TestUpdateBlockSample : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void updatesTheSample();
    void stopsOnAMissingDimension();

  private:
    // The same file that the command addresses as C:\tralvex\..., with drive C kept in the folder
    // drive_c.
    QString partFile() const
    {
        return m_drive->path() +
               QStringLiteral("/drive_c/tralvex/samples/visualbasic/parametric/Parametric.TRXMOD");
    }
    // Reads the file anew on each call, so it shows what is on disk and not what the host holds in
    // memory. A file that cannot be opened or parsed gives an empty object, which fails the
    // comparisons that follow.
    QJsonObject parameters() const
    {
        QFile f(partFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll())
            .object()
            .value(QStringLiteral("parameters"))
            .toObject();
    }

    std::unique_ptr<QTemporaryDir> m_drive;
    std::unique_ptr<sim::SimHost> m_host;
    RecordingBoxes m_boxes;
};

void TestUpdateBlockSample::init()
{
    // Both tests change the part file, so each needs its own copy.
    m_drive = std::make_unique<QTemporaryDir>();
    QVERIFY(m_drive->isValid());
    // An empty string means success here; with any other answer QCOMPARE prints the text.
    QCOMPARE(sim::installSamples(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE), m_drive->path()),
             QString());
    m_host = std::make_unique<sim::SimHost>(m_drive->path());
    m_boxes = RecordingBoxes();
}

void TestUpdateBlockSample::updatesTheSample()
{
    // The shipped block is a box of three sizes under the dimension names the tool uses.
    const QJsonObject shipped = parameters();
    // QJsonObject returns its keys sorted, so the order in the file does not matter.
    QCOMPARE(shipped.keys(),
             (QStringList{"XValue@Sketch1", "YValue@Sketch1", "ZValue@Base-Extrude"}));

    auto transport = std::make_shared<sim::SimTransport>(*m_host);
    UpdateCommand({QStringLiteral("0.2"), QStringLiteral("0.15"), QStringLiteral("0.0125")},
                  QLocale::c(), transport, m_boxes);

    const ShownBox complete{QStringLiteral("Changes Complete"), BoxTitle, 0};
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{complete});
    // This journal begins with OpenDoc: it has no line for the creation of the application object,
    // unlike the one of FakeHost.
    QCOMPARE(
        m_host->journal(),
        (QStringList{
            R"(Application.OpenDoc("C:\\tralvex\\samples\\visualbasic\\parametric\\Parametric.TRXMOD", 1))",
            R"(Application.ActivateDoc("Parametric.TRXMOD"))",
            R"(Document#1.Parameter("XValue@Sketch1"))",
            R"(Parameter#1.SystemValue = 0.2)",
            R"(Document#1.Parameter("YValue@Sketch1"))",
            R"(Parameter#2.SystemValue = 0.15)",
            R"(Document#1.Parameter("ZValue@Base-Extrude"))",
            R"(Parameter#3.SystemValue = 0.0125)",
            R"(Document#1.EditRebuild())",
            R"(Document#1.Save())",
            R"(Application.CloseDoc("Parametric.TRXMOD"))",
            R"(Application.ExitApp())",
        }));
    QVERIFY(m_host->exitRequested());
    QCOMPARE(m_host->documents(), QStringList());
    // Read after the command has ended: the new sizes can only be here if Save wrote them.
    const QJsonObject saved = parameters();
    QCOMPARE(saved.value(QStringLiteral("XValue@Sketch1")).toDouble(), 0.2);
    QCOMPARE(saved.value(QStringLiteral("YValue@Sketch1")).toDouble(), 0.15);
    QCOMPARE(saved.value(QStringLiteral("ZValue@Base-Extrude")).toDouble(), 0.0125);
}

void TestUpdateBlockSample::stopsOnAMissingDimension()
{
    // A part without the Z dimension: the command stops after the lookup, nothing is saved.
    QFile f(partFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The sizes 1 and 2 differ from the 3 and 4 entered below, so a save after the first two
    // dimensions were set would change the file.
    f.write(R"({"type": "part", "parameters": {"XValue@Sketch1": 1, "YValue@Sketch1": 2}})");
    // Writes out the buffered text before the file is read again and opened by the host.
    f.close();
    const QByteArray before = [&] {
        QFile r(partFile());
        return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
    }();

    auto transport = std::make_shared<sim::SimTransport>(*m_host);
    UpdateCommand({QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}, QLocale::c(),
                  transport, m_boxes);

    const ShownBox noZ{QStringLiteral(R"(The sample part has no dimension "ZValue@Base-Extrude".)"),
                       BoxTitle, 48};
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{noZ});
    // OpenDoc, ActivateDoc, lookup and set for X and for Y, then the lookup of Z: 2 + 4 + 1 = 7.
    QCOMPARE(m_host->journal().size(), 7);
    QCOMPARE(m_host->journal().last(),
             QStringLiteral(R"(Document#1.Parameter("ZValue@Base-Extrude"))"));
    QVERIFY(!m_host->exitRequested());
    QCOMPARE(m_host->documents().size(), 1); // still open, not saved
    QFile r(partFile());
    QVERIFY(r.open(QIODevice::ReadOnly));
    // Compares the raw bytes, so even a rewrite with the same sizes but another layout would be
    // noticed.
    QCOMPARE(r.readAll(), before);
}

QTEST_GUILESS_MAIN(TestUpdateBlockSample)
#include "tst_updateblock_sample.moc"
