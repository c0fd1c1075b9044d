// STEP assemblies in the real tralvex-sim on a private bus, through the BOM window: golden bills
// for the AS1 assembly, per-depth component counts of every shared STEP file checked against the
// file's own assembly usages, decoded names, refused files and Save.
#include "bomform.h"
#include "bomwindow.h"
#include "hostconnection.h"
#include "e2e_support.h"
#include "hostilestep.h"
#include "hostobjects.h"
#include "testbus.h"
#include "testing/recordingboxes.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace bom;
using e2e::readFile;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

const QString SharedStepDir = QStringLiteral(TRALVEX_SOURCE_DIR "/../shared/data/step");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool matchesGolden(const QByteArray &actual, const QString &name)
{
    return e2e::matchesGolden(actual, QStringLiteral(STEP_GOLDEN_DIR), name);
}

// The number of components at each depth, counted straight from the file's text: its
// PRODUCT_DEFINITION entities and, for each NEXT_ASSEMBLY_USAGE_OCCURRENCE, the first two entity
// references (the assembly and the definition it uses). Depth 0 is the root; with several top
// products the root has no name and they stand at depth 1.
struct FileCounts
{
    std::map<int, long long> perDepth;
    int tops = 0;
};

FileCounts countFromText(const QByteArray &text)
{
    // Statements end at ';' outside quoted strings; comments are dropped.
    QList<QByteArray> statements;
    QByteArray current;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString && c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const qsizetype end = text.indexOf("*/", i + 2);
            i = end < 0 ? text.size() : end + 1;
            continue;
        }
        if (c == '\'')
            inString = !inString;
        if (c == ';' && !inString) {
            statements << current;
            current.clear();
        } else {
            current += c;
        }
    }
    static const QRegularExpression entity(
        QStringLiteral(R"(^\s*#(\d+)\s*=\s*([A-Z_0-9]+)\s*\((.*)\)\s*$)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression reference(QStringLiteral(R"(#(\d+))"));
    QList<int> definitions;
    QList<std::pair<int, int>> usages; // (assembly, used)
    for (const QByteArray &s : statements) {
        const auto m = entity.match(QString::fromLatin1(s));
        if (!m.hasMatch())
            continue;
        if (m.captured(2) == u"PRODUCT_DEFINITION") {
            definitions << m.captured(1).toInt();
        } else if (m.captured(2) == u"NEXT_ASSEMBLY_USAGE_OCCURRENCE") {
            // References outside strings: strip the strings first.
            QString params = m.captured(3);
            params.remove(QRegularExpression(QStringLiteral("'[^']*'")));
            auto it = reference.globalMatch(params);
            const int assembly = it.next().captured(1).toInt();
            const int used = it.next().captured(1).toInt();
            usages << std::pair{assembly, used};
        }
    }
    QSet<int> usedSomewhere;
    for (const auto &[a, u] : usages)
        usedSomewhere.insert(u);
    FileCounts out;
    QHash<int, long long> level; // definition -> how many components stand for it at this depth
    for (int d : definitions)
        if (!usedSomewhere.contains(d))
            level[d] = 1;
    out.tops = int(level.size());
    int depth = out.tops > 1 ? 1 : 0;
    if (out.tops > 1)
        out.perDepth[0] = 1;
    while (!level.isEmpty()) {
        long long n = 0;
        for (long long c : std::as_const(level))
            n += c;
        out.perDepth[depth++] = n;
        QHash<int, long long> next;
        for (const auto &[a, u] : usages)
            if (level.contains(a))
                next[u] += level[a];
        level = next;
    }
    return out;
}

// The depth of each line of a bill in the indented form (the three header lines skipped).
std::map<int, long long> countFromBill(const QString &bill)
{
    std::map<int, long long> out;
    static const QRegularExpression line(QStringLiteral(R"(^[ -](\d+) +\S)"));
    const QStringList lines = bill.split(QStringLiteral("\r\n"));
    for (qsizetype i = 3; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const auto m = line.match(lines[i]);
        if (m.hasMatch())
            ++out[m.captured(1).toInt()];
        else
            ++out[-1]; // a line of no known form
    }
    return out;
}

} // namespace

class TestStepE2E : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void as1Bill_data();
    void as1Bill();
    void depthCountsAgreeWithFile_data();
    void depthCountsAgreeWithFile();
    void decodedNames();
    void partIsRefusedByBom();
    void saveAnswersFalseAndLeavesFile();
    void brokenFilesRefusedHostKeepsRunning();
    void crashingFilesRefusedDocumentsKept();

  private:
    void scan(int option, bool fullNames)
    {
        m_form->findChild<QCheckBox *>(QStringLiteral("useFullComponentName"))
            ->setChecked(fullNames);
        e2e::scanWith(m_form.get(), option);
    }
    // Opens a file in the host and makes it the active document.
    bool openInHost(const QString &path)
    {
        const QString why = m_bus.open(path);
        if (!why.isEmpty())
            qWarning("%s", qPrintable(why));
        return why.isEmpty();
    }

    e2e::TestBus m_bus;
    QTemporaryDir m_dir;
    QString m_cwd;
    RecordingBoxes m_boxes;
    std::unique_ptr<BOMForm> m_form;
};

