// The four tools against the tests' minimal host, which serves the published members alone under
// object paths of its own: each command leaves the same journal, files and host state as it does
// against tralvex-sim, and a member the host lacks is named in what the user reads.
#include "bomform.h"
#include "bomwindow.h"
#include "e2e_support.h"
#include "hostconnection.h"
#include "parametric.h"
#include "roughnesssymbol.h"
#include "tacivoform.h"
#include "testbus.h"
#include "testing/recordingboxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using e2e::readFile;
using Host = e2e::TestBus::Host;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

// Apart from memberMissing, each test runs one tool twice, first on the minimal host and then on
// tralvex-sim, fills an Outcome from each run and ends in compareOutcomes. A run sets up a new
// bus, drives the tool's real window with typed text and mouse clicks, and reads journal, boxes
// and documents before it stops the bus. The Parametric run has to do that reading from inside its
// transport, because its host ends during the click. memberMissing uses the minimal host alone,
// with one member taken out, and checks the box the user gets. The runs share m_bus and m_boxes,
// so they can only go one after the other.
const QString Assembly = QStringLiteral("Gearbox.TRXASM");
const QString Part = QStringLiteral("Bracket.TRXMOD");
const QString Drawing = QStringLiteral("Bracket.TRXDRW");
// Relative, because runParametric appends it both to the source samples folder and to the samples
// folder on the bus's own drive.
const QString BlockPath = QStringLiteral("visualbasic/parametric/Parametric.TRXMOD");

// What one command left behind on one host.
struct Outcome
{
    // Raw object paths differ between the hosts, so the journal goes through namedByFirstCall
    // before it is stored here.
    QStringList journal; // objects named by kind and first call
    QList<ShownBox> boxes;
    QStringList holds;  // each document with its features and entities, then the messages
    // Tacivo's run puts the feature list after each click here. Velmora's leaves it empty, so for
    // that tool this field compares nothing.
    QByteArray written; // the file the command wrote, or the preview text
};

// Everything the host holds, with the test's own folder put as <root>.
QStringList holdings(e2e::TestBus &bus)
{
    QStringList out;
    // Taken by value because the replace below edits the string in place.
    for (QString document : bus.documents()) {
        // An entry is a two-character mark, the title, a tab and the rest: "*
        // Bracket.TRXMOD\tpart\t..." gives "Bracket.TRXMOD", the key for the two queries below.
        const QString title = document.mid(2).section(u'\t', 0, 0);
        // Each run has a TestBus of its own, so the drive folder in the paths can differ from run
        // to run and would spoil the comparison.
        out << document.replace(bus.driveRoot(), QStringLiteral("<root>"));
        out += bus.features(title);
        out += bus.entities(title);
    }
    out += bus.messages();
    return out;
}

// Passes every call on, and runs a function once before the first call of one member.
class BeforeMember : public host::Transport
{
  public:
    // The function is kept until the member is called, so whatever it captures by reference must
    // live at least that long.
    BeforeMember(std::shared_ptr<host::Transport> inner, host::Member member,
                 std::function<void()> before)
        : m_inner(std::move(inner)), m_member(member), m_before(std::move(before))
    {
    }
    host::HostResult<host::Handle> createObject(const QString &className) override
    {
        return m_inner->createObject(className);
    }
    // The check comes before the call is passed on, so the function still sees the host as it was
    // without this call.
    host::HostResult<host::Value> invoke(const host::Call &call) override
    {
        seen(call);
        return m_inner->invoke(call);
    }
    // The whole batch is looked through before it is sent. If the member stands last in it, the
    // function still runs ahead of the first call, when none of the batch has taken effect.
    std::vector<host::HostResult<host::Value>> invokeAll(std::span<const host::Call> calls) override
    {
        for (const host::Call &c : calls)
            seen(c);
        return m_inner->invokeAll(calls);
    }
    void setWhileWaiting(WhileWaiting whileWaiting) override
    {
        m_inner->setWhileWaiting(std::move(whileWaiting));
    }

  private:
    void seen(const host::Call &call)
    {
        // The exchange empties m_before before the old function runs, so a later call of the
        // member, or one made from within the function, finds nothing left to run.
        if (call.member == m_member && m_before)
            std::exchange(m_before, {})();
    }
    std::shared_ptr<host::Transport> m_inner;
    host::Member m_member;
    std::function<void()> m_before;
};

