// tralvex-bom over the real tralvex-sim on a private bus: every format against golden files, the
// same bytes as the window, the host left as found, and the failures with their sentences.
#include "bomform.h"
#include "bomwindow.h"
#include "e2e_support.h"
#include "hostobjects.h"
#include "stepwriter.h"
#include "testbus.h"
#include "testing/recordingboxes.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>

using e2e::readFile;
using toolkit::testing::RecordingBoxes;

namespace {

// This is a folder beside the source tree, so it can be absent: formats() then skips its as1 rows,
// and stepFiles() returns an empty list.
const QString SharedStepDir = QStringLiteral(TRALVEX_SOURCE_DIR "/../shared/data/step");
const QString GoldenDir = QStringLiteral(TRALVEX_TEST_DATA_DIR "/golden");

// Binds the golden folder, so rows carry just a file name. The bytes go in as the process wrote
// them, with no decoding that could hide a changed line ending.
bool matchesGolden(const QByteArray &actual, const QString &name)
{
    return e2e::matchesGolden(actual, GoldenDir, name);
}

// What one finished command left behind. The tests expect a status of 0, 1 or 2, so the starting
// -1 can't pass for a result.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs tralvex-bom with the arguments, in the environment of the test's bus unless env is given.
Run runBom(const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    // An empty environment makes QProcess hand down this process's own, which is how the command
    // finds the test's bus. Setting an empty one explicitly is therefore avoided.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(QStringLiteral(TRALVEX_BOM_EXE), args);
    Run r;
    // Bounded at two minutes so that a hanging command fails its row instead of stopping the
    // suite. The wait is also false when the program could not be started, so a wrong path ends
    // here too.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Reaps the killed process before p is destroyed; QProcess complains when it is destroyed
        // while its process still runs.
        p.waitForFinished();
        // Tests that compare stderr show this text in their failure message, which tells a timeout
        // from an ordinary error.
        r.err = "<did not finish>";
        return r;
    }
    // The exit code means something after a normal exit alone. A command ended by a signal becomes
    // -1 here, so it can't be mistaken for status 0 or 1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // QProcess collects both pipes while it waits, so a bill larger than a pipe's buffer does not
    // block the command before this read.
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// True when the file opened and took all the bytes. An existing file of that name is truncated
// first, which stoppedMidScan() uses to reset its earlier bill.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A STEP assembly made here: a rack of `shelves` uses of one shelf, each holding `bins` bins
// (unnamed usages), a named bracket with a comma, and a drawer sub-assembly of two slides.
QByteArray generatedStep(int shelves, int bins)
{
    stepwriter::Assembly step("rack.stp", "test");
    auto product = [&](const QByteArray &name) { return step.product(name); };
    // One call is one use of child in parent. Repeating the same pair adds another instance and
    // does not replace the first.
    auto usage = [&](long long parent, long long child, const QByteArray &name) {
        step.usage(parent, child, name);
    };
    // Products come first because the usages refer to the ids returned here.
    const long long rack = product("Rack");
    const long long shelf = product("Shelf");
    const long long bin = product("Bin");
    const long long bracket = product("Bracket");
    const long long drawer = product("Drawer");
    const long long slide = product("Slide");
    // The shelf's content is written once below, however often the shelf is used. With 3 shelves
    // and 4 bins there are 11 usages, but a tree that expands each use has 27 components under the
    // rack: each shelf brings itself, 4 bins, a bracket, a drawer and 2 slides.
    for (int s = 0; s < shelves; ++s)
        usage(rack, shelf, QByteArray());
    for (int b = 0; b < bins; ++b)
        usage(shelf, bin, QByteArray());
    // The comma is the CSV separator, so this name shows whether the csv form keeps it inside one
    // field.
    usage(shelf, bracket, "Bracket, left-7");
    usage(shelf, drawer, QByteArray());
    usage(drawer, slide, QByteArray());
    usage(drawer, slide, QByteArray());
    // text() is called on an rvalue, so step must not be used after this line.
    return std::move(step).text();
}

// The number of named objects in a JSON tree at each level, and whether each object's level is
// its parent's plus one.
std::map<int, long long> jsonLevels(const QJsonArray &components, int parentLevel, bool *nested)
{
    // Counts are gathered bottom up: each call counts its own array and adds the maps of its
    // children. One component with two named children gives {0: 1, 1: 2}.
    std::map<int, long long> out;
    for (const QJsonValue &v : components) {
        const QJsonObject o = v.toObject();
        // An absent or non-numeric level becomes -1. At the top, where 0 is expected, that clears
        // the flag below.
        const int level = o.value(u"level").toInt(-1);
        // The flag is cleared here and never set again, so one wrong level anywhere in the tree is
        // remembered. The caller must start it at true. Unnamed objects are checked as well.
        if (level != parentLevel + 1)
            *nested = false;
        // An object with an empty fullName is left out of the count, but its children are still
        // visited and counted at their own levels.
        if (!o.value(u"fullName").toString().isEmpty())
            ++out[level];
        for (const auto &[l, n] : jsonLevels(o.value(u"children").toArray(), level, nested))
            out[l] += n;
    }
    return out;
}

// Works by title, not by path, over a connection of its own. If no application object can be had
// it does nothing, and the outcome is not reported, so it can be used in a destructor.
void closeInHost(const QString &title)
{
    if (auto app = host::createHostApplication(host::connectToHost()))
        app->CloseDoc(title);
}

// Counts the lines of an indented bill by the number each one starts with, for comparison with
// jsonLevels(). A line such as "  1 Shelf\r" is trimmed to "1 Shelf", split at the space, and adds
// one to level 1.
std::map<int, long long> indentedLevels(const QByteArray &bill)
{
    std::map<int, long long> out;
    const QList<QByteArray> lines = bill.split('\n');
    // The first three lines are the heading. The bill ends its lines with CRLF, so the piece after
    // the last newline is empty and is skipped, while the carriage return on the others goes with
    // trimmed().
    for (qsizetype i = 3; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            ++out[lines[i].trimmed().split(' ').front().toInt()];
    return out;
}

} // namespace

// One bus and one host serve all the tests, started in initTestCase(). Each test therefore has to
// put back the documents it opened, and Qt Test runs the slots in the order they are declared, so
// stoppedMidScan(), which kills the host, has to stay last.
class TestBomCliE2E : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void formats_data();
    void formats();
    void sameBytesAsWindow_data();
    void sameBytesAsWindow();
    void jsonFollowsTheBill_data();
    void jsonFollowsTheBill();
    void hostLeftAsFound_data();
    void hostLeftAsFound();
    void failures_data();
    void failures();
    void noHostAndNoneStartable();
    void stoppedMidScan_data();
    void stoppedMidScan();

