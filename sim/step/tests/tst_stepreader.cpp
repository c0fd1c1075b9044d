// STEP product structure: names and nesting from small hand-written files, the files refused
// with their reason, the reader process stopped by crashes and limits, its answer read as
// untrusted, the structures refused before they are built, and the loader hook.
#include "document.h"
#include "hostilestep.h"
#include "stepreader.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace sim;
using sim::step::ProductStructure;

// Qt Test runs initTestCase first and then the other slots in the order declared here. A slot
// whose name ends in _data is not a test: it fills the rows for the slot of the same name, which
// then runs once per row and takes its values by column name with QFETCH.
class TestStepReader : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void structure_data();
    void structure();
    void refused_data();
    void refused();
    void boundsRefused_data();
    void boundsRefused();
    void memoryFollowsStructure();
    void loaderPicksStepByExtension();
    void readerStops_data();
    void readerStops();
    void timeLimitsFollowTheSize_data();
    void timeLimitsFollowTheSize();
    void readerAnswerChecked_data();
    void readerAnswerChecked();
    void answerRead_data();
    void answerRead();
    void everyCutOfAnAnswerRefused();
    void sharedCrashingInputsRefused();

  private:
    // Shared by the whole run and removed with its contents when the object is destroyed. File
    // names in it are reused between rows, so a test must write its file before it loads it.
    QTemporaryDir m_dir;
};

namespace {

// The macro must be a string literal, since it is joined to "/data/" at compile time; the name is
// read as Latin-1.
QString fixture(const char *name)
{
    return QStringLiteral(TRALVEX_TEST_DATA_DIR "/data/") + QString::fromLatin1(name);
}

// The components depth first, "-" per level before each name.
QStringList outline(const Document &doc)
{
    QStringList out;
    // A negative index means the document has no configuration and so no root to start from. The
    // row for a single part relies on this: its expected tree is empty.
    if (doc.activeConfiguration < 0)
        return out;
    // The components still to visit are kept on an explicit stack, each with its depth, so a deep
    // structure does not use up the call stack.
    std::vector<std::pair<std::int32_t, int>> todo{
        {doc.configurations[std::size_t(doc.activeConfiguration)].root, 0}};
    while (!todo.empty()) {
        // The pair is copied, not referenced, because pop_back destroys the element and later
        // pushes may move the storage.
        auto [c, depth] = todo.back();
        todo.pop_back();
        const Component &comp = doc.components[std::size_t(c)];
        out << QString(depth, QLatin1Char('-')) + componentName(doc, c);
        // Children are pushed last to first so that the first one is popped next. The test comes
        // before the decrement: three children give i = 2, 1, 0, and none gives no pass at all.
        for (std::int32_t i = comp.childCount; i-- > 0;)
            todo.emplace_back(doc.childLinks[std::size_t(comp.firstChild + i)], depth + 1);
    }
    return out;
}

// Comparing the count also covers a failed write, which gives -1. An empty array writes 0 bytes,
// which matches its size, so the empty file is made and reported as a success.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller who needs
// the content must check for that.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestStepReader::initTestCase()
{
    // This has to precede the first load of a STEP file, as loading starts this program.
    // readerAnswerChecked replaces it for a while and puts it back.
    step::setReaderProgram(QStringLiteral(TRALVEX_STEP_READER_EXE));
    QVERIFY(m_dir.isValid());
    // Files made from the fixtures: cut short, not STEP at all, empty.
    const QByteArray names = readFile(fixture("names.stp"));
    // Without this check a missing fixture would turn the cut files into empty ones, and they
    // would be refused for another reason than the one under test.
    QVERIFY(!names.isEmpty());
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("cut.stp")), names.left(names.size() / 2)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("json.stp")),
                      QByteArrayLiteral("{\"type\": \"assembly\"}\n")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("empty.step")), QByteArray()));
    // Cut between two entities: every statement is whole, the end is missing.
    const qsizetype cutAt = names.indexOf("#62=");
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("cut-between.stp")), names.left(cutAt)));
}

