// The stand-in host's members through SimHost::invoke and the typed wrappers, on the samples.
#include "hostobjects.h"
#include "simhost.h"
#include "simtransport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sim;
using host::Call;
using host::CallKind;
using host::Handle;
using host::HostErrorCode;
using host::Value;

// Lets QTest columns and QFETCH carry these types in a QVariant; the macros must stand at global
// scope, before the first test uses them.
Q_DECLARE_METATYPE(host::Value)
Q_DECLARE_METATYPE(host::CallKind)
Q_DECLARE_METATYPE(host::HostErrorCode)

static const QString ParametricPath =
    QStringLiteral(R"(C:\tralvex\samples\visualbasic\parametric\Parametric.TRXMOD)");
static const QString BracketPath = QStringLiteral(R"(C:\tralvex\samples\Bracket.TRXMOD)");

// Two ways lead into the same host here: m_host->invoke() with an object path and a member name,
// and the typed wrappers, which go through SimTransport. Functions such as selectPoint() and
// close() act from the host's own side and do not count as client calls, as changesTold() shows. A
// new host numbers its objects from 1, which is why tests can name paths such as /Document/1.
class TestSimHost : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void pathMapping_data();
    void pathMapping();
    void installKeepsExistingFiles();
    void noDocument();
    void openActivateClose();
    void openRefusals();
    void parametricUpdate();
    void assemblyWalk();
    void suppression_data();
    void suppression();
    void selection();
    void entities();
    void errors_data();
    void errors();
    void journalOrder();
    void longTextsCapped();
    void pages_data();
    void pages();
    void handlesPast32Bits();
    void unsavedChanges();
    void changesTold();
    void lastCallPastAFullJournal();

  private:
    // A refusal is logged and comes back as Empty, which is also what a member without an answer
    // gives. Tests of refusals therefore use invoke() and look at the error.
    Value call(const Handle &h, const char *member, QList<Value> args = {},
               CallKind kind = CallKind::Method)
    {
        auto r = m_host->invoke(h.path(), member, std::move(args), kind);
        if (!r.ok()) {
            qWarning() << r.error().sentence;
            return host::Empty{};
        }
        return r.value();
    }
    // An answer of another kind, or a refusal, becomes an empty handle, which ends loops such as
    // the feature walk in suppression().
    Handle handle(const Handle &h, const char *member, QList<Value> args = {},
                  CallKind kind = CallKind::Method)
    {
        const Value v = call(h, member, std::move(args), kind);
        return std::holds_alternative<Handle>(v) ? std::get<Handle>(v) : Handle();
    }
    // The type code goes as a 16-bit integer; the row wrong-argument-kind shows that a 32-bit one
    // is refused. In a new host the part becomes /Document/1.
    Handle openBracket() { return handle(m_app, "OpenDoc", {BracketPath, std::int16_t(1)}); }

    // Declared in the order in which they build on each other: the host works on the drive, the
    // transport on the host. Members are destroyed in reverse, and cleanup() keeps to that same
    // reverse order.
    std::unique_ptr<QTemporaryDir> m_drive;
    std::unique_ptr<SimHost> m_host;
    std::shared_ptr<SimTransport> m_transport;
    const Handle m_app{QByteArrayLiteral("/Application")};
};

void TestSimHost::init()
{
    m_drive = std::make_unique<QTemporaryDir>();
    QVERIFY(m_drive->isValid());
    QCOMPARE(installSamples(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE), m_drive->path()),
             QString());
    m_host = std::make_unique<SimHost>(m_drive->path());
    m_transport = std::make_shared<SimTransport>(*m_host);
}

void TestSimHost::cleanup()
{
    m_transport.reset();
    m_host.reset();
    m_drive.reset();
}

void TestSimHost::pathMapping_data()
{
    QTest::addColumn<QString>("hostPath");
    QTest::addColumn<QString>("local");

    QTest::newRow("drive-path") << R"(C:\tralvex\samples\Bracket.TRXMOD)"
                                << "/r/drive_c/tralvex/samples/Bracket.TRXMOD";
    QTest::newRow("lower-case-letter") << R"(d:\Models\A.TRXASM)"
                                       << "/r/drive_d/Models/A.TRXASM";
    QTest::newRow("forward-slashes") << "C:/a/b.TRXMOD"
                                     << "/r/drive_c/a/b.TRXMOD";
    QTest::newRow("doubled-separators") << R"(C:\\a\.\b.TRXMOD)"
                                        << "/r/drive_c/a/b.TRXMOD";
    // The two steps up would go above the drive's root and are dropped there, so the result stays
    // under drive_c.
    QTest::newRow("dot-dot-stays-on-drive") << R"(C:\..\..\etc\passwd)"
                                            << "/r/drive_c/etc/passwd";
    QTest::newRow("drive-root") << R"(C:\)"
                                << "/r/drive_c";
    QTest::newRow("absolute-ordinary") << "/home/u/a.TRXASM"
                                       << "/home/u/a.TRXASM";
    QTest::newRow("relative-ordinary") << "models/a.TRXASM"
                                       << "models/a.TRXASM";
    // Without a drive letter the path is taken as an ordinary local one, where a backslash is a
    // character of the file name and must not become a separator.
    QTest::newRow("backslash-in-ordinary-kept") << R"(models\a.TRXASM)"
                                                << R"(models\a.TRXASM)";
}

