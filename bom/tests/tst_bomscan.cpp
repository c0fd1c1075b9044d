// The scan and the three outputs against the recording fake host: bytes, journal, refusals, faults.
#include "scannow.h"
#include "testing/fakehost.h"
#include "testing/recordingboxes.h"
#include "traverseassysub.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace bom;
using host::Handle;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

// Stands in for the view that ScanNow writes to. It appends instead of overwriting, so a test can
// check the whole order of texts and of busy switches, as well as the last one shown.
class RecordingView : public ScanView
{
  public:
    void setText(const QString &t) override { texts << t; }
    void setBusy(bool busy) override { busyChanges << busy; }
    QStringList texts;
    QList<bool> busyChanges;
};

// Passes calls on to the fake host and keeps, for each message of calls sent together, how many
// calls it held and how many child handles its answers held.
class MessageSizes : public host::Transport
{
  public:
    // Shares ownership of the fake host with the test, which goes on adding components and reading
    // the journal through its own pointer while the scan talks to this wrapper.
    explicit MessageSizes(std::shared_ptr<FakeHost> host) : m_host(std::move(host)) {}
    host::HostResult<Handle> createObject(const QString &className) override
    {
        return m_host->createObject(className);
    }
    // Single calls pass through uncounted. Only invokeAll adds to the lists, so an entry there
    // always stands for one message of calls sent together.
    host::HostResult<host::Value> invoke(const host::Call &call) override
    {
        return m_host->invoke(call);
    }
    std::vector<host::HostResult<host::Value>> invokeAll(std::span<const host::Call> calls) override
    {
        // The answers have to be in hand before anything can be counted. Failed answers and
        // answers of another kind, such as names, add nothing to the handle count.
        auto results = m_host->invokeAll(calls);
        qsizetype handles = 0;
        for (const auto &r : results)
            if (r)
                if (const auto *list = std::get_if<host::HandleList>(&r.value()))
                    handles += list->size();
        // Both lists grow by one entry per message, so the same index in calls_ and handles_
        // describes the same message.
        calls_ << qsizetype(calls.size());
        handles_ << handles;
        return results;
    }
    QList<qsizetype> calls_, handles_;

  private:
    std::shared_ptr<FakeHost> m_host;
};

// Reads the raw bytes without text translation, so CR LF pairs survive for the comparison. A file
// that cannot be opened gives "<missing>" instead of an empty array; the tests that expect an
// emptied file depend on that difference, because an absent file would otherwise pass.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Takes its folder from a macro set by the build. If the golden file is absent the result is
// "<missing>", so a comparison with real output fails and does not pass by accident against an
// empty one.
QByteArray golden(const QString &name)
{
    return readFile(QStringLiteral(TRALVEX_TEST_DATA_DIR "/golden/") + name);
}

// The fixture: a root with an empty name, a sub-assembly, names with "/" and one ending in "/",
// empty elements among the children, a comma and a quote in names, and a chain 12 levels deep.
Handle addFixture(FakeHost &fake)
{
    // Components are built from the leaves upwards, because addComponent takes the handles of the
    // children and these must exist first.
    Handle key = fake.addComponent(QStringLiteral("Gearbox/Shaft, long-1/Key-1"));
    Handle bearing = fake.addComponent(QStringLiteral("Gearbox/Shaft, long-1/Bearing-2/"));
    Handle washer = fake.addComponent(QStringLiteral("Gearbox/Shaft, long-1/Washer-3"));
    Handle shaft = fake.addComponent(QStringLiteral("Gearbox/Shaft, long-1"),
                                     {key, Handle(), bearing, washer});
    Handle housing = fake.addComponent(QStringLiteral("Gearbox/Housing-1"));
    // Starts empty, so the first round, level 12, makes a leaf. Each later round wraps the
    // component made before it, and after level 1 the variable holds Link-1, with Link-12 at the
    // bottom.
    Handle chainTop;
    for (int level = 12; level >= 1; --level)
        chainTop =
            fake.addComponent(QStringLiteral("Chain/Link-%1").arg(level),
                              chainTop.isEmpty() ? host::HandleList{} : host::HandleList{chainTop});
    Handle quoted = fake.addComponent(QStringLiteral("Cover \"A\"-1"));
    Handle root = fake.addComponent(QString(), {housing, shaft, Handle(), chainTop, quoted});
    Handle doc = fake.addAssembly(QStringLiteral("Gearbox.TRXASM"), root);
    // Without this call the fake would answer the scan with no document, the case that refusals
    // tests.
    fake.setActiveDocument(doc);
    return doc;
}

} // namespace

// Qt Test runs the private slots as tests. A slot with a partner ending in _data runs once for
// each row the partner adds, and QFETCH must name a column with the type it was added with. The
// members are rebuilt by init, so no test sees components, journal entries or files left by
// another.
class TestBomScan : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void outputs_data();
    void outputs();
    void journalOfOneScan();
    void refusals_data();
    void refusals();
    void stateAfterScans();
    void titles_data();
    void titles();
    void trimToLastSlash_data();
    void trimToLastSlash();
    void csvField_data();
    void csvField();
    void emptyRoot();
    void deepChainAndWideNode();
    void messagesStayBounded_data();
    void messagesStayBounded();
    void alikeSubAssembliesTakeOneMessageEach();
    void hostFailureDuringScan_data();
    void hostFailureDuringScan();
    void cycleInHostTreeStops_data();
    void cycleInHostTreeStops();
    void sharedComponentIsNoCycle();
    void hostNotReachable();
    void fileCannotBeCreated();
    void fileCannotBeWritten();
    void fileFillsUpMidWrite();
    void scanNowCommand();

  private:
    std::shared_ptr<FakeHost> m_fake;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each test function and before each data row. A new fake host starts its numbering
