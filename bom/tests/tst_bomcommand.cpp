// tralvex-bom's routines against the recording fake host: the host left as found, the journal of
// a file's bill, whole-or-nothing output, options, part names and the progress line.
#include "bomcommand.h"
#include "partslist.h"
#include "progressline.h"
#include "testing/fakehost.h"
#include "testing/recordingboxes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace bom;
using host::Handle;
using host::Member;
using host::Value;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;

namespace {

// Runs RunBomCommand and its helpers against a fake host and checks what is left behind: the bill,
// the open documents, the message boxes and the journal of host calls. init() builds a new fake
// host, a Documents object over it and a temporary folder before each data row, so no state passes
// from one row to the next. Documents answers the document calls from its own lists, which the
// tests fill through addFile and openNow and read back after the command. The parsing, naming and
// progress tests call their routine directly.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// The host's documents as the fake keeps them: files it can open, the open ones in order and the
// active one, served through OpenDoc, ActivateDoc, CloseDoc and ActiveDoc.
class Documents
{
  public:
    // The handlers capture this object, so it has to exist as long as the fake host is called.
    // They share the open list and the active title, which a test compares before and after a
    // command.
    explicit Documents(FakeHost &fake) : m_fake(fake)
    {
        const Handle app = fake.application();
        fake.setHandler(app, Member::ApplicationActiveDoc,
                        [this](const host::Call &) -> host::HostResult<Value> {
                            return Value(m_active.isEmpty() ? Handle() : m_handles.value(m_active));
                        });
        fake.setHandler(app, Member::ApplicationActivateDoc,
                        [this](const host::Call &c) -> host::HostResult<Value> {
                            // Only open documents are found here, so the call also tells whether a
                            // title is open: for a title that is not, it answers an empty handle
                            // and the active document stays as it was.
                            const QString t = find(std::get<QString>(c.args[0]));
                            if (t.isEmpty())
                                return Value(Handle());
                            m_active = t;
                            return Value(m_handles.value(t));
                        });
        fake.setHandler(app, Member::ApplicationOpenDoc,
                        [this](const host::Call &c) -> host::HostResult<Value> {
                            const QString path = std::get<QString>(c.args[0]);
                            const auto type = std::get<std::int16_t>(c.args[1]);
                            // A known path asked for under another type is refused just like an
                            // unknown path. Bracket.TRXMOD is registered as a part, so opening it
                            // as an assembly gives an empty handle.
                            if (!m_files.contains(path) || m_types.value(path) != type)
                                return Value(Handle());
                            const QString t = m_files.value(path);
                            // A document that is already open keeps its place in the list and is
                            // merely made active, so opening it again does not disturb the order
                            // hostLeftAsFound compares.
                            if (!open.contains(t))
                                open << t;
                            m_active = t;
                            return Value(m_handles.value(t));
                        });
        fake.setHandler(app, Member::ApplicationCloseDoc,
                        [this](const host::Call &c) -> host::HostResult<Value> {
                            const QString t = find(std::get<QString>(c.args[0]));
                            open.removeAll(t);
                            // Closing the active document passes the activity to the last one
                            // still open. With Sheet, Bracket and Gearbox open and Gearbox active,
                            // closing Gearbox makes Bracket active; closing the sole open document
                            // leaves none.
                            if (m_active == t)
                                m_active = open.isEmpty() ? QString() : open.back();
                            return Value{host::Empty{}};
                        });
    }

    // A file the host can open as that document.
    void addFile(const QString &path, const Handle &doc, const QString &title, std::int16_t type)
    {
        // The path is the key for OpenDoc and must match exactly, while the title leads to the
        // handle.
        m_files.insert(path, title);
        m_types.insert(path, type);
        m_handles.insert(title, doc);
    }
    void openNow(const QString &title)
    {
        // Sets the scene without a host call, so the journal stays empty until the command runs.
        // The title has to be registered with addFile first, or its handle comes back empty.
        open << title;
        m_active = title;
    }
    QString active() const { return m_active; }
    QStringList open;

  private:
    QString find(const QString &title) const
    {
        // Titles match regardless of case, but the stored spelling is returned, because m_handles
        // and m_active are looked up and compared by exact text.
        for (const QString &t : open)
            if (t.compare(title, Qt::CaseInsensitive) == 0)
                return t;
        return QString();
    }
    FakeHost &m_fake;
    QHash<QString, QString> m_files;
    QHash<QString, std::int16_t> m_types;
    QHash<QString, Handle> m_handles;
    QString m_active;
};

const QString GearboxPath = QStringLiteral(R"(C:\models\Gearbox.TRXASM)");
const QString BracketPath = QStringLiteral(R"(C:\models\Bracket.TRXMOD)");

} // namespace