void TestSimHost::pathMapping()
{
    QFETCH(QString, hostPath);
    QFETCH(QString, local);
    QCOMPARE(resolveHostPath(hostPath, QStringLiteral("/r")), local);
}

void TestSimHost::installKeepsExistingFiles()
{
    const QString bracket = m_drive->path() + "/drive_c/tralvex/samples/Bracket.TRXMOD";
    QVERIFY(QFileInfo::exists(m_drive->path() +
                              "/drive_c/tralvex/samples/visualbasic/parametric/Parametric.TRXMOD"));
    QFile f(bracket);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("mine");
    f.close();
    // A file that is already there is no error; it is passed over and the answer is still empty.
    QCOMPARE(installSamples(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE), m_drive->path()),
             QString());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("mine"));
    QVERIFY(!installSamples(m_drive->path() + "/missing", m_drive->path()).isEmpty());
}

void TestSimHost::noDocument()
{
    // Attaching works without a document: the call succeeds and doc is an empty wrapper, so
    // callers must test both.
    auto attached = host::AttachToHost(m_transport);
    QVERIFY(attached.ok());
    QVERIFY(attached->doc.isEmpty());
    QVERIFY(m_host->documents().isEmpty());
    QVERIFY(m_host->features(QString()).isEmpty());
    m_host->selectPoint(1, 2, 3); // nothing to select in: no effect, no crash
}

void TestSimHost::openActivateClose()
{
    host::HostApplication app(m_transport, m_app);
    auto part = app.OpenDoc(ParametricPath, host::DocPart);
    // A refused open is no failed call: ok() holds and the handle is empty, as openRefusals()
    // shows, so both are checked.
    QVERIFY(part.ok() && !part->isEmpty());
    QCOMPARE(*part->GetTitle(), QStringLiteral("Parametric.TRXMOD"));
    QCOMPARE(*part->GetType(), 1);
    QVERIFY(part->GetActiveConfiguration()->isEmpty()); // not an assembly
    QCOMPARE(app.ActiveDoc()->handle(), part->handle());

    QCOMPARE(m_host->open(R"(C:\tralvex\samples\Gearbox.TRXASM)"), QString());
    auto assembly = app.ActiveDoc();
    QVERIFY(assembly->handle() != part->handle());
    // Lines stand in the order of opening. Two characters at the front tell the active document
    // from the rest, then come title, kind and local path, divided by tabs.
    QCOMPARE(m_host->documents(),
             (QStringList{"  Parametric.TRXMOD\tpart\t" + m_drive->path() +
                              "/drive_c/tralvex/samples/visualbasic/parametric/Parametric.TRXMOD",
                          "* Gearbox.TRXASM\tassembly\t" + m_drive->path() +
                              "/drive_c/tralvex/samples/Gearbox.TRXASM"}));

    // Opening the file again yields the open document as it is, changes kept.
    auto x = part->Parameter("XValue@Sketch1");
    // The value is changed only in memory. Had the second OpenDoc read the file again, the 0.5
    // would be lost.
    QVERIFY(x->setSystemValue(0.5).ok());
    auto again = app.OpenDoc(ParametricPath, host::DocPart);
    QCOMPARE(again->handle(), part->handle());
    QCOMPARE(std::get<double>(call(x->handle(), "SystemValue", {}, CallKind::PropertyGet)), 0.5);

    auto activated = app.ActivateDoc("gearbox.trxasm"); // file names ignore letter case
    QCOMPARE(activated->handle(), assembly->handle());
    QVERIFY(app.ActivateDoc("Nothing.TRXMOD")->isEmpty());
    // Makes the part active again, so that closing it has to pass the active place to the
    // assembly.
    QVERIFY(m_host->activate("Parametric.TRXMOD"));
    QVERIFY(!m_host->activate("Nothing.TRXMOD"));

    // Closing makes the document's handles stale; the other document becomes active.
    QVERIFY(app.CloseDoc("Parametric.TRXMOD").ok());
    QCOMPARE(app.ActiveDoc()->handle(), assembly->handle());
    QVERIFY(!m_host->hasObject(part->handle().path().toStdString()));
    QVERIFY(m_host->hasObject(assembly->handle().path().toStdString()));
    // The wrapper still carries its old handle; the host no longer knows it and answers
    // StaleObject. The parameter x goes stale along with its document.
    auto stale = part->GetTitle();
    QVERIFY(!stale.ok());
    QCOMPARE(stale.error().code, HostErrorCode::StaleObject);
    QCOMPARE(x->setSystemValue(1).error().code, HostErrorCode::StaleObject);
    QVERIFY(app.CloseDoc("Parametric.TRXMOD").ok()); // closing what is not open does nothing

    // A document reopened gets new handles; the old ones stay stale.
    auto reopened = app.OpenDoc(ParametricPath, host::DocPart);
    // Numbers are not used again, so an old handle does not come to name the reopened document.
    QVERIFY(reopened->handle() != part->handle());
    QVERIFY(!m_host->hasObject(part->handle().path().toStdString()));
    // The reopened part's parameters are new objects too, and the host answers for them.
    const auto x2 = reopened->Parameter("XValue@Sketch1");
    QVERIFY(x2.ok() && !x2->isEmpty());
    QVERIFY(x2->handle() != x->handle());
    QVERIFY(x2->setSystemValue(2).ok());
    QVERIFY(app.ExitApp().ok());
    QVERIFY(m_host->exitRequested());
}

