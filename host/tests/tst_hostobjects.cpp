// The typed wrappers against the recording fake host: journal form, result checks, failures.
#include "hostobjects.h"
#include "testing/fakehost.h"
#include "together.h"

#include <QTest>

#include <functional>

using namespace host;
using host::testing::FakeHost;

// Runs Qt Test cases over the typed host wrappers, the member table and the batching of calls. The
// cases that need a host build their own fake, script its replies, call through wrappers or plain
// Call values, then compare the results and often the journal too. The journal is the main
// evidence: it holds the calls the fake received, in order, so a call refused earlier shows up as
// a gap. No state is kept between slots, so they can run in any order. A slot ending in _data
// supplies the rows for the slot of the same name.
class TestHostObjects : public QObject
{
    Q_OBJECT

  private slots:
    void signedText_data();
    void signedText();
    void everyWrapper();
    void memberTable();
    void journalForm();
    void wrongReplyKind();
    void unknownMemberAndBadArguments();
    void unreachableHost();
    void emptyHandles();
    void objectsFromEarlierCalls_data();
    void objectsFromEarlierCalls();
    void together();
    void handleKinds();
};

// Qt Test runs this before signedText(), which is then called once for each row.
void TestHostObjects::signedText_data()
{
    QTest::addColumn<long long>("n");
    QTest::addColumn<QString>("text");
    // Zero and positive numbers carry a blank where the minus sign would stand, so 2 gives " 2"
    // while -3 gives "-3" with no blank.
    QTest::newRow("zero") << 0LL << " 0";
    QTest::newRow("two") << 2LL << " 2";
    QTest::newRow("ten") << 10LL << " 10";
    QTest::newRow("negative") << -3LL << "-3";
}

void TestHostObjects::signedText()
{
    // QFETCH finds a column by its name and type, so both must match the addColumn calls in the
    // data slot.
    QFETCH(long long, n);
    QFETCH(QString, text);
    QCOMPARE(SignedText(n), text);
}