void TestStepReader::structure_data()
{
    // The columns come before any row, and each row streams its values in this order. The types
    // must match exactly, which is why the document type is cast to int and an empty tree is
    // written as QStringList{}.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("tree");

    // Escapes decoded (\X\, \X2\, \X4\, \S\, ''), unknown entity skipped, a sub-assembly used
    // twice appearing under each usage, numbered per product and parent, a usage with its own
    // name, full names from the first level down.
    QTest::newRow("names") << fixture("names.stp") << int(DocType::Assembly)
                           << QStringList{
                                  u"Gruppe Groß"_qs,
                                  u"-Räder-1"_qs,
                                  u"--Räder-1/軸受 😀-1"_qs,
                                  u"--Räder-1/Welle 5° d'or-1"_qs,
                                  u"--Räder-1/軸受 😀-2"_qs,
                                  u"-Antrieb №1"_qs,
                                  u"-Räder-2"_qs,
                                  u"--Räder-2/軸受 😀-1"_qs,
                                  u"--Räder-2/Welle 5° d'or-1"_qs,
                                  u"--Räder-2/軸受 😀-2"_qs,
                              };
    // Two top products: a root without a name holds both; the shared part is numbered per
    // parent.
    QTest::newRow("two-tops") << fixture("two_tops.step") << int(DocType::Assembly)
                              << QStringList{"",       "-Motor",         "--Motor/Bolt-1",
                                             "-Stand", "--Stand/Bolt-1", "--Stand/Bolt-2"};
    // The tree is empty because outline finds no active configuration in a part.
    QTest::newRow("part") << fixture("part.stp") << int(DocType::Part) << QStringList{};
}

void TestStepReader::structure()
{
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(QStringList, tree);

    Document doc;
    // An empty string means success; any other text is the error itself, so a failure here shows
    // the reason.
    QCOMPARE(step::loadStepDocument(file, doc), QString());
    QCOMPARE(int(doc.type), type);
    QCOMPARE(outline(doc), tree);
    // The outline has one line per component reached from the root. Equal counts mean that no
    // component is left unreachable and that a sub-assembly used twice really has two sets of
    // components.
    QCOMPARE(qsizetype(doc.components.size()), tree.size());
    QVERIFY(doc.readOnly);
    // A part has no configuration, as a part read from a document file.
    QCOMPARE(doc.configurations.size(), std::size_t(type == int(DocType::Assembly) ? 1 : 0));
}

void TestStepReader::refused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason"); // what the error holds after the file's path

    QTest::newRow("cycle")
        << fixture("cycle.stp")
        << ": the product structure has a cycle: \"Frame\" (#22) contains itself";
    QTest::newRow("self") << fixture("self.stp")
                          << ": the product structure has a cycle: \"Loop\" (#22) contains itself";
    QTest::newRow("dangling") << fixture("dangling.stp")
                              << ": broken STEP file (Unresolved Reference, Ent.Id.#40 Param.n0 5 "
                                 "(Id.#99))";
    QTest::newRow("usage-of-a-context")
        << fixture("wrong_kind.stp")
        << ": broken STEP file (the assembly usage #40 does not join two product definitions)";
    QTest::newRow("syntax") << fixture("syntax.stp")
                            << ": broken STEP file (Line 18: Incorrect syntax: unexpected ';', "
                               "expecting ')' or ',')";
    QTest::newRow("cut-short") << m_dir.filePath(QStringLiteral("cut.stp"))
                               << ": the STEP file is cut short (no END-ISO-10303-21; at its end)";
    QTest::newRow("cut-between") << m_dir.filePath(QStringLiteral("cut-between.stp"))
                                 << ": the STEP file is cut short (no END-ISO-10303-21; at its "
                                    "end)";
    QTest::newRow("not-step") << m_dir.filePath(QStringLiteral("json.stp"))
                              << ": not a STEP file (it does not begin with ISO-10303-21;)";
    QTest::newRow("empty") << m_dir.filePath(QStringLiteral("empty.step"))
                           << ": not a STEP file (it is empty)";
    // No step makes this file, so the name must stay unused by the other tests that write into the
    // folder.
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("none.stp"))
                             << ": cannot be read (no such file)";
    QTest::newRow("folder") << m_dir.path() << ": cannot be read (it is a folder)";
}