void TestSimHost::openRefusals()
{
    host::HostApplication app(m_transport, m_app);
    // Missing file, another type than asked, a bad type code, a malformed file: empty handles.
    QVERIFY(app.OpenDoc(R"(C:\tralvex\samples\Missing.TRXMOD)", host::DocPart)->isEmpty());
    QVERIFY(app.OpenDoc(R"(C:\tralvex\samples\Gearbox.TRXASM)", host::DocPart)->isEmpty());
    QVERIFY(app.OpenDoc(BracketPath, 7)->isEmpty());
    const QString broken = m_drive->path() + "/Broken.TRXMOD";
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"type\": \"part\",\n \"features\": [}");
    f.close();
    // OpenDoc says only that there is no document; the reason with its place comes from open().
    QVERIFY(app.OpenDoc(broken, host::DocPart)->isEmpty());
    QVERIFY(app.ActiveDoc()->isEmpty());
    QCOMPARE(m_host->open(broken), broken + ":2:15: unexpected character '}', expected a value");
    QVERIFY(m_host->open(m_drive->path()).contains("cannot be read"));
    QVERIFY(QFile::copy(broken, m_drive->path() + "/notes.txt"));
    // The text is as malformed as before, but the report is about the kind of file, so the name is
    // judged before the content is parsed.
    QVERIFY(m_host->open(m_drive->path() + "/notes.txt").contains("not a Tralvex document"));
    // Another file of the same name cannot be open at once: titles name documents.
    QVERIFY(QFile::copy(m_drive->path() + "/drive_c/tralvex/samples/Bracket.TRXMOD",
                        m_drive->path() + "/Bracket.TRXMOD"));
    QCOMPARE(m_host->open(BracketPath), QString());
    QVERIFY(m_host->open(m_drive->path() + "/Bracket.TRXMOD").contains("already open"));
    QCOMPARE(m_host->documents().size(), 1);
}

void TestSimHost::parametricUpdate()
{
    host::HostApplication app(m_transport, m_app);
    QVERIFY(!app.OpenDoc(ParametricPath, host::DocPart)->isEmpty());
    auto doc = app.ActivateDoc("Parametric.TRXMOD");
    QVERIFY(doc->Parameter("Nothing@Sketch1")->isEmpty());
    QVERIFY(doc->Parameter("XValue@Sketch1")->setSystemValue(0.25).ok());
    QVERIFY(doc->Parameter("YValue@Sketch1")->setSystemValue(-1).ok());
    QVERIFY(doc->Parameter("ZValue@Base-Extrude")->setSystemValue(0).ok());
    QVERIFY(doc->EditRebuild().ok());
    // One EditRebuild, one count: setting the three values rebuilds nothing by itself.
    QCOMPARE(m_host->rebuildCount("Parametric.TRXMOD"), 1);
    // Save answers with a bool, so a failed save is a successful call that says false; ok() alone
    // would not show it.
    QCOMPARE(std::get<bool>(call(doc->handle(), "Save")), true);
    // Needed before the reread: OpenDoc on an open document would give back the one in memory and
    // prove nothing about the file.
    QVERIFY(app.CloseDoc("Parametric.TRXMOD").ok());

    auto reread = app.OpenDoc(ParametricPath, host::DocPart);
    auto value = [&](const char *name) {
        return std::get<double>(
            call(reread->Parameter(name)->handle(), "SystemValue", {}, CallKind::PropertyGet));
    };
    QCOMPARE(value("XValue@Sketch1"), 0.25);
    QCOMPARE(value("YValue@Sketch1"), -1.0);
    QCOMPARE(value("ZValue@Base-Extrude"), 0.0);
    // The count belongs to the open document and is not stored, so it starts again at 0.
    QCOMPARE(m_host->rebuildCount("Parametric.TRXMOD"), 0);

    // A save that cannot replace the file answers false and leaves what stands there.
    const QString file =
        m_drive->path() + "/drive_c/tralvex/samples/visualbasic/parametric/Parametric.TRXMOD";
    QVERIFY(QFile::remove(file));
    // A folder that is not empty takes the file's place. Neither writing nor renaming a file can
    // replace it, whatever rights the test runs with, which a read-only file would not ensure.
    QVERIFY(QDir().mkpath(file + "/kept"));
    QCOMPARE(std::get<bool>(call(reread->handle(), "Save")), false);
    QVERIFY(QFileInfo(file + "/kept").isDir());
}

