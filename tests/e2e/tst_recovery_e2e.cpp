// Nothing a user did is lost when the host ends: a symbol drawn by Velmora's command and features
// suppressed by Tacivo's, then Parametric's update ends the host; the host the bus starts next
// has both changes back, unsaved, and Save writes them to their files. Recovery files that
// cannot be reopened are reported and skipped.
#include "applysuppression.h"
#include "drawsymbol.h"
#include "e2e_support.h"
#include "hostconnection.h"
#include "testbus.h"
#include "testing/recordingboxes.h"
#include "updateblock.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

// Each test leaves unsaved changes in a host, ends that host in one way or another, and then
// checks the recovery files, the log or what the next host has open. The changes are made by
// calling the tools' commands directly through a transport, without their windows, while
// RecordingBoxes takes their messages. Activation is on, so after a host has ended a mere query
// such as documents() or features() starts the next one. Order matters for that reason: files are
// inspected or damaged between the end of one host and the first query that brings up another.
const QString Drawing = QStringLiteral("Bracket.TRXDRW");
const QString Part = QStringLiteral("Bracket.TRXMOD");

// DrawSymbol wants a view to mark as busy; with no window open there is nothing to show.
struct NoBusyView : velmora::BusyView
{
    void setBusy(bool) override {}
};

} // namespace

class TestRecoveryE2E : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void changesOutliveExitApp();
    void keptOnEveryEnd_data();
    void keptOnEveryEnd();
    void ctlListsAndDiscards();
    void unreadableFilesSkipped();
    void desktopActivationOpensTheSamples();

  private:
    using Run = e2e::ProgramRun;
    // Runs the control program as a process of its own, so tests see its exit code, output and
    // error text as a user would.
    static Run ctl(const QStringList &args)
    {
        return e2e::runProgram(QStringLiteral(TRALVEX_SIM_CTL_EXE), args);
    }
    // The place on disk of a sample that the host knows by title. Expected paths are built from
    // its canonical form, because the host lists documents that way.
    QString fileOf(const QString &title) const
    {
        return m_bus->driveRoot() + QStringLiteral("/drive_c/tralvex/samples/") + title;
    }
    QString recoveryDir() const { return m_bus->recoveryDir(); }
    // Bare file names, to be joined with recoveryDir(). A folder that does not exist gives an
    // empty list.
    QStringList recoveryFiles() const { return QDir(recoveryDir()).entryList(QDir::Files); }

    std::unique_ptr<e2e::TestBus> m_bus;
};

void TestRecoveryE2E::init()
{
    // Each test its own bus and data folder; activation on, as on a desktop.
    m_bus = std::make_unique<e2e::TestBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
}

// Expects a bus in m_bus at the end of each test, so a test that stops its own has to put another
// in its place.
void TestRecoveryE2E::cleanup()
{
    QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
    m_bus.reset();
}