  private:
    // Builds the name alone and does not check that the file exists, so it also serves for files
    // that must not be there.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList stepFiles() const;

    e2e::TestBus m_bus;
    // Holds the inputs and the command's output files. failures() compares its whole listing, so a
    // file left here by a command counts as an error.
    QTemporaryDir m_dir;
    QTemporaryDir m_work; // the current folder, for the window's files
};

void TestBomCliE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_work.isValid());
    // The window writes bom.txt and csv.txt under relative names, and sameBytesAsWindow() reads
    // them back the same way. Commands started by runBom() inherit this folder too.
    QVERIFY(QDir::setCurrent(m_work.path()));
    // The parts list's cases in one assembly: a part under two uses of a sub-assembly and beside
    // them, an unnamed component with children, an empty element, names with commas and quotes,
    // names ending in "-0", "-12a" and "-", one ending in "/", and a component whose only child
    // is an empty element.
    QVERIFY(QFile::copy(QStringLiteral(TRALVEX_TEST_DATA_DIR "/data/Frame.TRXASM"),
                        path(QStringLiteral("Frame.TRXASM"))));
    // The rack_* golden files belong to exactly these counts; with other numbers they would have
    // to be made again.
    QVERIFY(writeFile(path(QStringLiteral("rack.stp")), generatedStep(3, 4)));
    QVERIFY(
        writeFile(path(QStringLiteral("Broken.TRXASM")), "{\"type\": \"assembly\", \"root\": ["));
    // A regular file where a folder is wanted: writing plain/bill.csv must fail with "Not a
    // directory".
    QVERIFY(writeFile(path(QStringLiteral("plain")), "not a folder"));
    // Half of a good file gives a STEP file that breaks off, for the refused-step row.
    const QByteArray rack = readFile(path(QStringLiteral("rack.stp")));
    QVERIFY(writeFile(path(QStringLiteral("cut.stp")), rack.left(rack.size() / 2)));
    // The bus has to run before the host can take its name on it.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    // Both documents stay open for the whole run. Later tests activate them by title, and the
    // part-already-open row relies on the part being open.
    QVERIFY2(m_bus.startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM")),
                              e2e::TestBus::sample(QStringLiteral("Bracket.TRXMOD"))}),
             qPrintable(m_bus.error()));
}