void TestSimHost::assemblyWalk()
{
    QCOMPARE(m_host->open(R"(C:\tralvex\samples\Gearbox.TRXASM)"), QString());
    auto attached = host::AttachToHost(m_transport);
    QCOMPARE(*attached->doc.GetType(), 2);
    auto root = attached->doc.GetActiveConfiguration()->GetRootComponent();
    QVERIFY(!root->isEmpty());
    QStringList lines;
    std::vector<std::pair<host::HostComponent, int>> todo{{*root, 0}};
    int deepest = 0;
    while (!todo.empty()) {
        // Copied out before pop_back(), which destroys the element; the loop then pushes onto the
        // same vector.
        auto [c, depth] = todo.back();
        todo.pop_back();
        auto both = c.nameThenChildren();
        QVERIFY(both.ok());
        lines << QString::number(depth) + " " + both->name;
        deepest = std::max(deepest, depth);
        // Pushed last to first, so the first child is on top and is visited next. This gives
        // parents before children and siblings in order: Housing-1, then InputShaftAssy-1, then
        // Shaft-1 inside it.
        for (auto it = both->children.rbegin(); it != both->children.rend(); ++it)
            todo.emplace_back(*it, depth + 1);
    }
    QCOMPARE(lines.first(), QStringLiteral("0 Gearbox"));
    QCOMPARE(lines.at(1), QStringLiteral("1 Gearbox/Housing-1"));
    QCOMPARE(lines.at(2), QStringLiteral("1 Gearbox/InputShaftAssy-1"));
    QCOMPARE(lines.at(3), QStringLiteral("2 Gearbox/InputShaftAssy-1/Shaft-1"));
    QVERIFY(lines.contains("3 Gearbox/InputShaftAssy-1/BearingAssy-1/InnerRace-1"));
    QCOMPARE(deepest, 3);
}

void TestSimHost::suppression_data()
{
    // Each step: "select NAME" (SelectByID with BODYFEATURE), "suppress", "unsuppress",
    // "unsuppress-dependents"; then the suppressed features of Bracket.TRXMOD.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("suppressed");

    // Mounting Hole1 is suppressed in the sample itself, so it stands in every row's list. The
    // lists follow the feature order of the part, not the order of the steps.
    const QStringList initially{"Mounting Hole1"};
    QTest::newRow("suppress-takes-dependents-transitively")
        << QStringList{"select Cut-Extrude1", "suppress"} << QStringList{"true", "true"}
        << QStringList{"Cut-Extrude1", "Chamfer1", "LPattern1", "Fillet3", "Mounting Hole1"};
    // The selection outlives the suppress step, so unsuppress acts on Cut-Extrude1 again; its
    // dependents Chamfer1, LPattern1 and Fillet3 stay suppressed.
    QTest::newRow("unsuppress-only-the-selected")
        << QStringList{"select Cut-Extrude1", "suppress", "unsuppress"}
        << QStringList{"true", "true", "true"}
        << QStringList{"Chamfer1", "LPattern1", "Fillet3", "Mounting Hole1"};
    // Suppressing Boss-Extrude1 also takes Cut-Extrude1, LPattern1 and Fillet3. The last step then
    // frees LPattern1 and its dependent Fillet3, so these two are missing from the list;
    // Cut-Extrude1, on which LPattern1 depends, stays suppressed.
    QTest::newRow("unsuppress-with-dependents")
        << QStringList{"select Boss-Extrude1", "suppress", "select LPattern1",
                       "unsuppress-dependents"}
        << QStringList{"true", "true", "true", "true"}
        << QStringList{"Boss-Extrude1", "Fillet1", "Sketch2",       "Cut-Extrude1",
                       "Chamfer1",      "Fillet2", "Mounting Hole1"};
    // Sketch2 is a feature of the part, as the row above shows, but it cannot be selected as a
    // BODYFEATURE. The selection fails, so suppress finds nothing and says false.
    QTest::newRow("profile-feature-is-not-a-body")
        << QStringList{"select Sketch2", "suppress"} << QStringList{"false", "false"} << initially;
    // The failed second selection drops Fillet1 as well, or the suppress would have answered true.
    QTest::newRow("unknown-name-clears-selection")
        << QStringList{"select Fillet1", "select Nothing", "suppress"}
        << QStringList{"true", "false", "false"} << initially;
    QTest::newRow("nothing-selected") << QStringList{"unsuppress", "unsuppress-dependents"}
                                      << QStringList{"false", "false"} << initially;
    QTest::newRow("already-suppressed") << QStringList{"select Mounting Hole1", "suppress"}
                                        << QStringList{"true", "true"} << initially;
}

void TestSimHost::suppression()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, suppressed);

    const Handle doc = openBracket();
    QStringList got;
    for (const QString &step : steps) {
        Value v;
        if (step.startsWith("select "))
            v = call(doc, "SelectByID",
                     {step.mid(7), QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0});
        else if (step == "suppress")
            v = call(doc, "EditSuppress");
        else if (step == "unsuppress")
            v = call(doc, "EditUnSuppress");
        else
            v = call(doc, "EditUnsuppressDependent");
        got << host::formatValue(v);
    }
    QCOMPARE(got, answers);

    // Walked as a tool walks it, FirstFeature then GetNextFeature until empty.
    QStringList names, state;
    for (Handle f = handle(doc, "FirstFeature"); !f.isEmpty(); f = handle(f, "GetNextFeature"))
        names << std::get<QString>(call(f, "Name"));
    QCOMPARE(names.size(), 10);
    // A line of features() ends with the word suppressed only for such features; its first column
    // is the name.
    for (const QString &line : m_host->features(QString()))
        if (line.endsWith("\tsuppressed"))
            state << line.section('\t', 0, 0);
    QCOMPARE(state, suppressed);
}