void TestStepReader::refused()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);

    Document doc;
    // The document starts with old content so that the checks below can tell a cleared document
    // from one that was never touched.
    doc.title = QStringLiteral("left over");
    // The whole message is compared, not a part of it, so a change in the reader's wording or in
    // an entity number shows up here.
    QCOMPARE(step::loadStepDocument(file, doc), file + reason);
    QVERIFY(doc.components.empty());
    QVERIFY(doc.title.isEmpty());
}

namespace {

// A chain: P0 uses P1, which uses P2, ..., each usage without a name of its own.
ProductStructure chain(int depth, const QString &nameTail = QString())
{
    // The first two values of a usage are positions in definitions: the parent, then the child. A
    // depth of 2 gives definitions #0, #10, #20 and usages #5 (0 to 1) and #15 (1 to 2); the
    // offset of 5 keeps the two kinds of number apart.
    ProductStructure s;
    for (int d = 0; d <= depth; ++d)
        s.definitions.push_back({QStringLiteral("P%1").arg(d) + nameTail, 10 * d});
    for (int d = 0; d < depth; ++d)
        s.usages.push_back({d, d + 1, QString(), 10 * d + 5});
    return s;
}

// `levels` definitions, each using the next twice: 2^levels - 1 components.
ProductStructure doubling(int levels)
{
    // The definition at level d is reached in 2^d ways, so three levels expand to 1 + 2 + 4 = 7
    // components from only four usages. This lets a tiny structure ask for a huge document.
    ProductStructure s;
    for (int d = 0; d < levels; ++d)
        s.definitions.push_back({QStringLiteral("P%1").arg(d), 10 * d});
    // The bound is written d + 1 < levels because the last definition uses nothing. Each usage has
    // its own number: level 1 gives 1002 and 1003.
    for (int d = 0; d + 1 < levels; ++d)
        for (int twice = 0; twice < 2; ++twice)
            s.usages.push_back({d, d + 1, QString(), 1000 + 2 * d + twice});
    return s;
}

} // namespace

// Test columns hold their values as QVariant, which needs the type declared as a metatype. The
// macro specializes a template of Qt, so it stands outside the namespaces.
Q_DECLARE_METATYPE(sim::step::ProductStructure)

void TestStepReader::boundsRefused_data()
{
    QTest::addColumn<ProductStructure>("structure");
    QTest::addColumn<QString>("reason");

    // A cycle is found whatever the entities' numbers (an answer may give any).
    ProductStructure loop = chain(2);
    // Closes the chain P0, P1, P2 back to P0, so every definition is now used by another and none
    // is a top.
    loop.usages.push_back({2, 0, QString(), 0});
    for (auto &d : loop.definitions)
        d.entity = 0;
    QTest::newRow("cycle-numbered-0") << loop
                                      << "the product structure has a cycle: \"P0\" (#0) "
                                         "contains itself";
    // 80 usages that would expand to 2^40 components.
    QTest::newRow("components") << doubling(40)
                                << "the product structure expands to more than 10000000 "
                                   "components";
    // A top using one part 40 times under one name of 1 M characters: 80 MiB of names, though
    // each full name is short enough.
    ProductStructure named = chain(1);
    // This is 1048576 characters, exactly the length the next row's message still permits. At two
    // bytes per QString character, 40 such names come to 80 MiB, so the limit on the total is the
    // one that is met.
    const QString longName(1 << 20, u'n');
    // chain(1) brings a usage without a name; it is dropped so that the named ones are the only
    // usages.
    named.usages.clear();
    for (int i = 0; i < 40; ++i)
        named.usages.push_back({0, 1, longName, 100 + i});
    QTest::newRow("name-bytes") << named << "the product structure's names take more than 64 MiB";
    // 1,100 levels of names of 1,000 characters: the deepest full name has 1.1 M.
    QTest::newRow("full-name") << chain(1100, QString(998, u'x'))
                               << "a component's full name would be longer than 1048576 "
                                  "characters";
}