// Qt Test calls this after each data row, not just once per test function.
void TestBomCliE2E::cleanup()
{
    e2e::removeBomFiles();
}

void TestBomCliE2E::cleanupTestCase()
{
    QVERIFY2(m_bus.stopClean(), qPrintable(m_bus.diagnostics()));
}

// Sorted by name so that the rows come in the same order on each machine. A folder that does not
// exist lists as empty and is no error.
QStringList TestBomCliE2E::stepFiles() const
{
    QStringList out;
    for (const QString &f : QDir(SharedStepDir)
                                .entryList({QStringLiteral("*.stp"), QStringLiteral("*.step")},
                                           QDir::Files, QDir::Name))
        out << SharedStepDir + u'/' + f;
    return out;
}

void TestBomCliE2E::formats_data()
{
    QTest::addColumn<QString>("file"); // in the test's folder, or of the shared STEP files
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("golden");
    // The csv forms use both spellings of the option, "--format csv" and "--format=csv", so both
    // ways of parsing are covered.
    const QList<std::pair<QString, QStringList>> forms{
        {QStringLiteral("bom_short"), {}},
        {QStringLiteral("bom_full"), {QStringLiteral("--full-names")}},
        {QStringLiteral("csv_short"), {QStringLiteral("--format"), QStringLiteral("csv")}},
        {QStringLiteral("csv_full"),
         {QStringLiteral("--format=csv"), QStringLiteral("--full-names")}},
        {QStringLiteral("parts"), {QStringLiteral("--format"), QStringLiteral("parts")}},
        {QStringLiteral("parts_only"),
         {QStringLiteral("--format"), QStringLiteral("parts"), QStringLiteral("--parts-only")}},
        {QStringLiteral("json"), {QStringLiteral("--format"), QStringLiteral("json")}},
    };
    // files and stems run in parallel by index, so a new file needs its stem at the same place.
    const QStringList files{QStringLiteral("Frame.TRXASM"), QStringLiteral("rack.stp"),
                            QStringLiteral("as1-oc-214.stp")};
    const QStringList stems{QStringLiteral("frame"), QStringLiteral("rack"), QStringLiteral("as1")};
    // Three files by seven forms make 21 rows. Row "rack-csv_short", for example, runs rack.stp
    // with the csv options against rack_csv_short.txt.
    for (qsizetype i = 0; i < files.size(); ++i)
        for (const auto &[form, options] : forms)
            QTest::newRow(qPrintable(stems[i] + u'-' + form))
                << files[i] << options << stems[i] + u'_' + form + QStringLiteral(".txt");
}