// The host's interface as its users rely on it, written out once here: every wrapper is called and
// the journal must name each member as the host spells it, with its arguments in order.
void TestHostObjects::everyWrapper()
{
    auto fake = std::make_shared<FakeHost>();
    // Objects are numbered within their own kind, so the first one added of each kind is #1. The
    // application alone appears in the journal without a number.
    HostApplication app(fake, fake->application());
    HostDocument doc(fake, fake->addObject(ObjectKind::Document));
    HostConfiguration config(fake, fake->addObject(ObjectKind::Configuration));
    HostComponent component(fake, fake->addObject(ObjectKind::Component));
    HostFeature feature(fake, fake->addObject(ObjectKind::Feature));
    HostSelection selection(fake, fake->addObject(ObjectKind::Selection));
    HostParameter parameter(fake, fake->addObject(ObjectKind::Parameter));

    // Pairs a wrapper call with the exact journal line it must leave. The lambdas hold the
    // wrappers by reference, so they have to run inside this function. No replies are set up here:
    // the fake's own answers must already have the kind each wrapper expects, or ok() would be
    // false.
    const struct
    {
        std::function<bool()> call;
        const char *journal;
    } calls[] = {
        {[&] { return app.ActiveDoc().ok(); }, "Application.ActiveDoc"},
        {[&] { return app.SendMsgToUser("Hi").ok(); }, R"(Application.SendMsgToUser("Hi"))"},
        {[&] { return app.OpenDoc("C:\\a.TRXMOD", 1).ok(); },
         R"(Application.OpenDoc("C:\\a.TRXMOD", 1))"},
        {[&] { return app.ActivateDoc("a.TRXMOD").ok(); },
         R"(Application.ActivateDoc("a.TRXMOD"))"},
        {[&] { return app.CloseDoc("a.TRXMOD").ok(); }, R"(Application.CloseDoc("a.TRXMOD"))"},
        {[&] { return app.ExitApp().ok(); }, "Application.ExitApp()"},
        {[&] { return doc.GetTitle().ok(); }, "Document#1.GetTitle()"},
        {[&] { return doc.GetType().ok(); }, "Document#1.GetType()"},
        {[&] { return doc.GetActiveConfiguration().ok(); }, "Document#1.GetActiveConfiguration()"},
        {[&] { return doc.SelectionManager().ok(); }, "Document#1.SelectionManager"},
        {[&] { return doc.SetAddToDB(true).ok(); }, "Document#1.SetAddToDB(true)"},
        {[&] { return doc.CreateLineVB(1, 2, 3, 4, 5, 6).ok(); },
         "Document#1.CreateLineVB(1, 2, 3, 4, 5, 6)"},
        {[&] { return doc.CreateCircleVB(1, 2, 3, 0.5).ok(); },
         "Document#1.CreateCircleVB(1, 2, 3, 0.5)"},
        {[&] { return doc.CreateText("N8", 1, 2, 3, 0.002, 0).ok(); },
         R"(Document#1.CreateText("N8", 1, 2, 3, 0.002, 0))"},
        {[&] { return doc.FirstFeature().ok(); }, "Document#1.FirstFeature()"},
        {[&] { return doc.SelectByID("Boss", "BODYFEATURE", 0, 0, 0).ok(); },
         R"(Document#1.SelectByID("Boss", "BODYFEATURE", 0, 0, 0))"},
        {[&] { return doc.EditSuppress().ok(); }, "Document#1.EditSuppress()"},
        {[&] { return doc.EditUnSuppress().ok(); }, "Document#1.EditUnSuppress()"},
        {[&] { return doc.EditUnsuppressDependent().ok(); },
         "Document#1.EditUnsuppressDependent()"},
        {[&] { return doc.EditRebuild().ok(); }, "Document#1.EditRebuild()"},
        {[&] { return doc.Parameter("D1@Sketch1").ok(); }, R"(Document#1.Parameter("D1@Sketch1"))"},
        {[&] { return doc.Save().ok(); }, "Document#1.Save()"},
        {[&] { return config.GetRootComponent().ok(); }, "Configuration#1.GetRootComponent()"},
        {[&] { return component.Name().ok(); }, "Component#1.Name()"},
        {[&] { return component.GetChildren().ok(); }, "Component#1.GetChildren()"},
        {[&] { return feature.Name().ok(); }, "Feature#1.Name()"},
        {[&] { return feature.GetNextFeature().ok(); }, "Feature#1.GetNextFeature()"},
        {[&] { return selection.GetSelectionPointInSketchSpace(1).ok(); },
         "Selection#1.GetSelectionPointInSketchSpace(1)"},
        {[&] { return selection.GetSelectedObjectCount().ok(); },
         "Selection#1.GetSelectedObjectCount()"},
        {[&] { return parameter.setSystemValue(0.05).ok(); }, "Parameter#1.SystemValue = 0.05"},
    };
    // Built from the same rows that are run, so the order of the table is also the order expected
    // in the journal.
    QStringList expected;
    // The journal text doubles as the failure message, which names the wrapper whose call failed.
    for (const auto &c : calls) {
        QVERIFY2(c.call(), c.journal);
        expected << QString::fromUtf8(c.journal);
    }
    // Comparing the whole list also catches a wrapper that sends an extra call or sends its calls
    // twice.
    QCOMPARE(fake->journal(), expected);
    // One wrapper for each member of the table, none left out.
    QCOMPARE(std::size(calls), allMembers().size());
}