// Compares what the command left on the minimal host with what it left on tralvex-sim.
void compareOutcomes(const Outcome &minimal, const Outcome &sim)
{
    // QCOMPARE returns from this function at the first difference, so a differing journal hides
    // the fields after it. It does not stop the caller, which is why the tests call this last.
    QCOMPARE(minimal.journal, sim.journal);
    QCOMPARE(minimal.boxes, sim.boxes);
    QCOMPARE(minimal.holds, sim.holds);
    QCOMPARE(minimal.written, sim.written);
}

} // namespace

// The run methods return void and fill an Outcome by reference, because QVERIFY and QCOMPARE
// return without a value. Such a return leaves only the innermost method, so callers ask
// QTest::currentTestFailed() before they rely on a result.
class TestMinimalHostE2E : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();

    void bomForms_data();
    void bomForms();
    void bomWideAssembly();
    void tacivoActions();
    void velmoraSymbols();
    void parametricUpdate();
    void memberMissing_data();
    void memberMissing();

  private:
    // A fresh bus and host of that kind with these documents open, the last one active.
    void startHost(Host host, const QStringList &documents, const QStringList &options = {});
    void finish(Outcome &out);
    // Waits for the window to be exposed, so that the clicks that follow go to a window that is
    // really shown. A failure here returns to the run, which goes on.
    void showWindow(QWidget *window)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void runBom(Host host, int option, Outcome &out,
                const QStringList &documents = {Part, Assembly});
    void runTacivo(Host host, Outcome &out);
    void runVelmora(Host host, Outcome &out);
    void runParametric(Host host, Outcome &out);

    QTemporaryDir m_dir;
    // bomForms_data builds its rows from this. That works because Qt Test runs initTestCase before
    // it asks for the data of a test.
    QString m_cwd;
    // Null between runs; finish and runParametric reset it once their bus has stopped.
    std::unique_ptr<e2e::TestBus> m_bus;
    // The windows get the address of this member, so startHost assigns a new value to it and never
    // replaces the object.
    RecordingBoxes m_boxes;
};

void TestMinimalHostE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // Read back instead of taken from m_dir, since the system may report the folder with links
    // resolved, and the expected box texts need the path as the running program sees it.
    m_cwd = QDir::currentPath();
}

void TestMinimalHostE2E::cleanup()
{
    // Set only when a run broke off before its own stop, or after memberMissing, which leaves the
    // stop to this method.
    if (m_bus)
        QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
    m_bus.reset();
    e2e::removeBomFiles();
}

void TestMinimalHostE2E::startHost(Host host, const QStringList &documents,
                                   const QStringList &options)
{
    m_bus = std::make_unique<e2e::TestBus>();
    // Has to be set before the host is started below. The comparing runs pass no options.
    m_bus->minimalHostOptions = options;
    // Activation is off, so no call can start a host by itself; the one host of the run is the one
    // started below with its documents.
    QVERIFY2(m_bus->start({.activation = false, .host = host}), qPrintable(m_bus->error()));
    QStringList files;
    // A bare name stands for a sample. An absolute path, such as the Wide.TRXASM that
    // bomWideAssembly writes, is opened as given.
    for (const QString &d : documents)
        files << (QDir::isAbsolutePath(d) ? d : e2e::TestBus::sample(d));
    QVERIFY2(m_bus->startHost(files), qPrintable(m_bus->error()));
    // Without this the second run's record would still begin with the boxes of the first, and the
    // comparison would fail.
    m_boxes = RecordingBoxes();
}

// Features and entities are asked of the running host, so all reading comes before stopClean. The
// reset then keeps cleanup from stopping the same bus again.
void TestMinimalHostE2E::finish(Outcome &out)
{
    out.journal = e2e::namedByFirstCall(m_bus->journal());
    out.boxes = m_boxes.boxes;
    out.holds = holdings(*m_bus);
    QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
    m_bus.reset();
}

// --- BOM

void TestMinimalHostE2E::runBom(Host host, int option, Outcome &out, const QStringList &documents)
{
    startHost(host, documents);
    // Also true when the earlier run of the same test failed: this run then ends here and leaves
    // its bus to cleanup.
    if (QTest::currentTestFailed())
        return;
    bom::BOMForm form(host::connectToHost(), &m_boxes);
    showWindow(&form);
    e2e::scanWith(&form, option);
    // Option 0 writes bom.txt and 1 writes csv.txt, both into the current folder, while 2 writes
    // no file and its text is taken from the form's state. Latin-1 turns that text into bytes that
    // can be held against the same golden file.
    out.written = option == 0   ? readFile(QStringLiteral("bom.txt"))
                  : option == 1 ? readFile(QStringLiteral("csv.txt"))
                                : form.state().output.ScreenText.toLatin1();
    // If the second run wrote nothing, it would otherwise read the first run's file and compare
    // equal.
    e2e::removeBomFiles();
    finish(out);
}