void TestStepE2E::initTestCase()
{
    if (!QFileInfo(SharedStepDir).isDir())
        QSKIP(qPrintable(QStringLiteral("The shared STEP files are not here (%1): skipped.")
                             .arg(SharedStepDir)));
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
    m_cwd = QDir::currentPath();
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    QVERIFY2(m_bus.startHost({SharedStepDir + QStringLiteral("/as1-oc-214.stp")}),
             qPrintable(m_bus.error()));
}

void TestStepE2E::init()
{
    m_boxes = RecordingBoxes();
    m_form = std::make_unique<BOMForm>(host::connectToHost(), &m_boxes);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestStepE2E::cleanup()
{
    m_form.reset();
    e2e::removeBomFiles();
}

void TestStepE2E::cleanupTestCase()
{
    // The host read every file above: a sanitizer build must find nothing in it.
    QVERIFY2(m_bus.stopClean(), qPrintable(m_bus.diagnostics()));
}

void TestStepE2E::as1Bill_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("fullNames");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("golden");

    QTest::newRow("indented") << 0 << false << "bom.txt"
                              << "as1_bom_short.txt";
    QTest::newRow("indented-full-names") << 0 << true << "bom.txt"
                                         << "as1_bom_full.txt";
    QTest::newRow("csv") << 1 << false << "csv.txt"
                         << "as1_csv_short.txt";
    QTest::newRow("csv-full-names") << 1 << true << "csv.txt"
                                    << "as1_csv_full.txt";
}

void TestStepE2E::as1Bill()
{
    QFETCH(int, option);
    QFETCH(bool, fullNames);
    QFETCH(QString, file);
    QFETCH(QString, golden);

    QVERIFY(m_bus.activate(QStringLiteral("as1-oc-214.stp")));
    scan(option, fullNames);
    QCOMPARE(m_boxes.boxes,
             QList<ShownBox>({{m_cwd + u'/' + file + " Output Complete", "BOM", 0}}));
    QVERIFY(matchesGolden(readFile(file), golden));
}

void TestStepE2E::depthCountsAgreeWithFile_data()
{
    QTest::addColumn<QString>("path");
    const QStringList files = QDir(SharedStepDir)
                                  .entryList({QStringLiteral("*.stp"), QStringLiteral("*.step"),
                                              QStringLiteral("*.STP"), QStringLiteral("*.STEP")},
                                             QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << SharedStepDir + u'/' + f;
}

void TestStepE2E::depthCountsAgreeWithFile()
{
    QFETCH(QString, path);
    const FileCounts expected = countFromText(readFile(path));
    QVERIFY(openInHost(path));
    scan(2, true);
    QCOMPARE(m_boxes.boxes.size(), 1);
    if (expected.perDepth.size() < 2) {
        // No assembly usage: the file opened as a part.
        QCOMPARE(m_boxes.boxes[0].text, QStringLiteral("This program only works with assemblies."));
        return;
    }
    QCOMPARE(m_boxes.boxes[0].text, QStringLiteral("Screen Output Complete"));
    std::map<int, long long> want = expected.perDepth;
    if (expected.tops > 1)
        want.erase(0); // the root without a name has no line
    QCOMPARE(countFromBill(m_form->state().output.ScreenText), want);
}

void TestStepE2E::decodedNames()
{
    // Names written with the \X\, \X2\, \X4\ and \S\ escapes reach the tool as Unicode.
    QVERIFY(openInHost(QStringLiteral(TRALVEX_SOURCE_DIR "/sim/step/tests/data/names.stp")));
    scan(2, true);
    const QString expected =
        QStringList{
            u"ASSEMBLY NAME: names"_qs,
            u""_qs,
            u"Level"_qs,
            u" 0    Gruppe Groß"_qs,
            u" 1         Räder-1"_qs,
            u" 2              Räder-1/軸受 😀-1"_qs,
            u" 2              Räder-1/Welle 5° d'or-1"_qs,
            u" 2              Räder-1/軸受 😀-2"_qs,
            u" 1         Antrieb №1"_qs,
            u" 1         Räder-2"_qs,
            u" 2              Räder-2/軸受 😀-1"_qs,
            u" 2              Räder-2/Welle 5° d'or-1"_qs,
            u" 2              Räder-2/軸受 😀-2"_qs,
            u""_qs,
        }
            .join(QStringLiteral("\r\n"));
    QCOMPARE(m_form->state().output.ScreenText, expected);
}

void TestStepE2E::partIsRefusedByBom()
{
    QVERIFY(openInHost(SharedStepDir + QStringLiteral("/io1-ug-214.stp")));
    scan(2, false);
    QCOMPARE(m_boxes.boxes,
             QList<ShownBox>({{"This program only works with assemblies.", "BOM", 48}}));
}

void TestStepE2E::saveAnswersFalseAndLeavesFile()
{
    // A copy, so that a faulty save could not harm the shared file.
    const QString copy = m_dir.filePath(QStringLiteral("AS1 Copy.STEP"));
    QVERIFY(QFile::copy(SharedStepDir + QStringLiteral("/as1-oc-214.stp"), copy));
    const QByteArray before = readFile(copy);
    const QDateTime modified = QFileInfo(copy).lastModified();

    const auto transport = host::connectToHost();
    const auto app = host::createHostApplication(transport);
    QVERIFY(app.ok());
    const auto doc = app->OpenDoc(copy, host::DocAssembly);
    QVERIFY(doc.ok());
    QVERIFY(!doc->isEmpty());
    const auto saved = transport->invoke(host::callOf(doc->handle(), host::Member::DocumentSave));
    QVERIFY(saved.ok());
    QCOMPARE(*saved, host::Value(false));
    // The control interface's save gives the reason.
    QCOMPARE(m_bus.save(QStringLiteral("AS1 Copy.STEP")),
             QFileInfo(copy).canonicalFilePath() +
                 QStringLiteral(": not saved; the host does not write files of this kind"));
    QCOMPARE(readFile(copy), before);
    QCOMPARE(QFileInfo(copy).lastModified(), modified);
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"AS1 Copy.STEP"});
}