void TestStepReader::boundsRefused()
{
    QFETCH(ProductStructure, structure);
    QFETCH(QString, reason);

    Document doc;
    // The structure goes straight to buildDocument, with no file and no reader process, so these
    // limits are tested apart from those of the reader. The title given here is what the error
    // begins with.
    QCOMPARE(step::buildDocument(structure, QStringLiteral("deep.stp"), doc),
             QStringLiteral("deep.stp: ") + reason);
    QVERIFY(doc.components.empty());
    QVERIFY(doc.names.empty());
}

void TestStepReader::memoryFollowsStructure()
{
    // A 20,000-level chain: each component keeps its own name; the full names, which together
    // would take gigabytes, are built when asked.
    constexpr int Depth = 20000;
    Document doc;
    QCOMPARE(step::buildDocument(chain(Depth), QStringLiteral("chain.stp"), doc), QString());
    QCOMPARE(doc.components.size(), std::size_t(Depth + 1));
    QCOMPARE(doc.names.size(), std::size_t(Depth + 1)); // one per usage, and the top's
    // Component 0 is the root. firstChild is a position in childLinks, and the entry found there
    // is the component's index, so each step down takes two lookups.
    std::int32_t deepest = 0;
    while (doc.components[std::size_t(deepest)].childCount > 0)
        deepest = doc.childLinks[std::size_t(doc.components[std::size_t(deepest)].firstChild)];
    // The expected name is P1-1/P2-1/... down to the last level. The top's own name is not part of
    // it, and each number is 1 because each parent uses its part once.
    QStringList parts;
    for (int d = 1; d <= Depth; ++d)
        parts << QStringLiteral("P%1-1").arg(d);
    QCOMPARE(componentName(doc, deepest), parts.join(u'/'));
    QCOMPARE(componentName(doc, 0), QStringLiteral("P0"));

    // Twenty levels, each used twice by the one above: 2^20 - 1 components, each under each of
    // its parents, sharing the 38 usages' names.
    QCOMPARE(step::buildDocument(doubling(20), QStringLiteral("deep.stp"), doc), QString());
    QCOMPARE(doc.components.size(), std::size_t((1 << 20) - 1));
    // Every component except the root is linked from exactly one parent, so the links are one
    // fewer than the components.
    QCOMPARE(doc.childLinks.size(), doc.components.size() - 1);
    // Nineteen of the twenty levels use the next one twice, which gives 38 names, and the top adds
    // one: 39 names for 1048575 components.
    QCOMPARE(doc.names.size(), std::size_t(2 * 19 + 1));
    const Component &last = doc.components.back();
    // The last component lies at the deepest level. Its full name joins the 19 names below the
    // top, which takes 18 slashes.
    QCOMPARE(componentName(doc, std::int32_t(doc.components.size() - 1)).count(u'/'), 18);
    QCOMPARE(last.childCount, 0);
}