void TestMinimalHostE2E::bomForms_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("target"); // in the completion box
    QTest::addColumn<QString>("golden");
    QTest::newRow("indented-file")
        << 0 << m_cwd + QStringLiteral("/bom.txt") << "gearbox_bom_short.txt";
    QTest::newRow("csv") << 1 << m_cwd + QStringLiteral("/csv.txt") << "gearbox_csv_short.txt";
    // Shares its golden file with the indented row, so the preview has to match the written bill.
    QTest::newRow("preview") << 2 << QStringLiteral("Screen") << "gearbox_bom_short.txt";
}

void TestMinimalHostE2E::bomForms()
{
    QFETCH(int, option);
    QFETCH(QString, target);
    QFETCH(QString, golden);

    Outcome minimal, sim;
    runBom(Host::Minimal, option, minimal);
    runBom(Host::Sim, option, sim);
    if (QTest::currentTestFailed())
        return;
    // Not the same failure twice: the bill is whole on both.
    QCOMPARE(minimal.boxes, QList<ShownBox>({{target + " Output Complete", "BOM", 0}}));
    QVERIFY(e2e::matchesGolden(minimal.written, QStringLiteral(BOM_GOLDEN_DIR), golden));
    compareOutcomes(minimal, sim);
}

void TestMinimalHostE2E::bomWideAssembly()
{
    // More parts under one component than go in one message, and more calls than wait for
    // their answers at once on the bus: the same bill and journal on both hosts.
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    QByteArray json = "{\"type\": \"assembly\", \"root\": {\"name\": \"Wide\", \"children\": [";
    // Only p = 0 goes without the leading comma. The names run from Wide/Part-0 to Wide/Part-1499,
    // all different.
    for (int p = 0; p < 1500; ++p)
        json +=
            (p ? ", " : "") + QByteArray("{\"name\": \"Wide/Part-") + QByteArray::number(p) + "\"}";
    json += "]}}";
    const QString path = docs.filePath(QStringLiteral("Wide.TRXASM"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(json), json.size());
    // Closed here so that the buffered bytes are on disk before a host opens the path.
    file.close();

    Outcome minimal, sim;
    runBom(Host::Minimal, 1, minimal, {path});
    runBom(Host::Sim, 1, sim, {path});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(minimal.boxes,
             QList<ShownBox>({{m_cwd + QStringLiteral("/csv.txt Output Complete"), "BOM", 0}}));
    // One line for each part and one more, 1501 in all. A part missing on both hosts would pass
    // the comparison but not this count.
    QCOMPARE(minimal.written.count('\n'), 1 + 1500);
    compareOutcomes(minimal, sim);
}

// --- Tacivo

void TestMinimalHostE2E::runTacivo(Host host, Outcome &out)
{
    // The part comes last and so is the active document, the one whose features are read after
    // each click.
    startHost(host, {Assembly, Drawing, Part});
    if (QTest::currentTestFailed())
        return;
    tacivo::TacivoForm form(host::connectToHost(), &m_boxes);
    showWindow(&form);
    // The three actions one after the other, each from what the last one left.
    const std::pair<const char *, const char *> steps[] = {
        {"Suppress", "extrude"}, {"UnSuppress", "EXTRUDE"}, {"UnSuppressWDependents", "boss"}};
    // The first string of a pair is the button's object name. Searching "extrude" and then
    // "EXTRUDE" is expected to report two features each time, so letter case must not matter.
    for (const auto &[button, search] : steps) {
        form.findChild<QLineEdit *>(QStringLiteral("SuppressCondition"))
            ->setText(QString::fromLatin1(search));
        QTest::mouseClick(form.findChild<QPushButton *>(QString::fromLatin1(button)),
                          Qt::LeftButton);
        // Recorded after every click, because the second step undoes the first and the final state
        // alone would hide a difference between them.
        out.written += m_bus->features(Part).join(u'\n').toUtf8() + "\n\n";
    }
    finish(out);
}

void TestMinimalHostE2E::tacivoActions()
{
    Outcome minimal, sim;
    runTacivo(Host::Minimal, minimal);
    runTacivo(Host::Sim, sim);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(minimal.boxes, (QList<ShownBox>{{"Suppressed  2 feature(s)", "Complete", 0},
                                             {"Unsuppressed  2 feature(s)", "Complete", 0},
                                             {"Unsuppressed  1 feature(s)\nand their dependents",
                                              "Complete", 0}}));
    compareOutcomes(minimal, sim);
}

// --- Velmora

void TestMinimalHostE2E::runVelmora(Host host, Outcome &out)
{
    startHost(host, {Part, Drawing});
    if (QTest::currentTestFailed())
        return;
    // Selected once, before the window exists; the three clicks below all work from this one
    // selection.
    QVERIFY(m_bus->selectPoint(0.1, 0.2, 0.5));
    // Taken first so that the check below counts only what the clicks add, whatever the sample
    // already contains.
    const qsizetype before = m_bus->entities(Drawing).size();
    velmora::RoughnessSymbol window(host::connectToHost(), &m_boxes);
    showWindow(&window);
    window.findChild<QLineEdit *>(QStringLiteral("NValue"))->setText(QStringLiteral("6"));
    for (const char *picture : {"Picture1", "Picture2", "Picture3"})
        QTest::mouseClick(window.findChild<QWidget *>(QString::fromLatin1(picture)), Qt::LeftButton,
                          {}, QPoint(10, 10));
    // Three, three and four entities.
    QCOMPARE(m_bus->entities(Drawing).size(), before + 10);
    finish(out);
}

void TestMinimalHostE2E::velmoraSymbols()
{
    Outcome minimal, sim;
    runVelmora(Host::Minimal, minimal);
    runVelmora(Host::Sim, sim);
    if (QTest::currentTestFailed())
        return;
    // A symbol that is drawn shows no box. The same error box on both hosts would satisfy
    // compareOutcomes, so the empty list is checked by itself.
    QCOMPARE(minimal.boxes, QList<ShownBox>{});
    compareOutcomes(minimal, sim);
}

// --- Parametric

void TestMinimalHostE2E::runParametric(Host host, Outcome &out)
{
    // Started by the tool's first call, as on a desktop; it ends itself.
    m_bus = std::make_unique<e2e::TestBus>();
    QVERIFY2(m_bus->start({.activation = true, .host = host}), qPrintable(m_bus->error()));
    m_boxes = RecordingBoxes();
    const QString file =
        m_bus->driveRoot() + QStringLiteral("/drive_c/tralvex/samples/") + BlockPath;
    // The part must be in place before the click on OK brings up the host. QFile::copy carries
    // over the source's permissions, which may be read-only, and the update saves into this very
    // file, so write access is set afterwards.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QVERIFY(QFile::copy(e2e::TestBus::samplesSourceDir() + u'/' + BlockPath, file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));

    // The journal and what the host holds are read just before it is told to exit.
    auto transport = std::make_shared<BeforeMember>(
        host::connectToHost(), host::Member::ApplicationExitApp, [&] {
            // Runs inside the click, before the exit call is passed on, so that call is missing
            // from the journal of both hosts alike.
            out.journal = e2e::namedByFirstCall(m_bus->journal());
            out.holds = holdings(*m_bus);
        });
    parametric::Parametric window(transport, &m_boxes);
    showWindow(&window);
    // 0.30000000000000004 needs all its 17 digits to come back as the same double, and 1.5e1 must
    // be read as 15.
    const std::pair<const char *, const char *> entries[] = {
        {"XValue", "0.125"}, {"YValue", "0.30000000000000004"}, {"ZValue", "1.5e1"}};
    for (const auto &[name, text] : entries)
        window.findChild<QLineEdit *>(QString::fromLatin1(name))
            ->setText(QString::fromLatin1(text));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
    // The file is read only after the host has gone, when nothing can write to it any more. finish
    // is not used, since it would query a host that no longer runs.
    QVERIFY(m_bus->waitHostGone());
    out.boxes = m_boxes.boxes;
    out.written = readFile(file);
    QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
    m_bus.reset();
}

void TestMinimalHostE2E::parametricUpdate()
{
    Outcome minimal, sim;
    runParametric(Host::Minimal, minimal);
    runParametric(Host::Sim, sim);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(minimal.boxes,
             QList<ShownBox>({{QStringLiteral("Changes Complete"), "Parametric Block", 0}}));
    const QJsonObject saved = QJsonDocument::fromJson(minimal.written).object();
    QCOMPARE(saved.value(QStringLiteral("parameters")).toObject().value("ZValue@Base-Extrude"),
             QJsonValue(15.0));
    // An empty journal would mean that ApplicationExitApp was never called; two empty ones would
    // compare equal.
    QVERIFY(!minimal.journal.isEmpty());
    compareOutcomes(minimal, sim);
}

// --- a host that lacks a member

void TestMinimalHostE2E::memberMissing_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("without"); // Kind.Member
    // Left empty where the box's wording about the activity is not checked.
    QTest::addColumn<QString>("activity");

    // The first call after attaching: a host runs, it only lacks this.
    QTest::newRow("bom-active-doc") << "bom"
                                    << "Application.ActiveDoc"
                                    << "the bill of materials was being read";
    QTest::newRow("bom-children") << "bom"
                                  << "Component.GetChildren"
                                  << "the bill of materials was being read";
    QTest::newRow("tacivo-rebuild") << "tacivo"
                                    << "Document.EditRebuild"
                                    << "";
    QTest::newRow("velmora-circle") << "velmora"
                                    << "Document.CreateCircleVB"
                                    << "";
    // A property that is set, not called.
    QTest::newRow("parametric-system-value") << "parametric"
                                             << "Parameter.SystemValue"
                                             << "";
}