class TestBomCommand : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void hostLeftAsFound_data();
    void hostLeftAsFound();
    void journalOfAFile();
    void wholeOrNothing_data();
    void wholeOrNothing();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();
    void hostNotReachable();
    void parseCommandLine_data();
    void parseCommandLine();
    void partName_data();
    void partName();
    void openTypes_data();
    void openTypes();
    void progressLine();

  private:
    // Options for a run that writes bill.csv into the test's folder. With an empty file the bill
    // comes from the active document, as in wholeOrNothing.
    CommandOptions toFile(const QString &file = QString(), std::int16_t form = CsvFile)
    {
        CommandOptions o;
        o.form = form;
        o.file = file;
        o.output = m_dir->filePath(QStringLiteral("bill.csv"));
        return o;
    }

    std::shared_ptr<FakeHost> m_fake;
    // Holds a reference to the fake host and so is declared after it, which destroys it first.
    std::unique_ptr<Documents> m_docs;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBomCommand::init()
{
    m_fake = std::make_shared<FakeHost>();
    m_docs = std::make_unique<Documents>(*m_fake);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The child comes first because the root takes its handle. That order also gives the numbers
    // in the journal: the shaft is Component#1 and the root Component#2.
    const Handle a = m_fake->addComponent(QStringLiteral("Gearbox/Shaft-1"));
    const Handle root = m_fake->addComponent(QStringLiteral("Gearbox"), {a});
    m_docs->addFile(GearboxPath, m_fake->addAssembly(QStringLiteral("Gearbox.TRXASM"), root),
                    QStringLiteral("Gearbox.TRXASM"), host::DocAssembly);
    m_docs->addFile(BracketPath, m_fake->addDocument(QStringLiteral("Bracket.TRXMOD"), 1),
                    QStringLiteral("Bracket.TRXMOD"), host::DocPart);
    m_docs->addFile(QStringLiteral(R"(C:\models\Sheet.TRXDRW)"),
                    m_fake->addDocument(QStringLiteral("Sheet.TRXDRW"), 3),
                    QStringLiteral("Sheet.TRXDRW"), host::DocDrawing);
}

// The rows vary whether the file was open before and whether it was active, since each case needs
// a different way back. In the last three the command fails, and the host must be restored all the
// same.
void TestBomCommand::hostLeftAsFound_data()
{
    QTest::addColumn<QStringList>("openBefore"); // the last one active
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sentence");
    const QString notAsm = QStringLiteral("This program only works with assemblies.");
    const QString bill = QStringLiteral(" 0,Gearbox\r\n 1,Shaft-1\r\n");

    QTest::newRow("nothing-open") << QStringList{} << GearboxPath << 0 << QString();
    QTest::newRow("another-active")
        << QStringList{"Sheet.TRXDRW", "Bracket.TRXMOD"} << GearboxPath << 0 << QString();
    // Gearbox was open already, so it must stay open and the activity must go back to Bracket.
    QTest::newRow("open-not-active")
        << QStringList{"Gearbox.TRXASM", "Bracket.TRXMOD"} << GearboxPath << 0 << QString();
    QTest::newRow("open-and-active")
        << QStringList{"Bracket.TRXMOD", "Gearbox.TRXASM"} << GearboxPath << 0 << QString();
    QTest::newRow("part-given") << QStringList{"Sheet.TRXDRW"} << BracketPath << 1 << notAsm;
    QTest::newRow("drawing-given-open")
        << QStringList{"Sheet.TRXDRW", "Bracket.TRXMOD"}
        << QStringLiteral(R"(C:\models\Sheet.TRXDRW)") << 1 << notAsm;
    QTest::newRow("refused") << QStringList{"Bracket.TRXMOD"}
                             << QStringLiteral(R"(C:\models\Missing.TRXASM)") << 1
                             << QStringLiteral(
                                    R"(Tralvex could not open C:\models\Missing.TRXASM.)");
}