// again, which is why tests can expect names such as Document#1, and replacing the QTemporaryDir
// deletes the folder of the run before.
void TestBomScan::init()
{
    m_fake = std::make_shared<FakeHost>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBomScan::outputs_data()
{
    // The form numbers match the output modes: 0 is the indented file, 1 the CSV file and 2 the
    // screen preview. They are kept as int in the table and narrowed to 16 bits at the call.
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("useFull");
    QTest::addColumn<QString>("goldenFile");
    QTest::newRow("indented-short") << 0 << 0 << "bom_short.txt";
    QTest::newRow("indented-full") << 0 << 1 << "bom_full.txt";
    QTest::newRow("csv-short") << 1 << 0 << "csv_short.txt";
    QTest::newRow("csv-full") << 1 << 1 << "csv_full.txt";
    // The preview is the indented file, character for character.
    QTest::newRow("screen-short") << 2 << 0 << "bom_short.txt";
    QTest::newRow("screen-full") << 2 << 1 << "bom_full.txt";
}

void TestBomScan::outputs()
{
    QFETCH(int, form);
    QFETCH(int, useFull);
    QFETCH(QString, goldenFile);
    addFixture(*m_fake);
    BomState state;
    RecordingBoxes boxes;
    // The three calls belong together in this order: BeginOutput sets the mode and target, RunBom
    // scans with that mode, and EndOutput finishes the output. The file is read back only after
    // EndOutput. An early return by QVERIFY keeps a failed start from being scanned.
    QVERIFY(state.output.BeginOutput(std::int16_t(form), m_dir->path(), boxes));
    state.scan.RunBom(state.output.OutputMode, m_fake, boxes, useFull);
    QVERIFY(state.output.EndOutput(boxes));
    // A successful scan at this level shows no box; the "Output Complete" message belongs to
    // ScanNow, which scanNowCommand covers.
    QCOMPARE(boxes.boxes, QList<ShownBox>{});
    QVERIFY(state.scan.ScanDone);

    const QByteArray expected = golden(goldenFile);
    if (form == ScreenPreview) {
        QCOMPARE(state.output.OutputTarget, QStringLiteral("Screen"));
        QCOMPARE(state.output.ScreenText.toUtf8(), expected);
        // The preview shares its expected text with the indented file, so this makes sure that the
        // screen form did not write that file as well.
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("bom.txt"))));
    } else {
        const QString file =
            form == IndentedFile ? QStringLiteral("bom.txt") : QStringLiteral("csv.txt");
        QCOMPARE(state.output.OutputTarget, m_dir->path() + QLatin1Char('/') + file);
        QCOMPARE(readFile(state.output.OutputTarget), expected);
        // The file forms must leave the preview empty, so the lines go to one place only.
        QVERIFY(state.output.ScreenText.isEmpty());
    }
}

void TestBomScan::journalOfOneScan()
{
    // The order of creation fixes the numbers in the expected journal: Pin-1 is Component#1, A-1
    // is Component#2, B-1 is Component#3 and Top is Component#4. Adding or moving a component here
    // changes the strings below.
    Handle pin = m_fake->addComponent(QStringLiteral("Top/A-1/Pin-1"));
    Handle a = m_fake->addComponent(QStringLiteral("Top/A-1"), {pin});
    Handle b = m_fake->addComponent(QStringLiteral("Top/B-1"));
    Handle root = m_fake->addComponent(QStringLiteral("Top"), {a, Handle(), b});
    Handle doc = m_fake->addAssembly(QStringLiteral("Top.TRXASM"), root);
    m_fake->setActiveDocument(doc);
    BomState state;
    RecordingBoxes boxes;
    QVERIFY(state.output.BeginOutput(ScreenPreview, m_dir->path(), boxes));
    state.scan.RunBom(ScreenPreview, m_fake, boxes);
    // The list is compared whole, so one extra, repeated or reordered call to the host fails the
    // test. Each component is asked for its name and then its children, leaves included.
    const QStringList expected{
        "CreateObject(\"Tralvex.Application\")",
        "Application.ActiveDoc",
        "Document#1.GetTitle()",
        "Document#1.GetType()",
        "Document#1.GetActiveConfiguration()",
        "Configuration#1.GetRootComponent()",
        "Component#4.Name()",
        "Component#4.GetChildren()",
        // The root's children together (the empty element never reaches the host), B-1 before
        // what lies below A-1.
        "Component#2.Name()",
        "Component#2.GetChildren()",
        "Component#3.Name()",
        "Component#3.GetChildren()",
        "Component#1.Name()",
        "Component#1.GetChildren()",
    };
    QCOMPARE(m_fake->journal(), expected);
    // One message for the root, one for its children, one for A-1's.
    QCOMPARE(m_fake->batches(), 3);
    // The lines keep the tree's order.
    QCOMPARE(state.output.ScreenText,
             QStringLiteral("ASSEMBLY NAME: Top\r\n\r\nLevel\r\n 0    Top\r\n 1         A-1\r\n 2  "
                            "            Pin-1\r\n 1         B-1\r\n"));
}