void TestBomCliE2E::formats()
{
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    QFETCH(QString, golden);
    QString full = path(file);
    // This file comes from the shared folder, not the test's own, so its rows are skipped where
    // that folder is absent.
    if (file.startsWith(u"as1")) {
        if (!QFileInfo(SharedStepDir).isDir())
            QSKIP(qPrintable(QStringLiteral("The shared STEP files are not here (%1): skipped.")
                                 .arg(SharedStepDir)));
        full = SharedStepDir + u'/' + file;
    }
    // Taken just before the command so that the last check shows it closed what it opened and kept
    // the active document.
    const QStringList before = m_bus.documents();
    const Run r = runBom(options + QStringList{full});
    // Compared before the status: if the command failed, the message in the test log is its own
    // sentence and not a bare number.
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QVERIFY(matchesGolden(r.out, golden));
    QCOMPARE(m_bus.documents(), before);
}

void TestBomCliE2E::sameBytesAsWindow_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("fullNames");
    // Full paths, since the host opens them. The test's folder already exists here because Qt Test
    // runs initTestCase() before it asks for the rows.
    QStringList files{path(QStringLiteral("Frame.TRXASM")), path(QStringLiteral("rack.stp"))};
    files += stepFiles();
    // Option 0 is the indented bill and 1 the csv one, the numbers scanWith() takes. The names
    // come out like "rack.stp-csv-full".
    for (const QString &f : files)
        for (int option : {0, 1})
            for (bool fullNames : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1-%2%3").arg(
                    QFileInfo(f).fileName(),
                    option == 0 ? QStringLiteral("indented") : QStringLiteral("csv"),
                    fullNames ? QStringLiteral("-full") : QString())))
                    << f << option << fullNames;
}

// The window scans first and the command second, both on the document that stays active in the
// host, and then the two files are compared byte for byte.
void TestBomCliE2E::sameBytesAsWindow()
{
    QFETCH(QString, file);
    QFETCH(int, option);
    QFETCH(bool, fullNames);
    // open() returns the error text, so an empty string means success, and a failure prints its
    // reason.
    QCOMPARE(m_bus.open(file), QString());
    // Closed again, so that the next tests find the host as it started.
    struct Close
    {
        QString title;
        // A destructor, because a failing QCOMPARE returns from the test at once and would
        // otherwise leave the document open for the following rows.
        ~Close() { closeInHost(title); }
    } close{QFileInfo(file).fileName()};
    // Declared outside the form's block, since the form holds a pointer to it and the checks read
    // it after the form is gone.
    RecordingBoxes boxes;
    {
        bom::BOMForm form(host::connectToHost(), &boxes);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.findChild<QCheckBox *>(QStringLiteral("useFullComponentName"))->setChecked(fullNames);
        e2e::scanWith(&form, option);
    }
    // A scan ends in exactly one message, whether it wrote a bill or refused the document.
    QCOMPARE(boxes.boxes.size(), 1);
    const QString windowFile = option == 0 ? QStringLiteral("bom.txt") : QStringLiteral("csv.txt");
    // A box of style 0 goes with a written bill. With another style the document was refused, and
    // its text is what the command must print.
    const bool assembly = boxes.boxes[0].style == 0;

    // The command on the same active document, into a file.
    QStringList args{QStringLiteral("--format"),
                     option == 0 ? QStringLiteral("indented") : QStringLiteral("csv"),
                     QStringLiteral("-o"), path(QStringLiteral("cli.txt"))};
    // No file is named in the arguments, so the command takes the active document, the one the
    // window has just read.
    if (fullNames)
        args << QStringLiteral("--full-names");
    const Run r = runBom(args);
    QCOMPARE(r.status, assembly ? 0 : 1);
    if (!assembly) {
        // The command prints the window's sentence unchanged, with a newline added.
        QCOMPARE(r.err, boxes.boxes[0].text.toUtf8() + '\n');
        QVERIFY(!QFile::exists(path(QStringLiteral("cli.txt"))));
        return;
    }
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(readFile(path(QStringLiteral("cli.txt"))), readFile(windowFile));
    // Removed so that a later row for a refused document can check that cli.txt was not created.
    QVERIFY(QFile::remove(path(QStringLiteral("cli.txt"))));
}