void TestStepReader::loaderPicksStepByExtension()
{
    // loadDocument reaches the STEP reader through this hook, so it has to be registered before
    // the first load below; the other tests call the step functions directly.
    step::registerStepReader();
    // Any letter case of either extension; the title keeps the file name as it is.
    const QString path = m_dir.filePath(QStringLiteral("Two Tops.StEp"));
    const QByteArray bytes = readFile(fixture("two_tops.step"));
    QVERIFY(writeFile(path, bytes));
    Document doc;
    QCOMPARE(loadDocument(path, doc), QString());
    QCOMPARE(doc.type, DocType::Assembly);
    QCOMPARE(doc.title, QStringLiteral("Two Tops.StEp"));
    QCOMPARE(doc.filePath, path);
    // The six are the nameless root, Motor with one bolt and Stand with two, as in the "two-tops"
    // tree.
    QCOMPARE(doc.components.size(), std::size_t(6));

    // The host does not write STEP: saving is refused and the file stays as it was.
    QCOMPARE(saveDocument(doc),
             path + QStringLiteral(": not saved; the host does not write files of this kind"));
    QCOMPARE(readFile(path), bytes);
    // The listing also shows that the refused save left no temporary or backup file beside the
    // original.
    QCOMPARE(QDir(m_dir.path()).entryList(QStringList{QStringLiteral("Two Tops*")}),
             QStringList{QStringLiteral("Two Tops.StEp")});

    // A refused file leaves no document behind, through the loader as directly.
    QCOMPARE(loadDocument(fixture("cycle.stp"), doc).contains(u"cycle"), true);
    // The same document held the file loaded above, so the empty fields show that a refused load
    // clears it.
    QVERIFY(doc.title.isEmpty() && doc.filePath.isEmpty());
}

void TestStepReader::readerStops_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("memoryMb"); // 0: the host's own limits
    QTest::addColumn<int>("cpuSeconds");
    QTest::addColumn<QString>("reason");

    QTest::newRow("crash") << hostilestep::nullDereference() << 0 << 0
                           << "the STEP reader stopped: it crashed (segmentation fault)";
    QTest::newRow("stack") << hostilestep::nestedLists(1'000'000) << 0 << 0
                           << "the STEP reader stopped: out of stack after 64 MB";
    // The memory limit is lowered to 128 MB so that a file of moderate size reaches it.
    QTest::newRow("memory") << hostilestep::flat(100'000) << 128 << 0
                            << "the STEP reader stopped: out of memory after 128 MB";
    // One second of processor time is far less than the host's own limit, so the row ends soon.
    QTest::newRow("time") << hostilestep::longList(100'000) << 0 << 1
                          << "the STEP reader stopped: out of time after 1 s of processor time";
}

void TestStepReader::readerStops()
{
    QFETCH(QByteArray, text);
    QFETCH(int, memoryMb);
    QFETCH(int, cpuSeconds);
    QFETCH(QString, reason);

    if (memoryMb && !step::memoryLimitHolds())
        QSKIP("A sanitizer build runs the reader without a memory limit.");
    // Each row overwrites the same file, so a row never reads the text of the one before.
    const QString path = m_dir.filePath(QStringLiteral("hostile.stp"));
    QVERIFY(writeFile(path, text));
    step::ReaderLimits limits;
    // The value is widened to 64 bits before the shift turns megabytes into bytes: 128 becomes
    // 134217728, while 2048 would already be too much for an int.
    if (memoryMb)
        limits.memoryBytes = std::int64_t(memoryMb) << 20;
    if (cpuSeconds)
        limits.cpuSeconds = cpuSeconds;
    Document doc;
    const QString error = step::loadStepDocument(path, doc, limits);
    // A sanitizer in the reader reports the crash its own way; the reader still stopped.
    if (step::memoryLimitHolds())
        QCOMPARE(error, path + QStringLiteral(": ") + reason);
    else
        QVERIFY2(error.startsWith(path + QStringLiteral(": the STEP reader stopped: ")),
                 qPrintable(error));
    QVERIFY(doc.components.empty());
    // The next file reads as ever.
    QCOMPARE(step::loadStepDocument(fixture("two_tops.step"), doc), QString());
    QCOMPARE(doc.components.size(), std::size_t(6));
}

void TestStepReader::timeLimitsFollowTheSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("cpuSeconds");
    QTest::addColumn<int>("waitSeconds");
    constexpr qint64 MB = qint64(1) << 20;
    // The first rows pin the lower end: up to 2 MB the processor time stays at 20 s, and the wait
    // is 4 s longer. The rows after it fit one more second for each further 2 MB: 4 MB gives 21 s
    // and 72 MB gives 20 + 35 = 55 s.
    QTest::newRow("empty") << qint64(0) << 20 << 24;
    QTest::newRow("2 MB") << 2 * MB << 20 << 24;
    QTest::newRow("4 MB") << 4 * MB << 21 << 25;
    // A million assembly usages, about 21 s of the reader's processor time on a slow machine.
    QTest::newRow("72 MB") << 72 * MB << 55 << 59;
    // The size-dependent part stops at one day, 86400 s. At 2^62 bytes the seconds no longer fit
    // an int, so the cap must apply before the value is narrowed.
    QTest::newRow("far beyond any file") << (qint64(1) << 62) << 20 + 24 * 3600 << 24 + 24 * 3600;
}