// Covers the two reasons to turn a document down, with the same message whatever the form of
// output. A docType of 0 means the test sets no active document at all.
void TestBomScan::refusals_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("docType"); // 0: no document
    QTest::addColumn<QString>("message");
    const QString noDoc =
        QStringLiteral("No document loaded or program attaching to different Tralvex session!");
    const QString notAsm = QStringLiteral("This program only works with assemblies.");
    QTest::newRow("no-document-indented") << 0 << 0 << noDoc;
    QTest::newRow("no-document-csv") << 1 << 0 << noDoc;
    QTest::newRow("no-document-screen") << 2 << 0 << noDoc;
    QTest::newRow("part-indented") << 0 << int(host::DocPart) << notAsm;
    QTest::newRow("drawing-csv") << 1 << int(host::DocDrawing) << notAsm;
    QTest::newRow("part-screen") << 2 << int(host::DocPart) << notAsm;
}

void TestBomScan::refusals()
{
    QFETCH(int, form);
    QFETCH(int, docType);
    QFETCH(QString, message);
    if (docType != 0)
        m_fake->setActiveDocument(m_fake->addDocument(QStringLiteral("Bracket.TRXMOD"), docType));

    // An earlier file of that name is emptied; the earlier preview stays.
    QFile old(
        m_dir->filePath(form == CsvFile ? QStringLiteral("csv.txt") : QStringLiteral("bom.txt")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old content\r\n");
    old.close();

    // The state is filled with values that a fresh state or a finished scan would not show
    // together. 17 and 3 reveal whether the levels were touched, and ScanDone starts true so that
    // the refusal has to clear it.
    BomState state;
    state.output.ScreenText = QStringLiteral("earlier preview\r\n");
    state.scan.Indent = 17;
    state.scan.TreeLevel = 3;
    state.scan.ScanDone = true;
    RecordingBoxes boxes;
    QVERIFY(state.output.BeginOutput(std::int16_t(form), m_dir->path(), boxes));
    state.scan.RunBom(state.output.OutputMode, m_fake, boxes);
    // A refused scan is still closed in the normal way, and EndOutput is expected to succeed: a
    // refusal is no output error, and the one box shown is the refusal itself.
    QVERIFY(state.output.EndOutput(boxes));

    QCOMPARE(boxes.boxes, (QList<ShownBox>{{message, QStringLiteral("BOM"), 48}}));
    QVERIFY(!state.scan.ScanDone);
    QCOMPARE(state.output.ScreenText, QStringLiteral("earlier preview\r\n"));
    if (form != ScreenPreview)
        QCOMPARE(readFile(old.fileName()), QByteArray());
    else
        QCOMPARE(readFile(old.fileName()), QByteArray("old content\r\n"));
    // Without a document the levels are not touched; with one they are set before the type test.
    QCOMPARE(state.scan.Indent, docType == 0 ? 17 : 4);
    QCOMPARE(state.scan.TreeLevel, docType == 0 ? 3 : 0);
    // The last journal entry shows where the scan stopped: at the missing document, or right after
    // the type was read. A part or drawing is never asked for its configuration or root component.
    QCOMPARE(m_fake->journal().last(), docType == 0 ? QStringLiteral("Application.ActiveDoc")
                                                    : QStringLiteral("Document#1.GetType()"));
}

// One BomState serves several scans here, as it would in a running program. Each scan must bring
// Indent back to 4 and TreeLevel to 0, or the next one would start at the wrong depth.
void TestBomScan::stateAfterScans()
{
    addFixture(*m_fake);
    BomState state;
    RecordingBoxes boxes;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(state.output.BeginOutput(IndentedFile, m_dir->path(), boxes));
        state.scan.RunBom(IndentedFile, m_fake, boxes);
        QVERIFY(state.output.EndOutput(boxes));
        QCOMPARE(state.scan.Indent, 4);
        QCOMPARE(state.scan.TreeLevel, 0);
        QVERIFY(state.scan.ScanDone);
        // The application handle stays in the state after the scan has ended.
        QVERIFY(!state.scan.application.isEmpty());
        // The second scan replaces the file; nothing is appended.
        QCOMPARE(readFile(state.output.OutputTarget), golden(QStringLiteral("bom_short.txt")));
    }
    // A CSV scan empties the preview of an earlier screen scan.
    state.output.ScreenText = QStringLiteral("x");
    QVERIFY(state.output.BeginOutput(CsvFile, m_dir->path(), boxes));
    state.scan.RunBom(CsvFile, m_fake, boxes);
    QVERIFY(state.output.EndOutput(boxes));
    QVERIFY(state.output.ScreenText.isEmpty());
}

// Two rules meet in these rows. With a dot, the title is cut at the last one, so "Gear.v2.TRXASM"
// keeps "Gear.v2". Without a dot, the last four characters go: "GearboxASSY" has 11 and keeps the
// first 7, "Gearbox". Titles of four characters or fewer without a dot therefore become empty,
// with no error.
void TestBomScan::titles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("three-letter-extension") << "Gearbox.asm"
                                            << "Gearbox";
    QTest::newRow("long-extension") << "Gearbox.TRXASM"
                                    << "Gearbox";
    QTest::newRow("step-file") << "as1_motor.step"
                               << "as1_motor";
    QTest::newRow("two-dots") << "Gear.v2.TRXASM"
                              << "Gear.v2";
    QTest::newRow("no-dot") << "GearboxASSY"
                            << "Gearbox";
    QTest::newRow("exactly-four") << "ABCD"
                                  << "";
    QTest::newRow("shorter") << "AB"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestBomScan::titles()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(TitleWithoutExtension(title), name);
}