void TestBomCommand::hostLeftAsFound()
{
    QFETCH(QStringList, openBefore);
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QString, sentence);
    for (const QString &t : openBefore)
        m_docs->openNow(t);
    const QString activeBefore = m_docs->active();

    RecordingBoxes boxes;
    QCOMPARE(RunBomCommand(toFile(file), m_fake, boxes), status);
    QCOMPARE(m_docs->open, openBefore);
    QCOMPARE(m_docs->active(), activeBefore);
    QStringList shown;
    for (const auto &b : boxes.boxes)
        shown << b.text;
    QCOMPARE(shown, sentence.isEmpty() ? QStringList{} : QStringList{sentence});
    const QString out = m_dir->filePath(QStringLiteral("bill.csv"));
    QCOMPARE(readFile(out),
             status == 0 ? QByteArray(" 0,Gearbox\r\n 1,Shaft-1\r\n") : QByteArray("<missing>"));
    // Hidden files are listed too, so a working file left beside the bill would show.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             status == 0 ? QStringList{"bill.csv"} : QStringList{});
}

void TestBomCommand::journalOfAFile()
{
    m_docs->openNow(QStringLiteral("Bracket.TRXMOD"));
    RecordingBoxes boxes;
    // OpenDoc alone may wait long: the file may take the host minutes to read.
    QStringList longCalls;
    CommandHooks hooks;
    // Each entry records how many calls the journal held when the hook fired. Long from 4 and
    // usual from 5 encloses just the fifth call, OpenDoc.
    hooks.longCall = [&](bool on) {
        longCalls << QStringLiteral("%1 after %2 calls")
                         .arg(on ? "long" : "usual")
                         .arg(m_fake->journal().size());
    };
    QCOMPARE(RunBomCommand(toFile(GearboxPath), m_fake, boxes, hooks), 0);
    QCOMPARE(longCalls, (QStringList{"long after 4 calls", "usual after 5 calls"}));
    const QStringList expected{
        // What was there: the active document's title, and whether the file's title is open.
        "CreateObject(\"Tralvex.Application\")",
        "Application.ActiveDoc",
        "Document#2.GetTitle()",
        "Application.ActivateDoc(\"Gearbox.TRXASM\")",
        // Opened as the type its extension names, then made active by its own title.
        R"(Application.OpenDoc("C:\\models\\Gearbox.TRXASM", 2))",
        "Document#1.GetTitle()",
        "Application.ActivateDoc(\"Gearbox.TRXASM\")",
        // The window's scan, call for call.
        "CreateObject(\"Tralvex.Application\")",
        "Application.ActiveDoc",
        "Document#1.GetTitle()",
        "Document#1.GetType()",
        "Document#1.GetActiveConfiguration()",
        "Configuration#1.GetRootComponent()",
        "Component#2.Name()",
        "Component#2.GetChildren()",
        "Component#1.Name()",
        "Component#1.GetChildren()",
        // Put back.
        "Application.CloseDoc(\"Gearbox.TRXASM\")",
        "Application.ActivateDoc(\"Bracket.TRXMOD\")",
    };
    QCOMPARE(m_fake->journal(), expected);
}

void TestBomCommand::wholeOrNothing_data()
{
    QTest::addColumn<bool>("hostFails");
    QTest::newRow("complete-replaces") << false;
    QTest::newRow("failed-keeps-earlier") << true;
}

// Puts a bill in place first, then checks that a good run replaces it and a failed run leaves its
// bytes, its mode and the folder untouched.
void TestBomCommand::wholeOrNothing()
{
    QFETCH(bool, hostFails);
    // The root's children cannot be read: the header lines are out, the walk fails.
    if (hostFails) {
        const Handle root = m_fake->addComponent(QStringLiteral("Top"));
        m_fake->setFailure(root, Member::ComponentGetChildren, host::HostErrorCode::HostGone);
        m_docs->addFile(QStringLiteral(R"(C:\m\Top.TRXASM)"),
                        m_fake->addAssembly(QStringLiteral("Top.TRXASM"), root),
                        QStringLiteral("Top.TRXASM"), host::DocAssembly);
        m_docs->openNow(QStringLiteral("Top.TRXASM"));
    } else {
        m_docs->openNow(QStringLiteral("Gearbox.TRXASM"));
    }
    const QString out = m_dir->filePath(QStringLiteral("bill.csv"));
    QFile earlier(out);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier bill\r\n");
    earlier.close();
    // A file made anew would take its mode from the umask. With 0640 set here, the check below
    // shows that the bill keeps the mode of the file it replaces.
    QVERIFY(::chmod(QFile::encodeName(out).constData(), 0640) == 0);

    RecordingBoxes boxes;
    // No file is given, so the document opened above is scanned. The indented form is used because
    // it writes lines ahead of the first component, which the CSV form does not.
    CommandOptions o = toFile();
    o.form = IndentedFile;
    QCOMPARE(RunBomCommand(o, m_fake, boxes), hostFails ? 1 : 0);
    QCOMPARE(readFile(out), hostFails ? QByteArray("earlier bill\r\n")
                                      : QByteArray("ASSEMBLY NAME: Gearbox\r\n\r\nLevel\r\n"
                                                   " 0    Gearbox\r\n 1         Shaft-1\r\n"));
    // The mask keeps the owner, user, group and other bits. Qt reports the current user's rights
    // beside the owner's, so 0640 appears as read and write for both, plus read for the group.
    QCOMPARE(QFileInfo(out).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadUser | QFile::WriteUser |
                                                        QFile::ReadGroup);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"bill.csv"});
    QCOMPARE(boxes.boxes.size(), hostFails ? 1 : 0);
}