// The table itself: kinds, names, method or property, signatures and argument names.
void TestHostObjects::memberTable()
{
    // In each row, "in" has one letter for each word in "argNames": "ssddd" goes with "name type x
    // y z". A member added to the real table needs a row here and a call in everyWrapper(), since
    // both compare their size with allMembers().
    const struct
    {
        const char *kind, *name;
        bool property, writable;
        const char *in, *argNames, *out;
    } expected[] = {
        {"Application", "ActiveDoc", true, false, "", "", "o"},
        {"Application", "SendMsgToUser", false, false, "s", "text", ""},
        {"Application", "OpenDoc", false, false, "sn", "path type", "o"},
        {"Application", "ActivateDoc", false, false, "s", "name", "o"},
        {"Application", "CloseDoc", false, false, "s", "name", ""},
        {"Application", "ExitApp", false, false, "", "", ""},
        {"Document", "GetTitle", false, false, "", "", "s"},
        {"Document", "GetType", false, false, "", "", "i"},
        {"Document", "GetActiveConfiguration", false, false, "", "", "o"},
        {"Document", "SelectionManager", true, false, "", "", "o"},
        {"Document", "SetAddToDB", false, false, "b", "on", ""},
        {"Document", "CreateLineVB", false, false, "dddddd", "x1 y1 z1 x2 y2 z2", "b"},
        {"Document", "CreateCircleVB", false, false, "dddd", "xc yc zc radius", "b"},
        {"Document", "CreateText", false, false, "sddddd", "text x y z height angle", "b"},
        {"Document", "FirstFeature", false, false, "", "", "o"},
        {"Document", "SelectByID", false, false, "ssddd", "name type x y z", "b"},
        {"Document", "EditSuppress", false, false, "", "", "b"},
        {"Document", "EditUnSuppress", false, false, "", "", "b"},
        {"Document", "EditUnsuppressDependent", false, false, "", "", "b"},
        {"Document", "EditRebuild", false, false, "", "", "b"},
        {"Document", "Parameter", false, false, "s", "name", "o"},
        {"Document", "Save", false, false, "", "", "b"},
        {"Configuration", "GetRootComponent", false, false, "", "", "o"},
        {"Component", "Name", false, false, "", "", "s"},
        {"Component", "GetChildren", false, false, "", "", "ao"},
        {"Feature", "Name", false, false, "", "", "s"},
        {"Feature", "GetNextFeature", false, false, "", "", "o"},
        {"Selection", "GetSelectionPointInSketchSpace", false, false, "i", "index", "ad"},
        {"Selection", "GetSelectedObjectCount", false, false, "", "", "i"},
        {"Parameter", "SystemValue", true, true, "", "", "d"},
    };
    // The loop below only looks up the rows listed here, so a member missing from them would go
    // unnoticed without this count.
    QCOMPARE(std::size(expected), allMembers().size());
    for (const auto &e : expected) {
        const auto kind = kindFromName(e.kind);
        QVERIFY2(kind, e.kind);
        // The lookup takes the kind as well as the name, because a name may occur under two kinds:
        // Component and Feature both have Name.
        const MemberInfo *m = findMember(*kind, e.name);
        QVERIFY2(m, e.name);
        QCOMPARE(m->isProperty, e.property);
        QCOMPARE(m->writable, e.writable);
        // Compared as string_view so that the characters are compared; two const char pointers
        // would be compared by address.
        QCOMPARE(m->in, std::string_view(e.in));
        QCOMPARE(m->argNames, std::string_view(e.argNames));
        QCOMPARE(m->out, std::string_view(e.out));
        // Addresses are compared, not contents: lookup by name and lookup by id must lead to the
        // very same table entry.
        QCOMPARE(&memberInfo(m->id), m);
    }
}

// Follows one session from attaching to writing a property, to pin down how the journal quotes
// strings and tells property reads, property writes and method calls apart.
void TestHostObjects::journalForm()
{
    auto fake = std::make_shared<FakeHost>();
    Handle doc = fake->addDocument(QStringLiteral("Block.TRXMOD"), DocPart);
    // AttachToHost asks for the active document, so this has to be set before attaching for
    // attached->doc to be Document#1.
    fake->setActiveDocument(doc);
    Handle param = fake->addObject(host::ObjectKind::Parameter);
    // Makes Parameter() return the object created above, so that the value written through the
    // wrapper can be looked up on param at the end.
    fake->setReply(doc, host::Member::DocumentParameter, param);

    auto attached = AttachToHost(fake);
    QVERIFY(attached);
    // The quotes inside the name test escaping: in the journal each must appear with a backslash
    // before it.
    QVERIFY(attached->doc.SelectByID(QStringLiteral("Boss \"1\""), QStringLiteral("BODYFEATURE"), 0,
                                     0, 0));
    auto p = attached->doc.Parameter(QStringLiteral("XValue@Sketch1"));
    QVERIFY(p);
    QVERIFY(p->setSystemValue(0.05));
    QVERIFY(attached->app.OpenDoc(QStringLiteral("C:\\a"), DocPart));

    // The first two lines come from AttachToHost itself. A property read has no parentheses, a
    // write is shown with an equals sign, and a method has parentheses even without arguments.
    // DocPart is written as its number, 1. Setting up the fake leaves no lines.
    const QStringList expected{
        QStringLiteral("CreateObject(\"Tralvex.Application\")"),
        QStringLiteral("Application.ActiveDoc"),
        QStringLiteral("Document#1.SelectByID(\"Boss \\\"1\\\"\", \"BODYFEATURE\", 0, 0, 0)"),
        QStringLiteral("Document#1.Parameter(\"XValue@Sketch1\")"),
        QStringLiteral("Parameter#1.SystemValue = 0.05"),
        QStringLiteral("Application.OpenDoc(\"C:\\\\a\", 1)"),
    };
    QCOMPARE(fake->journal(), expected);
    // The journal shows only the text of the write; this checks that the fake also stored the
    // number under that property.
    QCOMPARE(fake->propertyValue(param, host::Member::ParameterSystemValue),
             std::optional<Value>(0.05));
}