void TestSimHost::selection()
{
    QCOMPARE(m_host->open(R"(C:\tralvex\samples\Bracket.TRXDRW)"), QString());
    auto attached = host::AttachToHost(m_transport);
    auto sel = attached->doc.SelectionManager();
    QVERIFY(!sel->isEmpty());
    QCOMPARE(*sel->GetSelectedObjectCount(), 0);
    // Positions count from 1. One past the count gives an empty list in a call that succeeds, here
    // with nothing selected and below with position 2 of one.
    QVERIFY(sel->GetSelectionPointInSketchSpace(1)->isEmpty());
    m_host->selectPoint(0.1, 0.2, 0.3);
    QCOMPARE(*sel->GetSelectedObjectCount(), 1);
    QCOMPARE(*sel->GetSelectionPointInSketchSpace(1), (host::DoubleList{0.1, 0.2, 0.3}));
    QVERIFY(sel->GetSelectionPointInSketchSpace(2)->isEmpty());
    m_host->clearSelection();
    QCOMPARE(*sel->GetSelectedObjectCount(), 0);
    QVERIFY(sel->GetSelectionPointInSketchSpace(1)->isEmpty());
}

void TestSimHost::entities()
{
    const Handle doc = openBracket(); // a part holds sketch entities as well
    QCOMPARE(call(doc, "SetAddToDB", {true}), Value(host::Empty{}));
    // The end point is computed here, and 0.1 + 0.005 is not exactly the double nearest 0.105. The
    // list below prints 0.10500000000000001, the digits needed to read the same double back.
    QCOMPARE(call(doc, "CreateLineVB", {0.1, 0.2, 0.0, 0.1 + 0.005, 0.2 + 0.008, 0.0}),
             Value(true));
    QCOMPARE(call(doc, "CreateCircleVB", {0.0996, 0.2023, 0.0, 0.0015}), Value(true));
    QCOMPARE(call(doc, "CreateText", {QStringLiteral("N\"8"), 0.0965, 0.206, 0.0, 0.002, 0.0}),
             Value(true));
    QCOMPARE(
        m_host->entities("Bracket.TRXMOD"),
        (QStringList{"line 0.1 0.2 0 0.10500000000000001 0.20800000000000002 0",
                     "circle 0.0996 0.2023 0 0.0015", "text \"N\\\"8\" 0.0965 0.206 0 0.002 0"}));
    QVERIFY(m_host->entities("Nothing.TRXDRW").isEmpty());
    // Saved and read back, the entities and the add-to-database flag stay.
    QCOMPARE(call(doc, "Save"), Value(true));
    // Closed so that the next open reads the file and not the document in memory.
    QVERIFY(host::HostApplication(m_transport, m_app).CloseDoc("Bracket.TRXMOD").ok());
    openBracket();
    QCOMPARE(m_host->entities(QString()).size(), 3);
}