void TestBomCommand::outputCannotBeWritten_data()
{
    QTest::addColumn<QString>("output"); // inside the test's folder
    QTest::addColumn<QString>("sentenceEnd");
    QTest::newRow("folder-missing") << "no/such/bill.csv"
                                    << ": No such file or directory.";
    QTest::newRow("under-a-file") << "plain/bill.csv"
                                  << ": Not a directory.";
    QTest::newRow("a-folder") << "folder"
                              << ": it is a folder.";
}

// Sets up both obstacles for all rows: an empty file that cannot serve as a folder, and a folder
// in the place of the bill.
void TestBomCommand::outputCannotBeWritten()
{
    QFETCH(QString, output);
    QFETCH(QString, sentenceEnd);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    QFile plain(m_dir->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    m_docs->openNow(QStringLiteral("Gearbox.TRXASM"));

    CommandOptions o = toFile(GearboxPath);
    o.output = m_dir->filePath(output);
    RecordingBoxes boxes;
    QCOMPARE(RunBomCommand(o, m_fake, boxes), 1);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, "Could not write " + o.output + sentenceEnd);
    // Settled before the host is reached.
    QCOMPARE(m_fake->journal(), QStringList{});
}

// Covers both ways to a bill, from the active document and from a named file. Each pass has its
// own recorder, so one box is expected each time.
void TestBomCommand::hostNotReachable()
{
    m_fake->setUnreachable(true);
    for (const QString &file : {QString(), GearboxPath}) {
        RecordingBoxes boxes;
        QCOMPARE(RunBomCommand(toFile(file), m_fake, boxes), 1);
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes[0].text.startsWith(u"Tralvex"), qPrintable(boxes.boxes[0].text));
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("bill.csv"))));
    }
}

// The arguments are given without the program name. The form is the number of the output form,
// with 0 for the default; form, output and file are compared only in rows that end in Run.
void TestBomCommand::parseCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    using P = ParsedCommandLine;
    QTest::newRow("defaults") << QStringList{} << int(P::Run) << 0 << ""
                              << ""
                              << "";
    QTest::newRow("all") << QStringList{"--format", "parts",     "--parts-only", "-o",
                                        "p.csv",    "--verbose", "a.stp"}
                         << int(P::Run) << 3 << "p.csv"
                         << "a.stp"
                         << "";
    QTest::newRow("format-equals")
        << QStringList{"--format=json", "--full-names"} << int(P::Run) << 4 << ""
        << ""
        << "";
    QTest::newRow("after-double-dash")
        << QStringList{"--format", "csv", "--", "--odd.stp"} << int(P::Run) << 1 << ""
        << "--odd.stp"
        << "";
    QTest::newRow("help-wins") << QStringList{"--format", "csv", "-h"} << int(P::Help) << 1 << ""
                               << ""
                               << "";
    QTest::newRow("version") << QStringList{"--version"} << int(P::Version) << 0 << ""
                             << ""
                             << "";
    QTest::newRow("unknown-format")
        << QStringList{"--format", "xml"} << int(P::UsageError) << 0 << ""
        << ""
        << "Unknown format 'xml': choose indented, csv, parts or json.";
    QTest::newRow("unknown-option") << QStringList{"--colour"} << int(P::UsageError) << 0 << ""
                                    << ""
                                    << "Unknown option 'colour'.";
    QTest::newRow("missing-value") << QStringList{"-o"} << int(P::UsageError) << 0 << ""
                                   << ""
                                   << "Missing value after '-o'.";
    QTest::newRow("two-files") << QStringList{"a.stp", "b.stp"} << int(P::UsageError) << 0 << ""
                               << ""
                               << "One FILE at most, not 2.";
    QTest::newRow("parts-only-alone")
        << QStringList{"--parts-only"} << int(P::UsageError) << 0 << ""
        << ""
        << "--parts-only goes with --format parts.";
}

