// STEP product structure: names and nesting from small hand-written files, the files refused
// with their reason, the structures refused before they are built, and the loader hook.
#include "document.h"
#include "stepreader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sim;
using sim::step::ProductStructure;

class TestStepReader : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void structure_data();
    void structure();
    void refused_data();
    void refused();
    void expansionBeyondLimitRefused();
    void loaderPicksStepByExtension();

  private:
    QTemporaryDir m_dir;
};

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(TRALVEX_TEST_DATA_DIR "/data/") + QString::fromLatin1(name);
}

// The components depth first, "-" per level before each name.
QStringList outline(const Document &doc)
{
    QStringList out;
    if (doc.activeConfiguration < 0)
        return out;
    std::vector<std::pair<std::int32_t, int>> todo{
        {doc.configurations[std::size_t(doc.activeConfiguration)].root, 0}};
    while (!todo.empty()) {
        auto [c, depth] = todo.back();
        todo.pop_back();
        const Component &comp = doc.components[std::size_t(c)];
        out << QString(depth, QLatin1Char('-')) + comp.name;
        for (std::int32_t i = comp.childCount; i-- > 0;)
            todo.emplace_back(doc.childLinks[std::size_t(comp.firstChild + i)], depth + 1);
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestStepReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Files made from the fixtures: cut short, not STEP at all, empty.
    const QByteArray names = readFile(fixture("names.stp"));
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
    QTest::newRow("part") << fixture("part.stp") << int(DocType::Part) << QStringList{};
}

void TestStepReader::structure()
{
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(QStringList, tree);

    Document doc;
    QCOMPARE(step::loadStepDocument(file, doc), QString());
    QCOMPARE(int(doc.type), type);
    QCOMPARE(outline(doc), tree);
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
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("none.stp"))
                             << ": cannot be read (no such file)";
    QTest::newRow("folder") << m_dir.path() << ": cannot be read (it is a folder)";
}

void TestStepReader::refused()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);

    Document doc;
    doc.title = QStringLiteral("left over");
    QCOMPARE(step::loadStepDocument(file, doc), file + reason);
    QVERIFY(doc.components.empty());
    QVERIFY(doc.title.isEmpty());
}

void TestStepReader::expansionBeyondLimitRefused()
{
    // 40 definitions, each using the next twice: 80 usages that would expand to 2^40 components.
    ProductStructure s;
    for (int d = 0; d < 40; ++d)
        s.definitions.push_back({QStringLiteral("P%1").arg(d), 10 * d});
    for (int d = 0; d + 1 < 40; ++d)
        for (int twice = 0; twice < 2; ++twice)
            s.usages.push_back({d, d + 1, QString(), 1000 + 2 * d + twice});
    Document doc;
    QCOMPARE(step::buildDocument(s, QStringLiteral("deep.stp"), doc),
             QStringLiteral("deep.stp: the product structure expands to more than 10000000 "
                            "components"));
    QVERIFY(doc.components.empty());

    // Twenty levels expand to 2^20 - 1 components: built, each usage under each of its parents.
    s.definitions.resize(20);
    s.usages.resize(2 * 19);
    QCOMPARE(step::buildDocument(s, QStringLiteral("deep.stp"), doc), QString());
    QCOMPARE(doc.components.size(), std::size_t((1 << 20) - 1));
    QCOMPARE(doc.childLinks.size(), doc.components.size() - 1);
}

void TestStepReader::loaderPicksStepByExtension()
{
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
    QCOMPARE(doc.components.size(), std::size_t(6));

    // The host does not write STEP: saving is refused and the file stays as it was.
    QCOMPARE(saveDocument(doc),
             path + QStringLiteral(": not saved; the host does not write files of this kind"));
    QCOMPARE(readFile(path), bytes);
    QCOMPARE(QDir(m_dir.path()).entryList(QStringList{QStringLiteral("Two Tops*")}),
             QStringList{QStringLiteral("Two Tops.StEp")});

    // A refused file leaves no document behind, through the loader as directly.
    QCOMPARE(loadDocument(fixture("cycle.stp"), doc).contains(u"cycle"), true);
    QVERIFY(doc.title.isEmpty() && doc.filePath.isEmpty());
}

QTEST_GUILESS_MAIN(TestStepReader)
#include "tst_stepreader.moc"