// A reply of the wrong kind must become an error in the wrapper instead of a converted value.
void TestHostObjects::wrongReplyKind()
{
    auto fake = std::make_shared<FakeHost>();
    Handle doc = fake->addDocument(QStringLiteral("A.TRXASM"), DocAssembly);
    // The member table gives GetTitle a result of "s", but the fake is told to answer with an
    // integer. It sends such a scripted reply as it is, which is what lets the wrapper's check be
    // tested.
    fake->setReply(doc, host::Member::DocumentGetTitle, std::int32_t(7));
    HostDocument d(fake, doc);
    auto title = d.GetTitle();
    QVERIFY(!title);
    QCOMPARE(title.error().code, HostErrorCode::WrongReplyType);
    // The error names both the member and the object, so that a caller can report which call went
    // wrong.
    QCOMPARE(title.error().member, QStringLiteral("GetTitle"));
    QCOMPARE(title.error().object, QStringLiteral("Document#1"));
    QVERIFY(title.error().sentence.contains(QStringLiteral("GetTitle")));
}

// Sends Call values straight to the fake, because the typed wrappers offer no way to express these
// mistakes.
void TestHostObjects::unknownMemberAndBadArguments()
{
    auto fake = std::make_shared<FakeHost>();
    Handle comp = fake->addComponent(QStringLiteral("x"));
    // The component exists, so the refusal is about the member: GetTitle belongs to documents.
    auto r = fake->invoke(Call{comp, Member::DocumentGetTitle, {}, CallKind::Method});
    QVERIFY(!r);
    QCOMPARE(r.error().code, HostErrorCode::UnknownMember);
    // Component Name takes no arguments, so a single one is already too many.
    r = fake->invoke(Call{comp, Member::ComponentName, {std::int32_t(1)}, CallKind::Method});
    QVERIFY(!r);
    QCOMPARE(r.error().code, HostErrorCode::BadArguments);
    // Member and arguments are right this time, but no object was ever added under this path,
    // which counts as stale.
    r = fake->invoke(
        Call{Handle(QByteArray("/Component/99")), Member::ComponentName, {}, CallKind::Method});
    QVERIFY(!r);
    QCOMPARE(r.error().code, HostErrorCode::StaleObject);
}

void TestHostObjects::unreachableHost()
{
    auto fake = std::make_shared<FakeHost>();
    // Must come before AttachToHost, since attaching is the step that is meant to fail.
    fake->setUnreachable(true);
    auto attached = AttachToHost(fake);
    QVERIFY(!attached);
    QCOMPARE(attached.error().code, HostErrorCode::NotRunning);
    // Only the beginning of the sentence is fixed here; more text may follow it.
    QVERIFY(attached.error().sentence.startsWith(
        QStringLiteral("Tralvex is not running and could not be started")));
}