// The text is cut again after each match until none is left, which leaves what follows the last
// separator. A name that ends in the separator therefore becomes empty, which is how a component
// like "Bearing-2/" loses its short name.
void TestBomScan::trimToLastSlash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("result");
    QTest::newRow("parts") << "Gearbox/Shaft-1/Key-1"
                           << "/"
                           << "Key-1";
    QTest::newRow("no-separator") << "Key-1"
                                  << "/"
                                  << "Key-1";
    QTest::newRow("ends-in-separator") << "Gearbox/Shaft-1/"
                                       << "/"
                                       << "";
    QTest::newRow("only-separator") << "/"
                                    << "/"
                                    << "";
    QTest::newRow("leading") << "/Key"
                             << "/"
                             << "Key";
    QTest::newRow("case-matters") << "aXbxc"
                                  << "x"
                                  << "c";
    // Each match drops up to its first character only, then the search starts again.
    QTest::newRow("two-character-separator") << "a///b"
                                             << "//"
                                             << "/b";
    // An empty separator is found at the start of any text, so it needs a rule of its own: the
    // text comes back whole.
    QTest::newRow("empty-separator") << "a/b"
                                     << ""
                                     << "a/b";
}

void TestBomScan::trimToLastSlash()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QString, result);
    QCOMPARE(TrimToLastSlash(text, separator), result);
}

// A field is quoted only if it holds a comma, a quote, a line feed or a carriage return. Quotes
// inside are doubled, so Cover "A" is written as "Cover ""A""", with the outer pair added around
// it. Plain text stays as it is.
void TestBomScan::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Shaft-1"
                           << "Shaft-1";
    QTest::newRow("comma") << "Shaft, long"
                           << "\"Shaft, long\"";
    QTest::newRow("quote") << "Cover \"A\""
                           << "\"Cover \"\"A\"\"\"";
    QTest::newRow("line-feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("carriage-return") << "a\rb"
                                     << "\"a\rb\"";
}

void TestBomScan::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    // The namespace is needed: inside this class the plain name csvField finds the test slot,
    // which takes no arguments.
    QCOMPARE(bom::csvField(text), field);
}

// An assembly may answer with no root component. That is not a failure: the scan counts as done,
// and the indented file holds its heading, with the name taken from the document's title, and no
// component lines.
void TestBomScan::emptyRoot()
{
    Handle doc = m_fake->addAssembly(QStringLiteral("Empty.TRXASM"), Handle());
    m_fake->setActiveDocument(doc);
    BomState state;
    RecordingBoxes boxes;
    QVERIFY(state.output.BeginOutput(IndentedFile, m_dir->path(), boxes));
    state.scan.RunBom(IndentedFile, m_fake, boxes);
    QVERIFY(state.output.EndOutput(boxes));
    QVERIFY(state.scan.ScanDone);
    QCOMPARE(readFile(state.output.OutputTarget),
             QByteArray("ASSEMBLY NAME: Empty\r\n\r\nLevel\r\n"));
}

void TestBomScan::deepChainAndWideNode()
{
    // A chain 100,000 levels deep, and a node with more children than a 16-bit count holds.
    m_fake->setJournaling(false);
    constexpr int Depth = 100000;
    Handle chain;
    // Builds 99,999 components from the bottom up; with the root at level 0 the deepest stands at
    // level 99,999. A walk that called itself once per level would need as many stack frames, so
    // this guards against a return to recursion.
    for (int level = Depth - 1; level >= 1; --level)
        chain = m_fake->addComponent(
            QStringLiteral("L"), chain.isEmpty() ? host::HandleList{} : host::HandleList{chain});
    host::HandleList wide;
    // 40,000 is above 32,767, the largest signed 16-bit value, so a child counter of that width
    // would overflow.
    for (int i = 0; i < 40000; ++i)
        wide << m_fake->addComponent(QStringLiteral("W"));
    Handle wideNode = m_fake->addComponent(QStringLiteral("Wide"), wide);
    // The chain comes before the wide node, so the walk has to climb back from level 99,999 to
    // level 1 before it prints "Wide". The line numbers checked below rely on this order.
    Handle root = m_fake->addComponent(QStringLiteral("R"), {chain, wideNode});
    m_fake->setActiveDocument(m_fake->addAssembly(QStringLiteral("Deep.TRXASM"), root));

    BomState state;
    RecordingBoxes boxes;
    QVERIFY(state.output.BeginOutput(CsvFile, m_dir->path(), boxes));
    state.scan.RunBom(CsvFile, m_fake, boxes);
    QVERIFY(state.output.EndOutput(boxes));
    QVERIFY(state.scan.ScanDone);
    QCOMPARE(state.scan.Indent, 4);
    QCOMPARE(state.scan.TreeLevel, 0);

    const QList<QByteArray> lines = readFile(state.output.OutputTarget).split('\n');
    // The root, 99,999 links, the wide node and its 40,000 children make 140,000 lines plus one,
    // and the empty piece after the final line end brings the count to 140,002. Splitting at the
    // line feed leaves the carriage return on each line, hence the "\r" in the strings below.
    QCOMPARE(lines.size(),
             1 + (Depth - 1) + 1 + 40000 + 1); // the last split is after the final CR LF
    QCOMPARE(lines[0], QByteArray(" 0,R\r"));
    QCOMPARE(lines[Depth - 1], QByteArray(" 99999,L\r"));
    QCOMPARE(lines[Depth], QByteArray(" 1,Wide\r"));
    QCOMPARE(lines[Depth + 40000], QByteArray(" 2,W\r"));
}