void TestStepE2E::brokenFilesRefusedHostKeepsRunning()
{
    const QByteArray whole = readFile(SharedStepDir + QStringLiteral("/as1-oc-214.stp"));
    const QString cut = m_dir.filePath(QStringLiteral("cut.stp"));
    const QString notStep = m_dir.filePath(QStringLiteral("notes.step"));
    {
        QFile f(cut);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(whole.left(whole.size() / 3));
        QFile g(notStep);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("just some notes\n");
    }
    const QString cycle = QStringLiteral(TRALVEX_SOURCE_DIR "/sim/step/tests/data/cycle.stp");

    // The control interface gives the error, naming the file and the reason.
    QCOMPARE(m_bus.open(cut),
             QFileInfo(cut).canonicalFilePath() +
                 QStringLiteral(": the STEP file is cut short (no END-ISO-10303-21; at its end)"));
    QVERIFY(
        m_bus.open(notStep).endsWith(u": not a STEP file (it does not begin with ISO-10303-21;)"));
    QVERIFY(m_bus.open(cycle).contains(u"the product structure has a cycle"));

    // OpenDoc answers the empty handle; the host keeps serving.
    const auto app = host::createHostApplication(host::connectToHost());
    QVERIFY(app.ok());
    for (const QString &path : {cut, notStep, cycle}) {
        const auto doc = app->OpenDoc(path, host::DocAssembly);
        QVERIFY(doc.ok());
        QVERIFY2(doc->isEmpty(), qPrintable(path));
    }
    const QStringList open = m_bus.documents();
    QVERIFY(!open.isEmpty());
    for (const QString &line : open)
        QVERIFY2(!line.contains(u"cut.stp") && !line.contains(u"notes.step") &&
                     !line.contains(u"cycle.stp"),
                 qPrintable(line));
}

void TestStepE2E::crashingFilesRefusedDocumentsKept()
{
    // Files that crash the STEP library or run its parser out of stack: each is refused with the
    // reason, and the host goes on serving the documents it holds.
    const QString crash = m_dir.filePath(QStringLiteral("crash.stp"));
    const QString deep = m_dir.filePath(QStringLiteral("deep.stp"));
    QVERIFY(writeFile(crash, hostilestep::nullDereference()));
    QVERIFY(writeFile(deep, hostilestep::nestedLists(1'000'000)));
    const QStringList before = m_bus.documents();
    for (const QString &path : {crash, deep}) {
        const QString why = m_bus.open(path);
        QVERIFY2(why.startsWith(QFileInfo(path).canonicalFilePath() +
                                QStringLiteral(": the STEP reader stopped: ")),
                 qPrintable(why));
    }
    const auto app = host::createHostApplication(host::connectToHost());
    QVERIFY(app.ok());
    const auto doc = app->OpenDoc(crash, host::DocAssembly);
    QVERIFY(doc.ok());
    QVERIFY(doc->isEmpty());
    QCOMPARE(m_bus.documents(), before);

    QVERIFY(m_bus.activate(QStringLiteral("as1-oc-214.stp")));
    scan(0, false);
    QCOMPARE(m_boxes.boxes,
             QList<ShownBox>({{m_cwd + QStringLiteral("/bom.txt Output Complete"), "BOM", 0}}));
    QVERIFY(
        matchesGolden(readFile(QStringLiteral("bom.txt")), QStringLiteral("as1_bom_short.txt")));
}

QTEST_MAIN(TestStepE2E)
#include "tst_step_e2e.moc"