void TestStepReader::timeLimitsFollowTheSize()
{
    QFETCH(qint64, bytes);
    QFETCH(int, cpuSeconds);
    QFETCH(int, waitSeconds);
    const step::ReaderLimits limits = step::ReaderLimits::forFileOf(bytes);
    QCOMPARE(limits.cpuSeconds, cpuSeconds);
    QCOMPARE(limits.waitSeconds, waitSeconds);
    // Memory and stack keep their defaults whatever the size; only the two times follow the file.
    QCOMPARE(limits.memoryBytes, step::ReaderLimits().memoryBytes);
    QCOMPARE(limits.stackBytes, step::ReaderLimits().stackBytes);
}
void TestStepReader::readerAnswerChecked_data()
{
    QTest::addColumn<QByteArray>("script"); // the reader's stand-in, a shell script
    QTest::addColumn<QString>("reason");

    QTest::newRow("not-an-answer") << QByteArray("echo hello")
                                   << "the STEP reader's answer is malformed (not an answer of "
                                      "this reader)";
    QTest::newRow("nothing") << QByteArray("exit 0")
                             << "the STEP reader's answer is malformed (no answer)";
    // The shell's printf turns the octal escapes into bytes: a count of 2 with its lowest byte
    // first, and then nothing. The refusal further down is built the same way: octal 047 is 39,
    // the number of bytes in its text once \n has become one newline.
    QTest::newRow("cut-short") << QByteArray(R"(printf 'TRXSTEP1S\002\000\000\000')")
                               << "the STEP reader's answer is malformed (cut short)";
    QTest::newRow("crash") << QByteArray("kill -SEGV $$")
                           << "the STEP reader stopped: it crashed (segmentation fault)";
    QTest::newRow("exit-code") << QByteArray("exit 9")
                               << "the STEP reader stopped: it ended with exit code 9";
    // 64 MB is 67108864 bytes here, so this output goes just past the limit.
    QTest::newRow("too-large") << QByteArray("head -c 70000000 /dev/zero")
                               << "the STEP reader stopped: its answer is larger than 64 MB";
    // exec makes sleep take the shell's place. Otherwise sleep would be a child process and could
    // outlive the stopped shell.
    QTest::newRow("no-answer") << QByteArray("exec sleep 30")
                               << "the STEP reader stopped: no answer after 1 s";
    // The output is closed at once while the process stays alive. The end of the output must
    // therefore not be taken for the end of the reader: the time limit still has to stop it.
    QTest::newRow("stays-behind") << QByteArray("exec >&-; exec sleep 30")
                                  << "the STEP reader stopped: no answer after 1 s";
    // A refusal is plain text with no memory address, whatever the reader wrote.
    QTest::newRow("address-in-refusal")
        << QByteArray(
               R"(printf 'TRXSTEP1R\047\000\000\000broken (at 0x55d2c0ffee\n: 7f3a9b2c4d10)')")
        << "broken (at (address) : (address))";
    // An empty script means that no file is written, so there is no program to start.
    QTest::newRow("missing") << QByteArray() << "the STEP reader could not be started";
}