void TestBomCliE2E::jsonFollowsTheBill_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &f : stepFiles())
        QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
    // Without the shared folder the generated rack stands in, so that the test still has one row.
    if (stepFiles().isEmpty())
        QTest::newRow("rack.stp") << path(QStringLiteral("rack.stp"));
}

void TestBomCliE2E::jsonFollowsTheBill()
{
    // Every shared STEP file: one named JSON object per line of the full-name bill, at the same
    // levels, each one level below its parent.
    QFETCH(QString, file);
    const Run bill = runBom({QStringLiteral("--full-names"), file});
    // Some STEP files hold a single part. For these the sentence is the whole check, as there is
    // no bill to compare.
    if (bill.status == 1) {
        QCOMPARE(bill.err, QByteArray("This program only works with assemblies.\n"));
        return;
    }
    QCOMPARE(bill.status, 0);
    const Run json = runBom({QStringLiteral("--format"), QStringLiteral("json"), file});
    QCOMPARE(json.status, 0);
    QVERIFY(json.out.endsWith("}\r\n"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.out, &error);
    // Compares the error text with that of a fresh QJsonParseError, which means no error, so that
    // a parse failure shows its reason in the log.
    QCOMPARE(error.errorString(), QJsonParseError().errorString());
    const QByteArray firstLine = bill.out.left(bill.out.indexOf("\r\n"));
    QCOMPARE(QByteArray("ASSEMBLY NAME: ") + doc.object().value(u"assembly").toString().toUtf8(),
             firstLine);
    bool nested = true;
    // Starting from parent level -1 makes 0 the level expected of the top components. The maps are
    // equal when they hold the same levels with the same counts.
    QCOMPARE(jsonLevels(doc.object().value(u"components").toArray(), -1, &nested),
             indentedLevels(bill.out));
    QVERIFY(nested);
}

void TestBomCliE2E::hostLeftAsFound_data()
{
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<QString>("activeBefore");
    QTest::newRow("not-open") << false << "Bracket.TRXMOD";
    QTest::newRow("open-not-active") << true << "Gearbox.TRXASM";
    QTest::newRow("open-and-active") << true << "rack.stp";
}

void TestBomCliE2E::hostLeftAsFound()
{
    QFETCH(bool, openBefore);
    QFETCH(QString, activeBefore);
    const QString rack = path(QStringLiteral("rack.stp"));
    if (openBefore)
        QCOMPARE(m_bus.open(rack), QString());
    // Opening may change the active document, so the wanted one is activated afterwards and just
    // before the snapshot.
    QVERIFY(m_bus.activate(activeBefore));
    const QStringList before = m_bus.documents();
    // Checks the starting point itself: a rack left open by an earlier row would make the not-open
    // case meaningless.
    QCOMPARE(before.join(u'\n').contains(u"rack.stp"), openBefore);

    const Run r = runBom({QStringLiteral("--format=csv"), rack});
    QCOMPARE(r.status, 0);
    QVERIFY(matchesGolden(r.out, QStringLiteral("rack_csv_short.txt")));
    // The list marks the active document, so equality covers which documents are open and also
    // which one is active.
    QCOMPARE(m_bus.documents(), before);
    // Closes only what this row opened. In the other row the command had to close it, as the
    // comparison above shows.
    if (openBefore)
        closeInHost(QStringLiteral("rack.stp"));
}

// Status 1 goes with a request that failed and 2 with wrong usage. The sentence is the complete
// stderr, closing newline included.
void TestBomCliE2E::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sentence");
    const QString notAsm = QStringLiteral("This program only works with assemblies.\n");
    const QString drawing = e2e::TestBus::sample(QStringLiteral("Bracket.TRXDRW"));
    const QString stepPart = QStringLiteral(TRALVEX_SOURCE_DIR "/sim/step/tests/data/part.stp");
    const QString missing = path(QStringLiteral("missing.stp"));
    // A Windows path, raw so that the backslashes stand. It gets the host's refusal, unlike the
    // Unix path above, which is answered with "there is no such file".
    const QString missingHost = QStringLiteral(R"(C:\tralvex\samples\Missing.TRXASM)");
    const QString broken = path(QStringLiteral("Broken.TRXASM"));
    const QString cut = path(QStringLiteral("cut.stp"));
    const QString rack = path(QStringLiteral("rack.stp"));
    const QString underFile = path(QStringLiteral("plain/bill.csv"));

    QTest::newRow("drawing") << QStringList{drawing} << 1 << notAsm;
    QTest::newRow("part-already-open")
        << QStringList{e2e::TestBus::sample(QStringLiteral("Bracket.TRXMOD"))} << 1 << notAsm;
    QTest::newRow("step-part") << QStringList{stepPart} << 1 << notAsm;
    QTest::newRow("missing-file")
        << QStringList{missing} << 1
        << QStringLiteral("Could not open %1: there is no such file.\n").arg(missing);
    QTest::newRow("missing-host-path")
        << QStringList{missingHost} << 1
        << QStringLiteral("Tralvex could not open %1.\n").arg(missingHost);
    QTest::newRow("refused-document")
        << QStringList{broken} << 1 << QStringLiteral("Tralvex could not open %1.\n").arg(broken);
    QTest::newRow("refused-step") << QStringList{cut} << 1
                                  << QStringLiteral("Tralvex could not open %1.\n").arg(cut);
    QTest::newRow("unwritable-output")
        << QStringList{QStringLiteral("-o"), underFile, rack} << 1
        << QStringLiteral("Could not write %1: Not a directory.\n").arg(underFile);
    QTest::newRow("output-is-folder")
        << QStringList{QStringLiteral("-o"), m_dir.path(), rack} << 1
        << QStringLiteral("Could not write %1: it is a folder.\n").arg(m_dir.path());
    QTest::newRow("usage") << QStringList{QStringLiteral("--format"), QStringLiteral("xml")} << 2
                           << QStringLiteral("tralvex-bom: Unknown format 'xml': choose indented, "
                                             "csv, parts or json.\nTry 'tralvex-bom --help'.\n");
}