void TestMinimalHostE2E::memberMissing()
{
    QFETCH(QString, tool);
    QFETCH(QString, without);
    QFETCH(QString, activity);

    startHost(Host::Minimal, {Assembly, Part, Drawing}, {QStringLiteral("--without"), without});
    if (QTest::currentTestFailed())
        return;
    // Holds whichever window was made until the test returns, so it is destroyed before cleanup
    // stops the bus.
    std::unique_ptr<QWidget> window;
    if (tool == QLatin1String("bom")) {
        QVERIFY(m_bus->activate(Assembly));
        auto form = std::make_unique<bom::BOMForm>(host::connectToHost(), &m_boxes);
        showWindow(form.get());
        e2e::scanWith(form.get(), 0);
        window = std::move(form);
    } else if (tool == QLatin1String("tacivo")) {
        QVERIFY(m_bus->activate(Part));
        auto form = std::make_unique<tacivo::TacivoForm>(host::connectToHost(), &m_boxes);
        showWindow(form.get());
        form->findChild<QLineEdit *>(QStringLiteral("SuppressCondition"))
            ->setText(QStringLiteral("fillet"));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("Suppress")),
                          Qt::LeftButton);
        window = std::move(form);
    } else if (tool == QLatin1String("velmora")) {
        QVERIFY(m_bus->activate(Drawing));
        QVERIFY(m_bus->selectPoint(0.1, 0.2, 0));
        auto palette = std::make_unique<velmora::RoughnessSymbol>(host::connectToHost(), &m_boxes);
        showWindow(palette.get());
        QTest::mouseClick(palette->findChild<QWidget *>(QStringLiteral("Picture1")), Qt::LeftButton,
                          {}, QPoint(10, 10));
        window = std::move(palette);
    } else {
        // Parametric opens its own part by path, so no document is activated first, and its three
        // fields need numbers before OK.
        auto block = std::make_unique<parametric::Parametric>(host::connectToHost(), &m_boxes);
        showWindow(block.get());
        for (const char *name : {"XValue", "YValue", "ZValue"})
            block->findChild<QLineEdit *>(QString::fromLatin1(name))->setText(QStringLiteral("1"));
        QTest::mouseClick(block->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        window = std::move(block);
    }

    // The last box: the host refused this tool's request, and its details name the member.
    // (Tacivo reports its count before it asks for the rebuild.)
    const QString member = without.section(u'.', 1);
    QCOMPARE(m_boxes.boxes.size(), tool == QLatin1String("tacivo") ? 2 : 1);
    const ShownBox box = m_boxes.boxes.last();
    QVERIFY2(box.text.startsWith(QStringLiteral("Tralvex refused a request of this tool")),
             qPrintable(box.text));
    QVERIFY2(!box.text.contains(QStringLiteral("not running")), qPrintable(box.text));
    if (!activity.isEmpty())
        QVERIFY2(box.text.contains(QStringLiteral(" while ") + activity), qPrintable(box.text));
    QVERIFY2(box.details.contains(u'.' + member), qPrintable(box.details));
    // The host still runs: it was never taken for absent.
    QVERIFY(m_bus->hostPid() > 0);
}

QTEST_MAIN(TestMinimalHostE2E)
#include "tst_minimalhost_e2e.moc"
