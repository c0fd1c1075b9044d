// tralvex-sim-ctl against a stand-in host on a private bus: each command's output, exit code and
// error message, in one session whose steps build on each other.
#include "testbus.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

// Drives a command-line program through one scripted session and checks its exit code, stdout and
// stderr after each step. The fixture starts a bus and a host with two sample documents, then a
// table feeds argument lists one by one to a single test body, which runs the program anew each
// time. State lives in the host between runs, so a row can depend on what earlier rows did to it.
// The last row makes the host quit, and the final test needs that to have happened.
class TestSimCtl : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void commands_data();
    void commands();
    // Qt Test runs slots in declaration order, so this must stay below commands(), whose last row
    // ends the host.
    void noHost();

  private:
    using Run = e2e::ProgramRun;
    // The macro has to expand to a plain string literal, because QStringLiteral works on literals
    // only.
    static Run ctl(const QStringList &args)
    {
        return e2e::runProgram(QStringLiteral(TRALVEX_SIM_CTL_EXE), args);
    }

    e2e::TestBus m_bus;
};

void TestSimCtl::initTestCase()
{
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    // Later rows need both documents: docs looks for the drawing, while activate and entities name
    // the model.
    QVERIFY2(m_bus.startHost({e2e::TestBus::sample(QStringLiteral("Bracket.TRXMOD")),
                              e2e::TestBus::sample(QStringLiteral("Bracket.TRXDRW"))}),
             qPrintable(m_bus.error()));
}

void TestSimCtl::cleanupTestCase()
{
    QVERIFY2(m_bus.stopClean(), qPrintable(m_bus.diagnostics()));
}

void TestSimCtl::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the whole of stdout, or a part of it after "~"
    QTest::addColumn<QString>("err"); // a part of stderr, "" for none at all

    // The pattern stops after the second tab, so the rest of that output line is not compared.
    const QString drawing = QStringLiteral("~* Bracket.TRXDRW\tdrawing\t");
    // Rows run in order against one host.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "~  select X Y [Z]"
                          << "";
    // In this table exit code 2 stands for a bad command line (no command, an unknown one, a wrong
    // argument count), and 1 for a command that was accepted but failed.
    QTest::newRow("no-command") << QStringList{} << 2 << ""
                                << "Usage: tralvex-sim-ctl";
    QTest::newRow("unknown-command") << QStringList{"explode"} << 2 << ""
                                     << "unknown command \"explode\"";
    QTest::newRow("too-many-arguments") << QStringList{"docs", "x"} << 2 << ""
                                        << "wrong number of arguments for docs";
    QTest::newRow("too-few-arguments") << QStringList{"select", "1"} << 2 << ""
                                       << "wrong number of arguments for select";
    QTest::newRow("docs") << QStringList{"docs"} << 0 << drawing << "";
    // Two arguments satisfy the count for select, so this gets past the usage check and fails with
    // 1 on "y", not with 2.
    QTest::newRow("not-a-number") << QStringList{"select", "1", "y"} << 1 << ""
                                  << "not a number: y";
    QTest::newRow("select") << QStringList{"select", "0.1", "0.2"} << 0 << ""
                            << "";
    QTest::newRow("clear") << QStringList{"clear"} << 0 << ""
                           << "";
    QTest::newRow("activate-unknown") << QStringList{"activate", "Nothing.TRXMOD"} << 1 << ""
                                      << "no open document is titled Nothing.TRXMOD";
    // The lower-case title must find Bracket.TRXMOD, so matching has to ignore case.
    QTest::newRow("activate") << QStringList{"activate", "bracket.trxmod"} << 0 << ""
                              << "";
    // No title is given, so the row relies on the activate row just before it to have made the
    // model current.
    QTest::newRow("features") << QStringList{"features"} << 0
                              << "~Mounting Hole1\tBODYFEATURE\tsuppressed\n"
                              << "";
    QTest::newRow("features-of-title") << QStringList{"features", "Bracket.TRXDRW"} << 0 << ""
                                       << "";
    QTest::newRow("entities") << QStringList{"entities", "Bracket.TRXMOD"} << 0 << ""
                              << "";
    QTest::newRow("open-missing") << QStringList{"open", "C:\\tralvex\\samples\\None.TRXMOD"} << 1
                                  << ""
                                  << "None.TRXMOD: no such file";
    QTest::newRow("open") << QStringList{"open", "C:\\tralvex\\samples\\Gearbox.TRXASM"} << 0 << ""
                          << "";
    QTest::newRow("save") << QStringList{"save"} << 0 << ""
                          << "";
    QTest::newRow("save-unknown") << QStringList{"save", "Nothing.TRXMOD"} << 1 << ""
                                  << "no open document is titled Nothing.TRXMOD";
    // A relative file is named from where tralvex-sim-ctl runs.
    QTest::newRow("render") << QStringList{"render", "", "rendered.png"} << 0 << ""
                            << "";
    // Exit code 1 also makes commands() skip its picture check for this row.
    QTest::newRow("render-other-extension")
        << QStringList{"render", "Bracket.TRXDRW", "rendered.gif"} << 1 << ""
        << "the name must end in .png or .svg";
    QTest::newRow("render-unknown") << QStringList{"render", "Nothing.TRXMOD", "x.svg"} << 1 << ""
                                    << "no open document is titled Nothing.TRXMOD";
    // An expected output of "" without "~" is compared exactly: this row and the journal row fail
    // if anything is printed.
    QTest::newRow("messages") << QStringList{"messages"} << 0 << ""
                              << "";
    QTest::newRow("journal") << QStringList{"journal"} << 0 << ""
                             << "";
    // Keep this row last, since every row above needs a running host and noHost() needs it gone.
    QTest::newRow("quit") << QStringList{"quit"} << 0 << ""
                          << "";
}

void TestSimCtl::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run r = ctl(args);
    // value(0) gives an empty string for the no-command row, where at(0) would be out of range.
    // The picture is deleted before the output checks, so a failure there leaves no file behind.
    if (args.value(0) == QLatin1String("render") && exitCode == 0) {
        QVERIFY2(QImage(args.value(2)).width() > 0, "the picture is written beside the caller");
        QFile::remove(args.value(2));
    }
    QVERIFY2(r.exitCode == exitCode,
             qPrintable(QStringLiteral("exit %1, stderr: %2").arg(r.exitCode).arg(r.err)));
    // For "~  select X Y [Z]" the text after the "~" may stand anywhere in stdout; without the
    // mark the whole of stdout must match.
    if (out.startsWith(QLatin1Char('~')))
        QVERIFY2(r.out.contains(out.mid(1)), qPrintable(r.out));
    else
        QCOMPARE(r.out, out);
    if (err.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
}

// Cannot pass when run alone: without the quit row the host started in initTestCase() is never
// told to leave.
void TestSimCtl::noHost()
{
    // The host has quit: queries do not start a new one, they say there is none.
    QVERIFY(m_bus.waitHostGone());
    const Run r = ctl({QStringLiteral("docs")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("tralvex-sim is not running on the session bus")),
             qPrintable(r.err));
}

// No GUI application is created, which is enough for QImage to load a file. The moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSimCtl)
#include "tst_simctl.moc"