void TestHostObjects::emptyHandles()
{
    auto fake = std::make_shared<FakeHost>();
    // The fake has no active document. Attaching still succeeds, and the missing document shows as
    // an empty wrapper, so callers have to test isEmpty() as well as the result.
    auto attached = AttachToHost(fake);
    QVERIFY(attached);
    QVERIFY(attached->doc.isEmpty());
    QCOMPARE(Handle().displayName(), QStringLiteral("empty"));
    // An empty handle keeps its place in a list, so positions are not shifted. The path
    // "/Component/4" is shown as Component#4.
    QCOMPARE(formatValue(HandleList{Handle(QByteArray("/Component/4")), Handle()}),
             QStringLiteral("[Component#4, empty]"));
    // Doubles are written in short form, without the long tail of digits that 0.1 has at full
    // precision.
    QCOMPARE(formatValue(DoubleList{0.1, 0.2}), QStringLiteral("[0.1, 0.2]"));
}

namespace {
// Turns a result into one string, so that values and failures can be compared in the same list.
// Text values come out in quotes, an empty handle as "empty", and an error as its code number.
QString describe(const HostResult<Value> &r)
{
    return r ? formatValue(r.value()) : QStringLiteral("error %1").arg(int(r.error().code));
}

// A call on the object the call at that index yields.
Call onResultOf(std::size_t index, Member member)
{
    // The handle stays empty because the object is not known yet; objectFrom tells which earlier
    // result, counted from 0, is to take its place.
    Call c = callOf(Handle(), member);
    c.objectFrom = index;
    return c;
}
} // namespace

// The first column is a key into the call lists in the test itself, the second holds one entry for
// each call, and the third only the calls that reached the host. Feature#1 is Boss, #2 is Fillet
// and #3 is Broken, by the order in which the test adds them.
void TestHostObjects::objectsFromEarlierCalls_data()
{
    // A part of features "Boss" then "Fillet"; "Broken" fails to step on.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("journal");

    const QString stale = QStringLiteral("error %1").arg(int(HostErrorCode::StaleObject));
    QTest::newRow("next-then-its-name")
        << "next-name" << QStringList{"Feature#2", "\"Fillet\""}
        << QStringList{"Feature#1.GetNextFeature()", "Feature#2.Name()"};
    // Six calls give six results but five journal lines. Call 4 steps on from Fillet and succeeds
    // with an empty handle, so call 5, which asks for the name of that result, is stale and is not
    // sent.
    QTest::newRow("chain-from-the-document")
        << "chain"
        << QStringList{"Feature#1", "\"Boss\"", "Feature#2", "\"Fillet\"", "empty", stale}
        << QStringList{"Document#1.FirstFeature()", "Feature#1.Name()",
                       "Feature#1.GetNextFeature()", "Feature#2.Name()",
                       "Feature#2.GetNextFeature()"};
    // Never sent: the host sees nothing of the calls whose object did not come.
    QTest::newRow("empty-object") << "after-last" << QStringList{"empty", stale}
                                  << QStringList{"Feature#2.GetNextFeature()"};
    // The second call reports StaleObject, not the Failed of the call it depends on, so the real
    // cause has to be read from the earlier result.
    QTest::newRow("failed-call")
        << "after-failure"
        << QStringList{QStringLiteral("error %1").arg(int(HostErrorCode::Failed)), stale}
        << QStringList{"Feature#3.GetNextFeature()"};
    // The first call succeeds but yields text, which cannot serve as an object.
    QTest::newRow("not-a-handle") << "from-text" << QStringList{"\"Boss\"", stale}
                                  << QStringList{"Feature#1.Name()"};
    // Call 0 refers to call 1, which has not run yet. It is refused with BadArguments, and call 1
    // is still sent: one bad call does not stop the rest of the list.
    QTest::newRow("from-a-later-call")
        << "forward"
        << QStringList{QStringLiteral("error %1").arg(int(HostErrorCode::BadArguments)),
                       "Feature#2"}
        << QStringList{"Feature#1.GetNextFeature()"};
}