void TestBomScan::messagesStayBounded_data()
{
    QTest::addColumn<int>("children");      // of the root
    QTest::addColumn<int>("grandchildren"); // of each child
    QTest::addColumn<qsizetype>("mostCalls");
    QTest::addColumn<qsizetype>("mostHandles");
    // A long list of parts goes out 1,024 components (2,048 calls) at a time.
    QTest::newRow("many-parts") << 3000 << 0 << qsizetype(2048) << qsizetype(3000);
    // Wide sub-assemblies under a wide top: the answers of one message do not hold every
    // grandchild at once.
    QTest::newRow("wide-under-wide") << 64 << 4096 << qsizetype(2048) << qsizetype(16 * 4096);
}

void TestBomScan::messagesStayBounded()
{
    QFETCH(int, children);
    QFETCH(int, grandchildren);
    QFETCH(qsizetype, mostCalls);
    QFETCH(qsizetype, mostHandles);
    m_fake->setJournaling(false);
    host::HandleList below;
    for (int g = 0; g < grandchildren; ++g)
        below << m_fake->addComponent(QStringLiteral("G"));
    // Every child gets the same list of grandchildren, so the fake holds about 4,200 components
    // instead of over 262,000. The scan still walks and prints them below each child.
    host::HandleList top;
    for (int c = 0; c < children; ++c)
        top << m_fake->addComponent(QStringLiteral("C"), below);
    m_fake->setActiveDocument(m_fake->addAssembly(QStringLiteral("Wide.TRXASM"),
                                                  m_fake->addComponent(QStringLiteral("R"), top)));
    // The scan is given this wrapper in place of the fake, so its messages can be measured on the
    // way through.
    auto sizes = std::make_shared<MessageSizes>(m_fake);

    BomState state;
    RecordingBoxes boxes;
    QVERIFY(state.output.BeginOutput(CsvFile, m_dir->path(), boxes));
    state.scan.RunBom(CsvFile, sizes, boxes);
    QVERIFY(state.output.EndOutput(boxes));
    QVERIFY(state.scan.ScanDone);
    // Counts printed lines and not distinct components: for the second row 1 + 64 + 262,144 =
    // 262,209.
    QCOMPARE(state.scan.componentLines, 1 + children + qint64(children) * grandchildren);
    // The number of calls must be met exactly, which shows that messages do grow to their full
    // size and stop there. The number of handles is only an upper limit.
    QCOMPARE(*std::max_element(sizes->calls_.begin(), sizes->calls_.end()), mostCalls);
    QVERIFY2(*std::max_element(sizes->handles_.begin(), sizes->handles_.end()) <= mostHandles,
             qPrintable(QString::number(
                 *std::max_element(sizes->handles_.begin(), sizes->handles_.end()))));
}

void TestBomScan::alikeSubAssembliesTakeOneMessageEach()
{
    // Sixty sub-assemblies of 99 parts each: the first one's parts are asked for in growing
    // messages, the others' in one message each, at the size the first one reached.
    m_fake->setJournaling(false);
    // 99 parts are more than the first two messages of 16 and 32 can cover, so the first
    // sub-assembly needs a third one for the remaining 51.
    constexpr int Subs = 60, Parts = 99;
    host::HandleList subs;
    for (int s = 0; s < Subs; ++s) {
        host::HandleList parts;
        for (int p = 0; p < Parts; ++p)
            parts << m_fake->addComponent(QStringLiteral("P"));
        subs << m_fake->addComponent(QStringLiteral("S"), parts);
    }
    m_fake->setActiveDocument(m_fake->addAssembly(QStringLiteral("Plant.TRXASM"),
                                                  m_fake->addComponent(QStringLiteral("R"), subs)));
    auto sizes = std::make_shared<MessageSizes>(m_fake);

    BomState state;
    RecordingBoxes boxes;
    QVERIFY(state.output.BeginOutput(CsvFile, m_dir->path(), boxes));
    state.scan.RunBom(CsvFile, sizes, boxes);
    QVERIFY(state.output.EndOutput(boxes));
    QCOMPARE(state.scan.componentLines, 1 + Subs + Subs * Parts);
    // The root's children: 16, then 32, 12; the first sub-assembly's parts: 16, 32, 51; then one
    // message of 99 parts for each of the other 59 (the root itself is one more message).
    const QList<qsizetype> expectedStart = {2, 32, 32, 64, 102, 198, 198};
    QCOMPARE(sizes->calls_.mid(0, 7), expectedStart);
    QCOMPARE(sizes->calls_.size(), 1 + 3 + 3 + (Subs - 1));
}