void TestRecoveryE2E::changesOutliveExitApp()
{
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(Drawing), e2e::TestBus::sample(Part)}),
             qPrintable(m_bus->error()));
    // Both files are read before any change, to prove later that ending the host did not write to
    // them.
    const QByteArray drawingFile = e2e::readFile(fileOf(Drawing));
    const QByteArray partFile = e2e::readFile(fileOf(Part));
    std::shared_ptr<host::Transport> transport = host::connectToHost();
    RecordingBoxes boxes;

    // Velmora: the grade symbol at a point of the drawing.
    QVERIFY(m_bus->activate(Drawing));
    QVERIFY(m_bus->selectPoint(0.1, 0.2, 0));
    // Outlives the call it is passed to, and is emptied right after it so that nothing in it is
    // still held when the host ends.
    velmora::HeldObjects held;
    NoBusyView busy;
    velmora::DrawSymbol(velmora::SymbolKind::GradeSymbol, QStringLiteral("8"), held, transport,
                        busy, boxes);
    held = {};
    // Kept for comparison with the next host. The "8" passed in shows up in the drawing as the
    // text "N8".
    const QStringList entities = m_bus->entities(Drawing);
    QVERIFY(entities.last().startsWith(QStringLiteral("text \"N8\"")));

    // Tacivo: the fillets suppressed.
    QVERIFY(m_bus->activate(Part));
    tacivo::ApplySuppression(QStringLiteral("fillet"), tacivo::SuppressAction, transport, boxes);
    QCOMPARE(boxes.boxes, (QList<ShownBox>{{QStringLiteral("Suppressed  3 feature(s)"),
                                            QStringLiteral("Complete"), 0}}));
    const QStringList features = m_bus->features(Part);
    QVERIFY(features.contains(QStringLiteral("Fillet2\tBODYFEATURE\tsuppressed")));

    // Parametric: its update saves its own part and ends the host.
    QCOMPARE(parametric::UpdateBlock(0.06, 0.06, 0.1, transport), std::nullopt);
    transport.reset();
    QVERIFY(m_bus->waitHostGone());
    // Leaving the bus and ending the process are separate events; the log is read only after the
    // second, when nothing more can be added to it.
    QTRY_VERIFY(m_bus->hostProcess()->state() == QProcess::NotRunning);
    const QString log = m_bus->hostStderr();
    for (const QString &title : {Drawing, Part})
        QVERIFY2(log.contains(QStringLiteral("tralvex-sim: kept the unsaved changes of %1 in %2/")
                                  .arg(title, recoveryDir())),
                 qPrintable(log));
    // Kept apart from the user's files, which are untouched; Parametric's saved part is no case.
    QCOMPARE(e2e::readFile(fileOf(Drawing)), drawingFile);
    QCOMPARE(e2e::readFile(fileOf(Part)), partFile);
    // One file for each of the two changed documents.
    QCOMPARE(recoveryFiles().size(), 2);
    QVERIFY(!log.contains(QStringLiteral("Parametric.TRXMOD")));

    // The next host, started by the bus for the next call, has both back, unsaved.
    const QString drawingPath = QFileInfo(fileOf(Drawing)).canonicalFilePath();
    const QString partPath = QFileInfo(fileOf(Part)).canonicalFilePath();
    // The star marks the active document. It is expected on the part, which was active when the
    // first host ended.
    QCOMPARE(m_bus->documents(),
             (QStringList{
                 QStringLiteral("  %1\tdrawing\t%2\trecovered, unsaved").arg(Drawing, drawingPath),
                 QStringLiteral("* %1\tpart\t%2\trecovered, unsaved").arg(Part, partPath)}));
    QCOMPARE(m_bus->entities(Drawing), entities);
    QCOMPARE(m_bus->features(Part), features);

    // Save writes each to its own file, which then reads back as the changed document.
    QCOMPARE(m_bus->save(Drawing), QString());
    QCOMPARE(m_bus->save(Part), QString());
    QVERIFY(e2e::readFile(fileOf(Drawing)).contains("\"text\": \"N8\""));
    QVERIFY(
        e2e::readFile(fileOf(Part))
            .contains("{\"name\": \"Fillet2\", \"type\": \"BODYFEATURE\", \"suppressed\": true"));
    // A recovery file lasts only until its document is saved, and the "recovered, unsaved" note
    // goes with it.
    QCOMPARE(recoveryFiles(), QStringList());
    QCOMPARE(m_bus->documents(),
             (QStringList{QStringLiteral("  %1\tdrawing\t%2").arg(Drawing, drawingPath),
                          QStringLiteral("* %1\tpart\t%2").arg(Part, partPath)}));
    QVERIFY(m_bus->quit());
    QVERIFY(m_bus->waitHostGone());
}

void TestRecoveryE2E::keptOnEveryEnd_data()
{
    QTest::addColumn<int>("signal"); // 0: the control's Quit
    QTest::newRow("quit") << 0;
    QTest::newRow("sigterm") << int(SIGTERM);
    QTest::newRow("sigint") << int(SIGINT);
}