void TestSimHost::errors_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QList<Value>>("args");
    QTest::addColumn<host::CallKind>("kind");
    QTest::addColumn<host::HostErrorCode>("code");

    const QList<Value> none;
    // Three answers are told apart: UnknownMember when the object has no such member for this kind
    // of call, BadArguments when the arguments do not fit, StaleObject when the path names no
    // object.
    QTest::newRow("unknown-member") << QByteArray("/Document/1") << "Explode" << none
                                    << CallKind::Method << HostErrorCode::UnknownMember;
    QTest::newRow("member-of-another-kind") << QByteArray("/Application") << "GetTitle" << none
                                            << CallKind::Method << HostErrorCode::UnknownMember;
    // ActiveDoc exists, but a member is looked up together with the kind of call, so a property is
    // not found as a method; the row below shows the reverse.
    QTest::newRow("property-called-as-method") << QByteArray("/Application") << "ActiveDoc" << none
                                               << CallKind::Method << HostErrorCode::UnknownMember;
    QTest::newRow("method-read-as-property")
        << QByteArray("/Document/1") << "GetTitle" << none << CallKind::PropertyGet
        << HostErrorCode::UnknownMember;
    QTest::newRow("too-few-arguments")
        << QByteArray("/Document/1") << "SelectByID" << QList<Value>{QStringLiteral("a")}
        << CallKind::Method << HostErrorCode::BadArguments;
    QTest::newRow("wrong-argument-kind") << QByteArray("/Application") << "OpenDoc"
                                         << QList<Value>{QStringLiteral("a"), std::int32_t(1)}
                                         << CallKind::Method << HostErrorCode::BadArguments;
    QTest::newRow("arguments-to-no-argument-member")
        << QByteArray("/Document/1") << "EditRebuild" << QList<Value>{true} << CallKind::Method
        << HostErrorCode::BadArguments;
    // Unlike the rows on the wrong kind of call, setting a property that can only be read is
    // answered with BadArguments, even though the value is a handle, as the property's own is.
    QTest::newRow("read-only-property-set")
        << QByteArray("/Application") << "ActiveDoc" << QList<Value>{Value(Handle())}
        << CallKind::PropertySet << HostErrorCode::BadArguments;
    QTest::newRow("property-set-wrong-kind")
        << QByteArray("/Parameter/1") << "SystemValue" << QList<Value>{QStringLiteral("1")}
        << CallKind::PropertySet << HostErrorCode::BadArguments;
    QTest::newRow("no-such-document") << QByteArray("/Document/99") << "GetTitle" << none
                                      << CallKind::Method << HostErrorCode::StaleObject;
    QTest::newRow("component-of-no-document") << QByteArray("/Component/1") << "Name" << none
                                              << CallKind::Method << HostErrorCode::StaleObject;
    QTest::newRow("number-zero") << QByteArray("/Document/0") << "GetTitle" << none
                                 << CallKind::Method << HostErrorCode::StaleObject;
    // Read as a number this would be 1, the open document. It is refused, so an object has no
    // second spelling with zeros in front.
    QTest::newRow("leading-zero") << QByteArray("/Document/01") << "GetTitle" << none
                                  << CallKind::Method << HostErrorCode::StaleObject;
    QTest::newRow("not-a-number") << QByteArray("/Document/x") << "GetTitle" << none
                                  << CallKind::Method << HostErrorCode::StaleObject;
    // Too large for 64 bits; it must be refused and not wrapped to some smaller number that
    // exists.
    QTest::newRow("huge-number") << QByteArray("/Document/99999999999999999999") << "GetTitle"
                                 << none << CallKind::Method << HostErrorCode::StaleObject;
    QTest::newRow("unknown-kind") << QByteArray("/Sketch/1") << "Name" << none << CallKind::Method
                                  << HostErrorCode::StaleObject;
    QTest::newRow("empty-handle") << QByteArray("/") << "Name" << none << CallKind::Method
                                  << HostErrorCode::StaleObject;
    // ExitApp is a real member, so only the path can be at fault, and the exitRequested() check in
    // errors() shows that the call did not run.
    QTest::newRow("application-with-number") << QByteArray("/Application/1") << "ExitApp" << none
                                             << CallKind::Method << HostErrorCode::StaleObject;
}

void TestSimHost::errors()
{
    QFETCH(QByteArray, object);
    QFETCH(QString, member);
    QFETCH(QList<Value>, args);
    QFETCH(host::CallKind, kind);
    QFETCH(host::HostErrorCode, code);

    openBracket(); // Document#1, Parameter#1 exist
    auto r = m_host->invoke(object, member.toStdString(), args, kind);
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, code);
    QVERIFY(!r.error().sentence.isEmpty());
    QVERIFY(!m_host->exitRequested());
}

void TestSimHost::journalOrder()
{
    host::HostApplication app(m_transport, m_app);
    auto doc = app.OpenDoc(BracketPath, host::DocPart);
    QVERIFY(doc->SelectByID("Fillet1", "BODYFEATURE", 0, 0, 0).ok());
    QVERIFY(doc->Parameter("D1@Sketch1")->setSystemValue(0.05).ok());
    QVERIFY(app.SendMsgToUser("Select a Location first...").ok());
    // No such object, so the call is refused, yet it is journaled in its place. The result is not
    // looked at.
    m_host->invoke(QByteArray("/Nowhere/3"), "Odd", {1.5}, CallKind::Method);
    QVERIFY(doc->GetTitle().ok());
    QCOMPARE(m_host->journal(),
             (QStringList{R"(Application.OpenDoc("C:\\tralvex\\samples\\Bracket.TRXMOD", 1))",
                          R"(Document#1.SelectByID("Fillet1", "BODYFEATURE", 0, 0, 0))",
                          R"(Document#1.Parameter("D1@Sketch1"))", "Parameter#1.SystemValue = 0.05",
                          R"(Application.SendMsgToUser("Select a Location first..."))",
                          "Nowhere#3.Odd(1.5)", "Document#1.GetTitle()"}));
    QCOMPARE(m_host->messages(), QStringList{"Select a Location first..."});
}