// Runs one list of calls through invokeAll() and checks a result for each call, in order, beside
// what the host saw.
void TestHostObjects::objectsFromEarlierCalls()
{
    QFETCH(QString, calls);
    QFETCH(QStringList, results);
    QFETCH(QStringList, journal);

    auto fake = std::make_shared<FakeHost>();
    const Handle doc = fake->addDocument(QStringLiteral("Part1"), DocPart);
    const Handle boss = fake->addObject(ObjectKind::Feature);
    const Handle fillet = fake->addObject(ObjectKind::Feature);
    const Handle broken = fake->addObject(ObjectKind::Feature);
    fake->setReply(doc, Member::DocumentFirstFeature, boss);
    fake->setReply(boss, Member::FeatureName, QStringLiteral("Boss"));
    fake->setReply(boss, Member::FeatureGetNextFeature, fillet);
    fake->setReply(fillet, Member::FeatureName, QStringLiteral("Fillet"));
    // An empty handle is a successful reply that marks the end of the features, unlike the failure
    // set on the next line.
    fake->setReply(fillet, Member::FeatureGetNextFeature, Handle());
    fake->setFailure(broken, Member::FeatureGetNextFeature, HostErrorCode::Failed);

    // An index given to onResultOf is a position in the same list. In "chain", calls 1 and 2 both
    // use the result of call 0, so a result can be used more than once.
    const QHash<QString, std::vector<Call>> lists = {
        {"next-name",
         {callOf(boss, Member::FeatureGetNextFeature), onResultOf(0, Member::FeatureName)}},
        {"chain",
         {callOf(doc, Member::DocumentFirstFeature), onResultOf(0, Member::FeatureName),
          onResultOf(0, Member::FeatureGetNextFeature), onResultOf(2, Member::FeatureName),
          onResultOf(2, Member::FeatureGetNextFeature), onResultOf(4, Member::FeatureName)}},
        {"after-last",
         {callOf(fillet, Member::FeatureGetNextFeature), onResultOf(0, Member::FeatureName)}},
        {"after-failure",
         {callOf(broken, Member::FeatureGetNextFeature), onResultOf(0, Member::FeatureName)}},
        {"from-text",
         {callOf(boss, Member::FeatureName), onResultOf(0, Member::FeatureGetNextFeature)}},
        {"forward",
         {onResultOf(1, Member::FeatureName), callOf(boss, Member::FeatureGetNextFeature)}},
    };
    // Leaves only the calls of the list below in the journal.
    fake->clearJournal();
    QStringList got;
    // A key that is not in the hash gives an empty list, so a misspelt row fails at the comparison
    // of results.
    for (const auto &r : fake->invokeAll(lists.value(calls)))
        got << describe(r);
    QCOMPARE(got, results);
    QCOMPARE(fake->journal(), journal);
}

void TestHostObjects::together()
{
    // Calls built with their types: one invokeAll(), results read as what the caller relies on.
    auto fake = std::make_shared<FakeHost>();
    const Handle doc = fake->addDocument(QStringLiteral("Part1"), DocPart);
    const Handle boss = fake->addObject(ObjectKind::Feature);
    const Handle fillet = fake->addObject(ObjectKind::Feature);
    fake->setReply(boss, Member::FeatureGetNextFeature, fillet);
    fake->setReply(fillet, Member::FeatureName, QStringLiteral("Fillet"));
    fake->setReply(fillet, Member::FeatureGetNextFeature, Handle());
    fake->clearJournal();

    const HostDocument part(fake, doc);
    Together t(fake);
    // call() only queues; nothing is sent yet. What it returns is kept to fetch the result later,
    // or to serve as the object of a further call, as "next" does below.
    const auto selected =
        t.call<Done>(part, Member::DocumentSelectByID,
                     {QStringLiteral("Boss"), QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0});
    const auto next = t.call<HostFeature>(HostFeature(fake, boss), Member::FeatureGetNextFeature);
    const auto name = t.call<QString>(next, Member::FeatureName);
    // Uses "next" a second time: both this call and the one for the name go to Feature#2.
    const auto after = t.call<HostFeature>(next, Member::FeatureGetNextFeature);
    const auto nameAfter = t.call<QString>(after, Member::FeatureName); // after the last
    // GetType yields an integer, so asking for a QString is wrong on purpose. The call is still
    // sent, and the mismatch shows only when its result is read.
    const auto notText = t.call<QString>(part, Member::DocumentGetType);
    t.send();
    t.send(); // once only
    // All six queued calls went out in one batch, and the second send() added none.
    QCOMPARE(fake->batches(), 1);
    // Five lines for six calls: the name asked of the empty feature is missing. The parentheses
    // around the list are needed because the macro would otherwise split it at its commas.
    QCOMPARE(fake->journal(), (QStringList{
                                  "Document#1.SelectByID(\"Boss\", \"BODYFEATURE\", 0, 0, 0)",
                                  "Feature#1.GetNextFeature()",
                                  "Feature#2.Name()",
                                  "Feature#2.GetNextFeature()",
                                  "Document#1.GetType()",
                              }));
    QVERIFY(t.result(selected).ok());
    const HostResult<HostFeature> nextFeature = t.result(next);
    QVERIFY(nextFeature.ok());
    QCOMPARE(nextFeature->handle(), fillet);
    // The wrapper made from a reply carries the same transport, so it can be used for calls of its
    // own after the batch.
    QCOMPARE(nextFeature->transport(), std::shared_ptr<Transport>(fake));
    QCOMPARE(*t.result(name), QStringLiteral("Fillet"));
    // Stepping on from the last feature succeeds and gives an empty wrapper, while the name asked
    // of it fails on the next line.
    QVERIFY(t.result(after).ok() && t.result(after)->isEmpty());
    QCOMPARE(t.result(nameAfter).error().code, HostErrorCode::StaleObject);
    QCOMPARE(t.result(notText).error().code, HostErrorCode::WrongReplyType);
}