void TestBomCliE2E::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, sentence);
    // Gives each row the same active document, whatever the row before it left.
    QVERIFY(m_bus.activate(QStringLiteral("Gearbox.TRXASM")));
    const QStringList before = m_bus.documents();
    // Hidden entries are included so that a temporary file whose name starts with a dot would be
    // noticed.
    const QStringList filesBefore = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
    const Run r = runBom(args);
    QCOMPARE(QString::fromUtf8(r.err), sentence);
    QCOMPARE(r.status, status);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(m_bus.documents(), before);
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden), filesBefore);
}

void TestBomCliE2E::noHostAndNoneStartable()
{
    // No session bus to reach and no direct socket: nothing can start a host.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces the test bus's address with a socket that does not exist; otherwise the command
    // would find the running host.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_work.path());
    // Once for the active document to stdout, and once with a file and -o, so that both ways in
    // are seen to fail before any output file is made.
    for (const QStringList &args :
         {QStringList{}, QStringList{QStringLiteral("-o"), path(QStringLiteral("bill.txt")),
                                     path(QStringLiteral("rack.stp"))}}) {
        const Run r = runBom(args, env);
        QCOMPARE(r.status, 1);
        // Just the start is compared, because the reason that follows depends on what was tried.
        QVERIFY2(r.err.startsWith("Tralvex is not running and could not be started"),
                 r.err.constData());
        QCOMPARE(r.out, QByteArray());
        QVERIFY(!QFile::exists(path(QStringLiteral("bill.txt"))));
    }
}

void TestBomCliE2E::stoppedMidScan_data()
{
    QTest::addColumn<bool>("killHost"); // or interrupt the command
    // The host stays for the next row.
    QTest::newRow("interrupted") << false;
    QTest::newRow("host-killed") << true;
}