void TestSimHost::longTextsCapped()
{
    // A client cannot grow the host without bound through texts: messages and journaled
    // arguments keep a capped head, marked, and the journal counts what it left out.
    const QString huge(SimHost::MessageTextLimit * 2, QLatin1Char('m'));
    // The text is twice the message limit, so one whole limit's worth is left out, the number
    // messages[2] must give.
    QVERIFY(m_host->invoke(m_app.path(), "SendMsgToUser", {huge}, CallKind::Method).ok());
    QVERIFY(
        m_host->invoke(m_app.path(), "SendMsgToUser", {QStringLiteral("short")}, CallKind::Method)
            .ok());
    const QStringList messages = m_host->messages();
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages[0], huge.left(SimHost::MessageTextLimit) + QChar(0x2026));
    QCOMPARE(messages[1], QStringLiteral("short"));
    QVERIFY2(messages[2].startsWith(QStringLiteral("(%1 characters of long messages are not kept")
                                        .arg(SimHost::MessageTextLimit)),
             qPrintable(messages[2]));

    const QStringList journal = m_host->journal();
    QCOMPARE(journal.size(), 3);
    // The journal cuts the text argument at its own limit and keeps the rest of the line, so quote
    // and bracket still close it.
    QCOMPARE(journal[0], QStringLiteral("Application.SendMsgToUser(\"%1\")")
                             .arg(huge.left(SimHost::JournalTextLimit) + QChar(0x2026)));
    QVERIFY2(journal[2].startsWith(QStringLiteral("(journal: %1 characters of long texts")
                                       .arg(huge.size() - SimHost::JournalTextLimit)),
             qPrintable(journal[2]));

    // A cut never splits a surrogate pair.
    QString pairs;
    // Each round adds three UTF-16 units, x and a surrogate pair, so the text is three times the
    // journal limit and is sure to be cut.
    for (int i = 0; i < SimHost::JournalTextLimit; ++i)
        pairs += QStringLiteral("x\U0001D11E");
    QVERIFY(m_host->invoke(m_app.path(), "SendMsgToUser", {pairs}, CallKind::Method).ok());
    const QString kept = m_host->journal()[2];
    // Half a pair would turn into U+FFFD in UTF-8, the bytes EF BF BD, so their absence shows a
    // whole pair or none at the cut.
    QVERIFY(QStringView(kept).toUtf8().size() > 0 && !kept.toUtf8().contains("\xef\xbf\xbd"));
}

void TestSimHost::pages_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<quint64>("budget");
    QTest::addColumn<QStringList>("lines");
    // These lines are 30, 31 and 32 bytes long, and each costs 8 bytes more of the budget. The
    // budget of 77 in budget-cuts is used up by the first two, 38 + 39; the third would need 40
    // more.
    const QString a = QStringLiteral("Application.SendMsgToUser(\"a\")");
    const QString bb = QStringLiteral("Application.SendMsgToUser(\"bb\")");
    const QString ccc = QStringLiteral("Application.SendMsgToUser(\"ccc\")");
    QTest::newRow("all") << quint64(0) << quint64(10) << quint64(1 << 20)
                         << QStringList{a, bb, ccc};
    QTest::newRow("middle") << quint64(1) << quint64(1) << quint64(1 << 20) << QStringList{bb};
    // Offset 3 is the total, the first one without a line: an empty page, no error.
    QTest::newRow("past-the-end") << quint64(3) << quint64(10) << quint64(1 << 20) << QStringList{};
    // Offset plus count does not fit in 64 bits; the page must still be empty and not wrap round
    // to the start.
    QTest::newRow("huge-offset") << ~quint64(0) << ~quint64(0) << quint64(1 << 20) << QStringList{};
    QTest::newRow("zero-count") << quint64(0) << quint64(0) << quint64(1 << 20) << QStringList{};
    // The budget holds the first two lines (30 + 8 and 31 + 8 bytes) but not the third.
    QTest::newRow("budget-cuts") << quint64(0) << quint64(10) << quint64(30 + 8 + 31 + 8)
                                 << QStringList{a, bb};
    // However small the budget, a page moves on by at least one line.
    QTest::newRow("budget-below-one-line")
        << quint64(2) << quint64(10) << quint64(1) << QStringList{ccc};
}

void TestSimHost::pages()
{
    QFETCH(quint64, offset);
    QFETCH(quint64, count);
    QFETCH(quint64, budget);
    QFETCH(QStringList, lines);
    for (const char *t : {"a", "bb", "ccc"})
        QVERIFY(
            m_host
                ->invoke(m_app.path(), "SendMsgToUser", {QString::fromLatin1(t)}, CallKind::Method)
                .ok());
    std::uint64_t total = 0;
    QCOMPARE(m_host->journalPage(offset, count, std::size_t(budget), &total), lines);
    QCOMPARE(total, quint64(3));
    const QStringList messages = m_host->messagesPage(0, 2, 1 << 20, &total);
    QCOMPARE(messages, (QStringList{"a", "bb"}));
    QCOMPARE(total, quint64(3));
}

void TestSimHost::handlesPast32Bits()
{
    // As after some thousand open/close cycles of a large assembly: handles go on past 2^32
    // and still name their objects, in calls and in the journal.
    m_host->skipHandles(std::uint64_t(1) << 33);
    host::HostApplication app(m_transport, m_app);
    auto doc =
        app.OpenDoc(QStringLiteral(R"(C:\tralvex\samples\Gearbox.TRXASM)"), host::DocAssembly);
    QVERIFY(doc.ok());
    // 2^33 is 8589934592; the first document after the skip gets the next number.
    QCOMPARE(doc->handle().path(), QByteArray("/Document/8589934593"));
    auto conf = doc->GetActiveConfiguration();
    QVERIFY(conf.ok());
    auto root = conf->GetRootComponent();
    QVERIFY(root.ok());
    // The same number as the document: each of the two kinds is counted on its own, and
    // skipHandles() moved both counters.
    QCOMPARE(root->handle().path(), QByteArray("/Component/8589934593"));
    auto children = root->GetChildren();
    QVERIFY(children.ok());
    QVERIFY(!children->isEmpty());
    QVERIFY(children->at(0).Name().ok());
    QVERIFY(m_host->journal().contains("Component#8589934593.GetChildren()"));
    // Beyond every counter: a stale handle, not a wrapped one.
    QCOMPARE(
        m_host->invoke(QByteArray("/Component/18446744073709551615"), "Name", {}, CallKind::Method)
            .error()
            .code,
        HostErrorCode::StaleObject);
    // 2^64 itself, one more than 64 bits can hold; cut to 64 bits it would be 0.
    QCOMPARE(
        m_host->invoke(QByteArray("/Component/18446744073709551616"), "Name", {}, CallKind::Method)
            .error()
            .code,
        HostErrorCode::StaleObject);
}