// The failure is placed on the question for children in all three forms, and on the name once,
// because both must end the scan with the same count and message. An empty file name marks the
// form that writes no file.
void TestBomScan::hostFailureDuringScan_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("member"); // of the failing component
    QTest::newRow("indented") << 0 << QStringLiteral("bom.txt") << QStringLiteral("GetChildren");
    QTest::newRow("csv") << 1 << QStringLiteral("csv.txt") << QStringLiteral("GetChildren");
    QTest::newRow("screen") << 2 << QString() << QStringLiteral("GetChildren");
    QTest::newRow("csv-name") << 1 << QStringLiteral("csv.txt") << QStringLiteral("Name");
}

void TestBomScan::hostFailureDuringScan()
{
    QFETCH(int, form);
    QFETCH(QString, file);
    QFETCH(QString, member);
    // Enough lines before the failure that the file has been written to several times.
    host::HandleList parts;
    for (int i = 1; i <= 6000; ++i)
        parts << m_fake->addComponent(QStringLiteral("Gearbox/Spacer-%1").arg(i));
    // Index 4500 is the part named Spacer-4501. The root and the 4,500 parts before it make the
    // 4,501 components named in the message, so the failing one is not counted.
    const Handle failing = parts[4500];
    m_fake->setActiveDocument(m_fake->addAssembly(
        QStringLiteral("Gearbox.TRXASM"), m_fake->addComponent(QStringLiteral("Gearbox"), parts)));
    m_fake->setFailure(failing,
                       member == QLatin1String("Name") ? host::Member::ComponentName
                                                       : host::Member::ComponentGetChildren,
                       host::HostErrorCode::HostGone);

    BomState state;
    RecordingBoxes boxes;
    RecordingView view;
    // Goes through the whole command, because the sentence about the emptied file and the box are
    // shown there. The 0 asks for short names.
    ScanNow(state, std::int16_t(form), m_dir->path(), 0, m_fake, view, boxes);
    QVERIFY(!state.scan.ScanDone);
    QCOMPARE(state.scan.Indent, 4);
    QCOMPARE(state.scan.TreeLevel, 0);
    // Siblings after the failing component were asked with it, but the walk stopped there: the
    // last spacers were never asked for.
    const QStringList journal = m_fake->journal();
    QVERIFY(journal.contains(QStringLiteral("%1.%2()").arg(failing.displayName(), member)));
    QVERIFY(journal.contains(QStringLiteral("%1.Name()").arg(parts[4501].displayName())));
    // The last part stands 1,499 places after the failing one. A message holds at most 1,024
    // components, so the two can never be asked for together; with a shorter list this check could
    // fail without any fault in the walk.
    QVERIFY(!journal.contains(QStringLiteral("%1.Name()").arg(parts.last().displayName())));

    // The root's line and 4,500 spacers went out before the failure; the sentence says so in
    // the user's words, and the call stays in the details.
    QString text = QStringLiteral("Tralvex stopped answering while the bill of materials was "
                                  "being read, after 4,501 components.");
    if (!file.isEmpty()) {
        const QString path = m_dir->filePath(file);
        text += QStringLiteral(" %1 has been left empty.").arg(path);
        // The lines written before the failure must be gone: a partial bill could be taken for a
        // complete one. The view still shows the "Outputting to" text, as no later text replaced
        // it.
        QCOMPARE(readFile(path), QByteArray());
        QCOMPARE(view.texts.last(), QStringLiteral("Outputting to ") + path);
    }
    // Exactly one box, so the failure is not followed by the "Output Complete" message.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("BOM"));
    QCOMPARE(boxes.boxes[0].style, 48);
    QVERIFY(boxes.boxes[0].details.startsWith(
        QStringLiteral("Call: %1.%2").arg(failing.displayName(), member)));
}

// The loop is closed either by the component listing itself or by its child listing it, since the
// check has to look at all ancestors and not only at the direct parent.
void TestBomScan::cycleInHostTreeStops_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("direct"); // the component lists itself, or its child lists it
    QTest::newRow("indented-through-child") << 0 << QStringLiteral("bom.txt") << false;
    QTest::newRow("csv-through-child") << 1 << QStringLiteral("csv.txt") << false;
    QTest::newRow("screen-through-child") << 2 << QString() << false;
    QTest::newRow("csv-itself") << 1 << QStringLiteral("csv.txt") << true;
}