void TestStepReader::readerAnswerChecked()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);

    const QString reader = m_dir.filePath(QStringLiteral("reader.sh"));
    // The script of the row before is removed first; the "missing" row would otherwise start it.
    QFile::remove(reader);
    if (!script.isEmpty()) {
        QVERIFY(writeFile(reader, "#!/bin/sh\n" + script + "\n"));
        // The file needs its execute permission, or it could not be started and every row would
        // end with the same reason.
        QVERIFY(::chmod(QFile::encodeName(reader).constData(), 0700) == 0);
    }
    step::setReaderProgram(reader);
    struct Restore
    {
        ~Restore() { step::setReaderProgram(QStringLiteral(TRALVEX_STEP_READER_EXE)); }
    } restore;
    step::ReaderLimits limits;
    limits.waitSeconds = 1;
    Document doc;
    const QString error = step::loadStepDocument(fixture("two_tops.step"), doc, limits);
    // Only the beginning is compared, so a row still passes when more detail follows its reason.
    QVERIFY2(error.startsWith(fixture("two_tops.step") + QStringLiteral(": ") + reason),
             qPrintable(error));
    QVERIFY(doc.components.empty());
}

namespace {

// The bytes are put in order by shifts, lowest first, so the result does not depend on the
// machine's byte order: 5000 is 0x1388 and gives 88 13 00 00.
QByteArray u32(std::uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    // The length is passed because small numbers contain zero bytes, at which a plain C string
    // would end.
    return QByteArray(b, 4);
}

} // namespace

void TestStepReader::answerRead_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");

    const QByteArray s = QByteArray("TRXSTEP1S");
    // Two definitions, each an entity number, the length of its name and the name: #7 "A" and #8
    // "B", 18 bytes in all.
    const QByteArray defs = u32(7) + u32(1) + "A" + u32(8) + u32(1) + "B";
    // A hundred million usages are announced but none follows. The count has to be refused against
    // the bytes left, before memory is set aside for it.
    QTest::newRow("counts-past-bytes")
        << s + u32(2) + u32(100'000'000) + defs << "more entries than its bytes can hold";
    // The usage goes from definition 0 to definition 2, while the two definitions held have the
    // positions 0 and 1.
    QTest::newRow("usage-of-no-definition")
        << s + u32(2) + u32(1) + defs + u32(0) + u32(2) + u32(9) + u32(0)
        << "a usage of a definition it does not hold";
    // The name claims 50 bytes and one is there.
    QTest::newRow("name-past-end") << s + u32(1) + u32(0) + u32(7) + u32(50) + "A"
                                   << "cut short";
    // Two counts of zero make a complete, empty structure, so the extra byte alone is the reason
    // for the refusal.
    QTest::newRow("bytes-after-end") << s + u32(0) + u32(0) + "x"
                                     << "bytes after its end";
    QTest::newRow("unknown-kind") << QByteArray("TRXSTEP1Q") << "an answer of no known kind";
    // All 5000 bytes are present, so the answer is refused for the length of its reason and not
    // for being cut short.
    QTest::newRow("reason-too-long") << QByteArray("TRXSTEP1R") + u32(5000) + QByteArray(5000, 'a')
                                     << "a reason longer than 1024 bytes";
}

void TestStepReader::answerRead()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);

    ProductStructure s;
    QString refusal;
    QCOMPARE(step::readAnswer(answer, s, &refusal), error);
    // A refused answer leaves nothing behind, not even the definitions that were read before the
    // error was met.
    QVERIFY(s.definitions.empty() && s.usages.empty() && refusal.isEmpty());
}