void TestSimHost::unsavedChanges()
{
    QVERIFY(!m_host->hasUnsavedChanges());
    const Handle doc = openBracket();
    QVERIFY(!m_host->hasUnsavedChanges());
    call(doc, "SetAddToDB", {true});
    QVERIFY(m_host->hasUnsavedChanges());
    QCOMPARE(std::get<bool>(call(doc, "Save")), true);
    QVERIFY(!m_host->hasUnsavedChanges());
    call(handle(doc, "Parameter", {QStringLiteral("D1@Sketch1")}), "SystemValue", {2.5},
         CallKind::PropertySet);
    QVERIFY(m_host->hasUnsavedChanges());
    // The host's own save, with an empty title for the open document, clears the state just as the
    // Save member does.
    QCOMPARE(m_host->saveByTitle(QString()), QString());
    QVERIFY(!m_host->hasUnsavedChanges());
}

void TestSimHost::changesTold()
{
    std::vector<unsigned> told;
    // told receives one set of flags per event, in order. The callback holds a reference to it, so
    // told must live through every call below.
    m_host->onChange = [&](unsigned changes) { told.push_back(changes); };
    const Handle doc = openBracket();
    call(doc, "GetTitle");
    call(doc, "SelectByID",
         {QStringLiteral("Fillet1"), QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0});
    call(doc, "EditSuppress");
    call(doc, "EditRebuild");
    call(doc, "CreateCircleVB", {0.0, 0.0, 0.0, 1.0});
    const Handle p = handle(doc, "Parameter", {QStringLiteral("D1@Sketch1")});
    call(p, "SystemValue", {}, CallKind::PropertyGet);
    call(p, "SystemValue", {0.5}, CallKind::PropertySet);
    call(m_app, "SendMsgToUser", {QStringLiteral("hello")});
    m_host->invoke("/Document/99", "GetTitle", {}, CallKind::Method); // refused, still a call
    m_host->selectPoint(1, 2, 3);
    m_host->clearSelection();
    QVERIFY(m_host->close(QStringLiteral("bracket.trxmod")));
    QVERIFY(!m_host->close(QStringLiteral("Bracket.TRXMOD")));
    using S = SimHost;
    const unsigned c = S::CallReceived;
    // A call and its effect come as one value, joined by or. The last four entries lack
    // CallReceived because they come from the host's own side: two selection changes and two
    // closes, the one that found nothing to close included.
    QCOMPARE(told, (std::vector<unsigned>{
                       c | S::DocumentsChanged, c, c | S::SelectionChanged, c | S::FeaturesChanged,
                       c | S::Rebuilt, c | S::EntitiesChanged, c, c, c | S::ParametersChanged,
                       c | S::MessagesChanged, c, S::SelectionChanged, S::SelectionChanged,
                       S::DocumentsChanged, S::DocumentsChanged}));
    // The first eleven entries of told are calls, the refused one among them.
    QCOMPARE(m_host->callCount(), std::size_t(11));
    QCOMPARE(m_host->lastCall(), QStringLiteral("Document#99.GetTitle()"));
}

void TestSimHost::lastCallPastAFullJournal()
{
    QCOMPARE(m_host->lastCall(), QString());
    const Handle doc = openBracket();
    // Counts from 1 because openBracket() has already made the first entry, so the journal is
    // exactly full after the loop.
    for (std::size_t i = 1; i < SimHost::JournalLimit; ++i)
        m_host->invoke(Call{doc, host::Member::DocumentGetType, {}, CallKind::Method});
    QCOMPARE(m_host->lastCall(), QStringLiteral("Document#1.GetType()"));
    call(doc, "GetTitle");
    call(doc, "SelectByID",
         {QStringLiteral("Fillet1"), QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0});
    // The count goes on past the limit, by the two calls above, and lastCall() still gives the
    // newest, which the journal no longer holds.
    QCOMPARE(m_host->callCount(), SimHost::JournalLimit + 2);
    QCOMPARE(m_host->lastCall(),
             QStringLiteral(R"(Document#1.SelectByID("Fillet1", "BODYFEATURE", 0, 0, 0))"));
    // The last line is now a note in place of the calls left out; 14 is the length of the piece
    // compared.
    QCOMPARE(m_host->journal().last().left(14), QStringLiteral("(journal full:"));
}

QTEST_GUILESS_MAIN(TestSimHost)
#include "tst_simhost.moc"