void TestBomScan::cycleInHostTreeStops()
{
    QFETCH(int, form);
    QFETCH(QString, file);
    QFETCH(bool, direct);
    // A host answering a loop: Gearbox/Sub-1 holds Inner-1, which holds Sub-1 again (or Sub-1
    // holds itself). Walked on, the bill would grow until the disk is full.
    const Handle part = m_fake->addComponent(QStringLiteral("Gearbox/Sub-1/Part-1"));
    const Handle inner = m_fake->addComponent(QStringLiteral("Gearbox/Sub-1/Inner-1"));
    const Handle sub = m_fake->addComponent(QStringLiteral("Gearbox/Sub-1"), {part, inner});
    const Handle looping = direct ? sub : inner;
    // A handle can be listed only after it was made, so addComponent cannot build a loop. The
    // replaced answer closes it afterwards: Sub-1 answers with itself and Inner-1, or Inner-1
    // answers with Sub-1 and Part-1.
    m_fake->setReply(looping, host::Member::ComponentGetChildren,
                     host::HandleList{sub, direct ? inner : part});
    const Handle housing = m_fake->addComponent(QStringLiteral("Gearbox/Housing-1"));
    m_fake->setActiveDocument(
        m_fake->addAssembly(QStringLiteral("Gearbox.TRXASM"),
                            m_fake->addComponent(QStringLiteral("Gearbox"), {housing, sub})));

    BomState state;
    RecordingBoxes boxes;
    RecordingView view;
    ScanNow(state, std::int16_t(form), m_dir->path(), 0, m_fake, view, boxes);
    QVERIFY(!state.scan.ScanDone);
    QCOMPARE(state.scan.Indent, 4);
    QCOMPARE(state.scan.TreeLevel, 0);
    // The answer that closed the loop was read, and the component met again below itself was
    // never asked again.
    const QStringList journal = m_fake->journal();
    QVERIFY(journal.contains(QStringLiteral("%1.GetChildren()").arg(looping.displayName())));
    // Sub-1 is asked once, as a child of Gearbox. A second entry would mean that the walk had gone
    // round the loop before noticing it.
    QCOMPARE(journal.count(QStringLiteral("%1.Name()").arg(sub.displayName())), 1);
    QCOMPARE(journal.count(QStringLiteral("%1.GetChildren()").arg(sub.displayName())), 1);

    // Sub-1 is already printed when its own answer closes the loop, which gives 3. In the other
    // case Part-1 and Inner-1 are printed below it first, which gives 5.
    const int lines = direct ? 3 : 5; // Gearbox, Housing, Sub (then Part, Inner) before the loop
    QString text = QStringLiteral("The component \"Gearbox/Sub-1\" is its own ancestor in the "
                                  "tree Tralvex answered, so the bill of materials would never "
                                  "end; the scan stopped after %1 components.")
                       .arg(lines);
    if (!file.isEmpty()) {
        const QString path = m_dir->filePath(file);
        text += QStringLiteral(" %1 has been left empty.").arg(path);
        QCOMPARE(readFile(path), QByteArray());
    }
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("BOM"));
    QCOMPARE(boxes.boxes[0].style, 48);
    // The details name the component whose answer closed the loop, while the sentence names the
    // one that is met again; through a child these are two different components.
    QVERIFY(boxes.boxes[0].details.startsWith(
        QStringLiteral("Call: %1.GetChildren").arg(looping.displayName())));
}

// Guards the loop check against being too strict. Bolt-1 appears three times but never below
// itself, so only the ancestors of a component may count, not everything seen so far. Each
// occurrence gets its own line.
void TestBomScan::sharedComponentIsNoCycle()
{
    // The same component twice under one parent, and again deeper: a shared part, not a loop.
    const Handle bolt = m_fake->addComponent(QStringLiteral("Bolt-1"));
    const Handle sub = m_fake->addComponent(QStringLiteral("Sub-1"), {bolt});
    m_fake->setActiveDocument(
        m_fake->addAssembly(QStringLiteral("Shared.TRXASM"),
                            m_fake->addComponent(QStringLiteral("Top"), {bolt, bolt, sub})));
    BomState state;
    RecordingBoxes boxes;
    QVERIFY(state.output.BeginOutput(CsvFile, m_dir->path(), boxes));
    state.scan.RunBom(CsvFile, m_fake, boxes);
    QVERIFY(state.output.EndOutput(boxes));
    QVERIFY(state.scan.ScanDone);
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(readFile(state.output.OutputTarget),
             QByteArray(" 0,Top\r\n 1,Bolt-1\r\n 1,Bolt-1\r\n 1,Sub-1\r\n 2,Bolt-1\r\n"));
}

// The output is opened before the host is reached, so bom.txt exists by the time the connection
// fails. Reading it back as empty, and not as "<missing>", confirms that the message about it is
// true.
void TestBomScan::hostNotReachable()
{
    m_fake->setUnreachable(true);
    BomState state;
    RecordingBoxes boxes;
    RecordingView view;
    ScanNow(state, IndentedFile, m_dir->path(), 0, m_fake, view, boxes);
    QVERIFY(!state.scan.ScanDone);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("Tralvex is not running and could not be started. %1 has been left "
                            "empty.")
                 .arg(m_dir->filePath(QStringLiteral("bom.txt"))));
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("bom.txt"))), QByteArray());
}

void TestBomScan::fileCannotBeCreated()
{
    addFixture(*m_fake);
    BomState state;
    RecordingBoxes boxes;
    RecordingView view;
    const QString missingDir = m_dir->filePath(QStringLiteral("no/such/dir"));
    ScanNow(state, IndentedFile, missingDir, 0, m_fake, view, boxes);
    QCOMPARE(boxes.boxes.size(), 1);
    // Only the start is compared, because the reason after the colon comes from the system.
    QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("Could not create ") + missingDir +
                                           QStringLiteral("/bom.txt: ")));
    QCOMPARE(boxes.boxes[0].style, 48);
    QVERIFY(!state.scan.ScanDone);
    // With nowhere to write, the host must not be contacted at all. The busy state is still
    // switched off again, or the view would stay locked after the error.
    QVERIFY(m_fake->journal().isEmpty());
    QCOMPARE(view.busyChanges, (QList<bool>{true, false}));
}