void TestRecoveryE2E::keptOnEveryEnd()
{
    QFETCH(int, signal);
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(Part)}), qPrintable(m_bus->error()));
    std::shared_ptr<host::Transport> transport = host::connectToHost();
    RecordingBoxes boxes;
    tacivo::ApplySuppression(QStringLiteral("fillet"), tacivo::SuppressAction, transport, boxes);
    transport.reset();
    // Zero can serve as the mark for Quit because it is no real signal: kill with 0 sends nothing.
    if (signal == 0)
        QVERIFY(m_bus->quit());
    else
        QCOMPARE(::kill(pid_t(m_bus->hostProcess()->processId()), signal), 0);
    QVERIFY(m_bus->waitHostGone());
    QTRY_VERIFY(m_bus->hostProcess()->state() == QProcess::NotRunning);
    // Zero for the signals too, so the host has to catch SIGTERM and SIGINT and finish in the
    // ordinary way instead of being cut off.
    QCOMPARE(m_bus->hostProcess()->exitCode(), 0);
    QVERIFY2(m_bus->hostStderr().contains(
                 QStringLiteral("kept the unsaved changes of %1 in ").arg(Part)),
             qPrintable(m_bus->hostStderr()));
    // This query starts the next host. Four lines contain the word: the three fillets the command
    // suppresses and one more.
    QCOMPARE(m_bus->features(Part).filter(QStringLiteral("suppressed")).size(), 4);
}

void TestRecoveryE2E::ctlListsAndDiscards()
{
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(Drawing), e2e::TestBus::sample(Part)}),
             qPrintable(m_bus->error()));
    // Taken before the command, as the state that discard has to bring back.
    const QStringList shipped = m_bus->features(Part);
    std::shared_ptr<host::Transport> transport = host::connectToHost();
    RecordingBoxes boxes;
    tacivo::ApplySuppression(QStringLiteral("fillet"), tacivo::SuppressAction, transport, boxes);
    transport.reset();
    QVERIFY(m_bus->quit());
    QVERIFY(m_bus->waitHostGone());
    // Two documents were open but only the part was changed, so the drawing gets no file.
    QCOMPARE(recoveryFiles().size(), 1);
    // The path is noted now, since the list below must name it and the discard removes the file.
    const QString kept = recoveryDir() + QLatin1Char('/') + recoveryFiles().first();

    // The command starts the host, which reopens the part.
    Run r = ctl({QStringLiteral("recovered")});
    QCOMPARE(r.exitCode, 0);
    const QString partPath = QFileInfo(fileOf(Part)).canonicalFilePath();
    QCOMPARE(r.out, QStringLiteral("%1\t%2\t%3\n").arg(Part, partPath, kept));
    r = ctl({QStringLiteral("docs")});
    QCOMPARE(r.out, QStringLiteral("* %1\tpart\t%2\trecovered, unsaved\n").arg(Part, partPath));

    r = ctl({QStringLiteral("discard"), Part});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    // Discarding puts the part back to what its own file holds and keeps it open; the list below
    // shows it without the note.
    QCOMPARE(m_bus->features(Part), shipped);
    QCOMPARE(recoveryFiles(), QStringList());
    QCOMPARE(ctl({QStringLiteral("recovered")}).out, QString());
    QCOMPARE(ctl({QStringLiteral("docs")}).out,
             QStringLiteral("* %1\tpart\t%2\n").arg(Part, partPath));
    // Nothing is left to discard the second time, which must be an error with a message and not a
    // silent success.
    r = ctl({QStringLiteral("discard"), Part});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("no recovered document is titled Bracket.TRXMOD")),
             qPrintable(r.err));
}