void TestHostObjects::handleKinds()
{
    // A handle's kind comes from the member that yielded it, whatever its path says; the client
    // reads nothing from the path.
    const Call children =
        callOf(Handle("/h/o1", ObjectKind::Component), Member::ComponentGetChildren);
    // Gives the test access to two helpers of Transport. Both are called as static functions and
    // no Probe is created, so the two overrides never run.
    struct Probe : Transport
    {
        HostResult<Handle> createObject(const QString &) override { return Handle(); }
        HostResult<Value> invoke(const Call &) override { return Value(Empty{}); }
        using Transport::checkBeforeSending;
        using Transport::withResultKind;
    };
    // Neither path speaks of a component: one says Document and the other nothing. Both must come
    // out as Component, because that is what GetChildren yields.
    const Value got =
        Probe::withResultKind(children, HandleList{Handle("/Document/7"), Handle("/x")});
    // Refers into "got", which therefore has to stay alive while the list is read.
    const HandleList &list = std::get<HandleList>(got);
    QCOMPARE(list.at(0).kind(), std::optional(ObjectKind::Component));
    QCOMPARE(list.at(1).kind(), std::optional(ObjectKind::Component));
    // The same rule for a single handle: FirstFeature yields a feature, even though the path says
    // Component.
    const Value first = Probe::withResultKind(
        callOf(Handle("/h/o2", ObjectKind::Document), Member::DocumentFirstFeature),
        Handle("/Component/3"));
    QCOMPARE(std::get<Handle>(first).kind(), std::optional(ObjectKind::Feature));
    // An empty handle refers to no object, so it is given no kind.
    QVERIFY(!std::get<Handle>(Probe::withResultKind(children, Handle())).kind());
    // Text that happens to look like a path must pass through unchanged.
    QCOMPARE(std::get<QString>(Probe::withResultKind(callOf(Handle("/h/o3"), Member::FeatureName),
                                                     QStringLiteral("/Document/1"))),
             QStringLiteral("/Document/1"));

    // A member of another kind is refused before sending; a handle of unknown kind is left to
    // the host.
    const Call onFeature =
        callOf(Handle("/Document/1", ObjectKind::Feature), Member::DocumentGetTitle);
    // The path says Document, which would suit GetTitle, but the known kind is Feature, and the
    // kind decides. A returned value is the error; none means that the call may be sent.
    QCOMPARE(Probe::checkBeforeSending(onFeature)->code, HostErrorCode::UnknownMember);
    QVERIFY(!Probe::checkBeforeSending(callOf(Handle("/h/o4"), Member::DocumentGetTitle)));
    // Handles are equal by path: the same object, whatever is known of it.
    QCOMPARE(Handle("/h/o4", ObjectKind::Document), Handle("/h/o4"));
}

// Supplies main() with a QCoreApplication, so the tests need no display. The moc file is included
// below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestHostObjects)
#include "tst_hostobjects.moc"