void TestStepReader::everyCutOfAnAnswerRefused()
{
    // A structure's answer reads back whole; every shorter piece of it is refused.
    ProductStructure s;
    // The names hold characters that take more than one byte, so a length counted in characters
    // would not match the bytes, and some of the cuts below fall inside a character.
    s.definitions = {{u"Gruppe Groß"_qs, 12}, {u"軸受 😀"_qs, 22}};
    // The same two definitions are joined twice, once with a name and once without, so an empty
    // name has to survive the way there and back as well.
    s.usages = {{0, 1, u"Lager-1"_qs, 40}, {0, 1, QString(), 41}};
    const QByteArray answer = step::structureAnswer(s);
    ProductStructure back;
    QString refusal;
    QCOMPARE(step::readAnswer(answer, back, &refusal), QString());
    QCOMPARE(back.definitions.size(), std::size_t(2));
    QCOMPARE(back.definitions[1].productName, u"軸受 😀"_qs);
    QCOMPARE(back.definitions[1].entity, 22);
    QCOMPARE(back.usages.size(), std::size_t(2));
    QCOMPARE(back.usages[0].instanceName, u"Lager-1"_qs);
    QCOMPARE(back.usages[1].entity, 41);
    // The cuts run from the empty answer to the one that lacks only its last byte. On the first
    // pass back still holds the structure read above, so that pass also shows that a refusal
    // clears it.
    for (qsizetype n = 0; n < answer.size(); ++n) {
        const QString error = step::readAnswer(answer.left(n), back, &refusal);
        QVERIFY2(!error.isEmpty(), qPrintable(QString::number(n)));
        QVERIFY(back.definitions.empty());
    }
}

void TestStepReader::sharedCrashingInputsRefused()
{
    // The folder lies outside the source tree and may be absent; the test is then skipped and does
    // not fail.
    const QString hostile = QStringLiteral(TRALVEX_SOURCE_DIR "/../shared/data/step-hostile");
    if (!QFileInfo(hostile).isDir())
        QSKIP(qPrintable(QStringLiteral("The shared hostile STEP files are not here (%1): "
                                        "skipped.")
                             .arg(hostile)));
    QStringList files;
    for (const QString &f : QDir(hostile).entryList({QStringLiteral("*.stp")}, QDir::Files))
        files << hostile + u'/' + f;
    const QString crashes = hostile + QStringLiteral("/fuzz-crashes");
    // These files are taken whatever their extension, which works because loadStepDocument is
    // called directly and not through the loader that looks at it.
    for (const QString &f : QDir(crashes).entryList(QDir::Files))
        files << crashes + u'/' + f;
    // Guards against a folder that is there but nearly empty, where the loop below would prove
    // little.
    QVERIFY(files.size() >= 20);
    // Matches digits after 0x, or a bare run of at least eight lowercase hex digits. Eight decimal
    // digits in a row match too, so an error with such a number would fail the test.
    static const QRegularExpression address(QStringLiteral(R"(0x[0-9a-fA-F]+|[0-9a-f]{8,})"));
    int stopped = 0;
    for (const QString &file : files) {
        Document doc;
        const QString error = step::loadStepDocument(file, doc);
        // Each is read or refused with its reason; none takes this process with it.
        QVERIFY2(error.isEmpty() || error.startsWith(file + QStringLiteral(": ")),
                 qPrintable(error));
        // The path is cut off first, because a file's own name may contain a run of hex digits.
        QVERIFY2(!error.mid(file.size()).contains(address), qPrintable(error));
        stopped += error.contains(u"the STEP reader stopped");
    }
    // Most of the checks above would also pass if every file were read without trouble; this one
    // requires that the stopping of the reader was really exercised.
    QVERIFY(stopped >= 20);
}

// Provides a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestStepReader)
#include "tst_stepreader.moc"