void TestBomCommand::parseCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, outcome);
    QFETCH(int, form);
    QFETCH(QString, output);
    QFETCH(QString, file);
    QFETCH(QString, error);
    // The program name goes in front, as in a real argument list. The bom:: prefix is needed
    // because this test function has the same name and would hide the routine.
    const ParsedCommandLine p = bom::parseCommandLine(QStringList{"tralvex-bom"} + args);
    QCOMPARE(p.error, error);
    QCOMPARE(int(p.outcome), outcome);
    if (outcome == ParsedCommandLine::Run) {
        QCOMPARE(int(p.options.form), form);
        QCOMPARE(p.options.output, output);
        QCOMPARE(p.options.file, file);
    }
}

void TestBomCommand::partName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("part");
    QTest::newRow("instance") << "Bearing, 6204-2RS-1"
                              << "Bearing, 6204-2RS";
    QTest::newRow("zero") << "Nut-0"
                          << "Nut";
    QTest::newRow("many-digits") << "Nut-120"
                                 << "Nut";
    QTest::newRow("letter-after") << "Nut-12a"
                                  << "Nut-12a";
    QTest::newRow("dash-only") << "Nut-"
                               << "Nut-";
    QTest::newRow("no-dash") << "Nut12"
                             << "Nut12";
    // The scan stops at index 1, below the 2 needed for a character ahead of the dash, so the name
    // stays whole instead of becoming empty.
    QTest::newRow("only-suffix") << "-1"
                                 << "-1";
    // Of two dashes one is removed: the scan stops at 5 and the first 4 characters are kept.
    QTest::newRow("double-dash") << "Nut--3"
                                 << "Nut-";
    // A digit outside 0 to 9 ends the scan at once, so nothing counts as an instance number.
    QTest::newRow("other-digits") << u"Nut-\u0663"_qs << u"Nut-\u0663"_qs;
}

void TestBomCommand::partName()
{
    QFETCH(QString, name);
    QFETCH(QString, part);
    QCOMPARE(PartName(name), part);
}

// The types stand in the order openTypesFor gives them. A native extension, in whatever case,
// names one type; the other files get a list, such as 2 then 1 for STEP.
void TestBomCommand::openTypes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<std::int16_t>>("types");
    QTest::newRow("part") << R"(C:\a\B.trxmod)" << QList<std::int16_t>{1};
    QTest::newRow("assembly") << "/m/g.TRXASM" << QList<std::int16_t>{2};
    QTest::newRow("drawing") << "/m/s.TrxDrw" << QList<std::int16_t>{3};
    QTest::newRow("step") << "/m/as1.STEP" << QList<std::int16_t>{2, 1};
    QTest::newRow("other") << "/m/thing.dat" << QList<std::int16_t>{2, 1, 3};
}

void TestBomCommand::openTypes()
{
    QFETCH(QString, file);
    QFETCH(QList<std::int16_t>, types);
    QCOMPARE(openTypesFor(file), types);
}

// Drives the line with a clock that moves only when the test adds to it, so the one-second wait
// and the 200 ms spacing are checked without sleeping.
void TestBomCommand::progressLine()
{
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{};
    QStringList written;
    ProgressLine line([&](const QString &t) { written << t; }, [&] { return now; });

    now += 900ms;
    line.linesWritten(512);
    line.clear();
    QCOMPARE(written, QStringList{}); // a short scan shows nothing, not even a wipe

    now += 1100ms; // 2 s in
    line.linesWritten(24576);
    now += 100ms; // too soon to redraw
    // This comes 100 ms after the last redraw, under the 200 ms limit, so the count is dropped and
    // does not appear in the output.
    line.linesWritten(25088);
    now += 400ms; // 2.5 s in
    // A lower count gives a shorter line: 35 characters after 39, so 4 blanks must cover the rest.
    // The rate is 1025 / 2.5 = 410.
    line.linesWritten(1025);
    line.clear();
    // The wipe is 35 blanks, the width of the last line without its padding, between two carriage
    // returns.
    QCOMPARE(written, (QStringList{"\r24,576 components read, 12,288 a second",
                                   "\r1,025 components read, 410 a second" + QString(4, u' '),
                                   "\r" + QString(35, u' ') + "\r"}));
}

QTEST_MAIN(TestBomCommand)
#include "tst_bomcommand.moc"