void TestBomScan::fileCannotBeWritten()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("needs /dev/full to simulate a full disk");
    addFixture(*m_fake);
    const QString path = m_dir->filePath(QStringLiteral("csv.txt"));
    // The scan opens csv.txt as usual, but through the link each write reaches a device that
    // reports a full disk. Do not read this path back with readFile: the device delivers zero
    // bytes without end.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    BomState state;
    RecordingBoxes boxes;
    RecordingView view;
    ScanNow(state, CsvFile, m_dir->path(), 0, m_fake, view, boxes);
    QVERIFY(!state.scan.ScanDone);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("Could not write %1: No space left on device. %1 has been left empty.")
                 .arg(path));
    QCOMPARE(boxes.boxes[0].style, 48);
}

// A disk that fills up in the middle of a write: the write takes part of the bytes and reports
// nothing; the cause shows only on the next write.
void TestBomScan::fileFillsUpMidWrite()
{
    // 6,000 parts give roughly 143,000 bytes of indented text, well over the limit of 100,000 set
    // below, so the limit falls in the middle of the output.
    host::HandleList parts;
    for (int i = 1; i <= 6000; ++i)
        parts << m_fake->addComponent(QStringLiteral("Gearbox/Spacer-%1").arg(i));
    m_fake->setActiveDocument(m_fake->addAssembly(
        QStringLiteral("Gearbox.TRXASM"), m_fake->addComponent(QStringLiteral("Gearbox"), parts)));

    // The file size limit stands in for the disk: a write across it is cut short.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write goes past the limit. Ignored, it lets
    // the write fail with EFBIG, which the program can report.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limited.rlim_cur = 100000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    BomState state;
    RecordingBoxes boxes;
    RecordingView view;
    ScanNow(state, IndentedFile, m_dir->path(), 0, m_fake, view, boxes);
    // Restored before any check on the result, because a failing QCOMPARE or QVERIFY leaves the
    // function at once, and the limit and the signal setting apply to the whole process, later
    // tests included.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    const QString path = m_dir->filePath(QStringLiteral("bom.txt"));
    QVERIFY(!state.scan.ScanDone);
    QCOMPARE(boxes.boxes.size(), 1);
    // The reason is taken from strerror at run time, so the test does not depend on the wording of
    // the C library. arg fills both places marked %1 with the path.
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Could not write %1: %2. %1 has been left empty.")
                                      .arg(path, QString::fromLocal8Bit(std::strerror(EFBIG))));
    // Up to 100,000 bytes had reached the file, so this shows that the error path cuts it back to
    // nothing.
    QCOMPARE(readFile(path), QByteArray());
}

// Runs the command three times on the same state and view: with no option, to a file and to the
// screen. Boxes are cleared between the runs so that each comparison sees one run only, while
// busyChanges is left to add up to the end.
void TestBomScan::scanNowCommand()
{
    addFixture(*m_fake);
    BomState state;
    RecordingBoxes boxes;
    RecordingView view;

    // No option chosen: only the box; nothing else changes.
    ScanNow(state, std::nullopt, m_dir->path(), 0, m_fake, view, boxes);
    QCOMPARE(boxes.boxes, (QList<ShownBox>{{QStringLiteral("Please choose an Output Option"),
                                            QStringLiteral("BOM"), 0}}));
    QVERIFY(view.texts.isEmpty());
    QVERIFY(m_fake->journal().isEmpty());
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());

    boxes.boxes.clear();
    ScanNow(state, IndentedFile, m_dir->path(), 0, m_fake, view, boxes);
    const QString target = m_dir->path() + QStringLiteral("/bom.txt");
    QCOMPARE(view.texts, QStringList{QStringLiteral("Outputting to ") + target});
    QCOMPARE(boxes.boxes, (QList<ShownBox>{{target + QStringLiteral(" Output Complete"),
                                            QStringLiteral("BOM"), 0}}));

    boxes.boxes.clear();
    view.texts.clear();
    // The 1 asks for full names, so the preview must equal bom_full.txt. The view first gets the
    // target and then the whole preview as a single text.
    ScanNow(state, ScreenPreview, m_dir->path(), 1, m_fake, view, boxes);
    QCOMPARE(view.texts, (QStringList{QStringLiteral("Outputting to Screen"),
                                      QString::fromUtf8(golden(QStringLiteral("bom_full.txt")))}));
    QCOMPARE(boxes.boxes, (QList<ShownBox>{{QStringLiteral("Screen Output Complete"),
                                            QStringLiteral("BOM"), 0}}));
    // Three pairs for three runs: the run without an option also switches busy on and off,
    // although it shows nothing but the box.
    QCOMPARE(view.busyChanges, (QList<bool>{true, false, true, false, true, false}));

    // The hint uses the same numbers as the output forms and names the file that form would write
    // in the given folder. With no option chosen the hint is empty.
    QCOMPARE(OptionHint(0, QStringLiteral("/w")),
             QStringLiteral("Suitable for reports\r\nWill write file to /w/bom.txt"));
    QCOMPARE(OptionHint(1, QStringLiteral("/w")),
             QStringLiteral("Suitable for use in Excel\r\nWill write file to /w/csv.txt"));
    QCOMPARE(OptionHint(2, QStringLiteral("/w")), QStringLiteral("BOM results will display here"));
    QCOMPARE(OptionHint(std::nullopt, QStringLiteral("/w")), QString());
}

// The tests need an event-capable application object but no window system, so they can run without
// a display. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestBomScan)
#include "tst_bomscan.moc"