void TestBomCliE2E::stoppedMidScan()
{
    QFETCH(bool, killHost);
    // Large enough that the scan is still going when its first 64 KiB reach the file.
    const QString bigFile = path(QStringLiteral("Big.TRXASM"));
    // Built by the first row and reused by the second, since both rows share the folder.
    if (!QFile::exists(bigFile)) {
        QByteArray big = "{\"type\": \"assembly\", \"root\": {\"name\": \"Big\", \"children\": [";
        // The comma goes before each item but the first: item 0 gives {"name":"Big/Item-0"} and
        // item 1 gives ,{"name":"Big/Item-1"}.
        for (int i = 0; i < 200000; ++i)
            big += (i ? ",{\"name\":\"Big/Item-" : "{\"name\":\"Big/Item-") +
                   QByteArray::number(i) + "\"}";
        big += "]}}";
        QVERIFY(writeFile(bigFile, big));
    }
    // A folder of its own, so that the listing at the end can be compared with exactly one name.
    const QString outDir = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outDir));
    const QString out = outDir + QStringLiteral("/bill.csv");
    QVERIFY(writeFile(out, "earlier bill\r\n"));
    const qint64 hostPid = m_bus.hostPid();
    // Guards the kill below: a pid of 0 would signal this test's whole process group.
    QVERIFY(hostPid > 0);
    const QStringList before = m_bus.documents();

    QProcess p;
    p.start(QStringLiteral(TRALVEX_BOM_EXE),
            {QStringLiteral("--format=csv"), QStringLiteral("--verbose"), QStringLiteral("-o"), out,
             bigFile});
    QVERIFY(p.waitForStarted());
    // The temporary file beside the output grows once the walk is under way.
    bool sent = false;
    // Looks at the folder about every 5 ms, for up to 60 seconds of waiting, and stops as soon as
    // the signal is sent or the command has ended by itself.
    for (int waited = 0; waited < 60000 && p.state() != QProcess::NotRunning && !sent;
         waited += 5) {
        for (const QFileInfo &f : QDir(outDir).entryInfoList(QDir::Files | QDir::Hidden)) {
            // A size above 0 shows that part of the bill has been written. The sent check keeps a
            // second match from sending the signal twice. SIGKILL goes to the host or SIGINT to
            // the command, depending on the row.
            if (!sent && f.fileName().startsWith(u".bill.csv.") && f.size() > 0) {
                ::kill(pid_t(killHost ? hostPid : p.processId()), killHost ? SIGKILL : SIGINT);
                sent = true;
            }
        }
        // qWait() runs the event loop, which also lets QProcess notice that the command has ended.
        if (!sent)
            QTest::qWait(5);
    }
    QVERIFY2(sent, "the scan ended before its output grew");
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    // The earlier file as it was, and nothing beside it.
    QCOMPARE(readFile(out), QByteArray("earlier bill\r\n"));
    QCOMPARE(QDir(outDir).entryList(QDir::Files | QDir::Hidden), QStringList{"bill.csv"});
    // Qt reports death by a signal as CrashExit. The command must end by SIGINT itself and not by
    // an ordinary exit code, so that its caller can see the interruption.
    if (!killHost) {
        // Ended by the signal, after it closed what it had opened.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(err, QStringLiteral("Interrupted before the bill was complete.\n"));
        QCOMPARE(m_bus.documents(), before);
        return;
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    // The component count, the object number and the member depend on when the kill arrives, so
    // they are matched as patterns. The count may contain thousands separators, as in 12,345.
    static const QRegularExpression sentence(QStringLiteral(
        "^Tralvex stopped answering while the bill of materials was being read, after [0-9,]+ "
        "components\\.\nCall: Component#[0-9]+\\.(Name|GetChildren)\n"));
    QVERIFY2(sentence.match(err).hasMatch(), qPrintable(err));
    // No host started again by the command.
    QVERIFY(m_bus.waitHostGone());
    // Lets QProcess take note of the killed host before cleanupTestCase(). The result is ignored
    // because the call is also false when the end was noticed earlier.
    m_bus.hostProcess()->waitForFinished(5000);
}

// The full application object is needed here, since sameBytesAsWindow() shows a widget.
QTEST_MAIN(TestBomCliE2E)
#include "tst_bomcli_e2e.moc"