void TestRecoveryE2E::unreadableFilesSkipped()
{
    // A document whose file is later deleted, and a recovery file cut short.
    const QString mine = m_bus->driveRoot() + QStringLiteral("/drive_c/work/Mine.TRXMOD");
    QVERIFY(QDir().mkpath(QFileInfo(mine).absolutePath()));
    QVERIFY(
        QFile::copy(e2e::TestBus::samplesSourceDir() + QStringLiteral("/Bracket.TRXMOD"), mine));
    QVERIFY(QFile::setPermissions(mine, QFile::ReadOwner | QFile::WriteOwner));
    // The host's view of the same file: C:\work is drive_c/work under the bus's drive folder.
    QVERIFY2(m_bus->startHost({QStringLiteral("C:\\work\\Mine.TRXMOD")}),
             qPrintable(m_bus->error()));
    std::shared_ptr<host::Transport> transport = host::connectToHost();
    RecordingBoxes boxes;
    tacivo::ApplySuppression(QStringLiteral("fillet"), tacivo::SuppressAction, transport, boxes);
    transport.reset();
    QVERIFY(m_bus->quit());
    QVERIFY(m_bus->waitHostGone());
    QTRY_VERIFY(m_bus->hostProcess()->state() == QProcess::NotRunning);
    QCOMPARE(recoveryFiles().size(), 1);
    // Looked up while it is the only file there; once the second one is written, first() could
    // return either.
    const QString deleted = recoveryDir() + QLatin1Char('/') + recoveryFiles().first();
    QVERIFY(QFile::remove(mine));
    const QString corrupt = recoveryDir() + QStringLiteral("/0123456789abcdef-Gearbox.TRXASM");
    {
        // The inner block closes the file, so its bytes are on disk before the next host reads the
        // folder.
        QFile f(corrupt);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"recoveryOf\": \"/nowhere/Gearbox.TRXASM\"}\n{\"type\": \"assembly\", \"conf");
    }

    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(Drawing)}), qPrintable(m_bus->error()));
    const QString log = m_bus->hostStderr();
    QVERIFY2(log.contains(QStringLiteral("tralvex-sim: %1:2:").arg(corrupt)), qPrintable(log));
    QVERIFY2(
        log.contains(QStringLiteral("tralvex-sim: %1: holds the unsaved changes of ").arg(deleted)),
        qPrintable(log));
    // Both files are reported and neither is reopened: the drawing alone is open, and both files
    // are still in the folder at the end.
    QCOMPARE(log.count(QStringLiteral("; skipped, the file stays")), 2);
    QCOMPARE(m_bus->documents().size(), 1);
    QVERIFY(m_bus->documents().first().startsWith(QStringLiteral("* ") + Drawing));
    QCOMPARE(recoveryFiles().size(), 2);
}

void TestRecoveryE2E::desktopActivationOpensTheSamples()
{
    // The bus starts the host as the installed activation file does, on the default drive.
    QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
    m_bus = std::make_unique<e2e::TestBus>();
    e2e::TestBus::Options options;
    options.desktopActivation = true;
    QVERIFY2(m_bus->start(options), qPrintable(m_bus->error()));
    const QString gearbox = QStringLiteral("Gearbox.TRXASM");
    const auto line = [this](const char *mark, const QString &title, const char *type,
                             const char *state = "") {
        // Builds one entry of documents(): line("*", gearbox, "assembly") gives "*
        // Gearbox.TRXASM", a tab, "assembly", a tab and the path. The path is empty while the file
        // is missing, so the first use has to come after the host has installed the samples.
        return QStringLiteral("%1 %2\t%3\t%4%5")
            .arg(QLatin1String(mark), title, QLatin1String(type),
                 QFileInfo(fileOf(title)).canonicalFilePath(), QLatin1String(state));
    };
    const QStringList first = m_bus->documents(); // starts the host, which installs the samples
    QCOMPARE(first, (QStringList{line(" ", Drawing, "drawing"), line(" ", Part, "part"),
                                 line("*", gearbox, "assembly")}));

    // A symbol drawn there outlives the host; the next one has the other samples beside it.
    QVERIFY(m_bus->activate(Drawing));
    QVERIFY(m_bus->selectPoint(0.1, 0.2, 0));
    std::shared_ptr<host::Transport> transport = host::connectToHost();
    RecordingBoxes boxes;
    velmora::HeldObjects held;
    NoBusyView busy;
    velmora::DrawSymbol(velmora::SymbolKind::BarSymbol, QString(), held, transport, busy, boxes);
    held = {};
    transport.reset();
    QVERIFY(m_bus->quit());
    QVERIFY(m_bus->waitHostGone());
    // Only the drawing carries the note. The star is expected on the assembly again, although the
    // drawing was active when the host ended.
    QCOMPARE(m_bus->documents(),
             (QStringList{line(" ", Drawing, "drawing", "\trecovered, unsaved"),
                          line(" ", Part, "part"), line("*", gearbox, "assembly")}));
    QVERIFY(m_bus->quit());
    QVERIFY(m_bus->waitHostGone());
}

QTEST_MAIN(TestRecoveryE2E)
#include "tst_recovery_e2e.moc"
