// The real tralvex-sim on a private bus, and hosts of the test's own, driven through the client's
// two paths (frames on the direct socket, the plain members on the bus) and third-party clients.
#include "hostconnection.h"
#include "hostobjects.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <csignal>
#include <systemd/sd-bus.h>
#include <thread>

using namespace host;

namespace {

// Records every call on its way to the real transport, in the form the host journals it.
class RecordingTransport : public Transport
{
  public:
    // The connection is shared with the test, which keeps its own pointer to ask for things a
    // Transport does not offer, such as usesFrames().
    explicit RecordingTransport(std::shared_ptr<HostConnection> inner) : m_inner(std::move(inner))
    {
    }

    // Passed on without a record, because the host's journal has no line for it either; recording
    // it would make the two lists differ.
    HostResult<Handle> createObject(const QString &className) override
    {
        return m_inner->createObject(className);
    }
    HostResult<Value> invoke(const Call &call) override
    {
        // Recorded before sending, so the list keeps the order of the calls and also holds those
        // that fail.
        m_calls << call.toString();
        return m_inner->invoke(call);
    }
    std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls) override
    {
        // The whole group is recorded first and then handed on as one group. Sending the calls one
        // by one through invoke() would give the same list but no longer test calls that travel
        // together.
        for (const Call &c : calls)
            m_calls << c.toString();
        return m_inner->invokeAll(calls);
    }

    QStringList calls() const { return m_calls; }

  private:
    std::shared_ptr<HostConnection> m_inner;
    QStringList m_calls;
};

// With frames false the plain bus members are used. With true the frames are merely allowed: the
// client falls back to the bus when the direct socket can't be used, so tests that depend on the
// path check usesFrames() afterwards.
std::shared_ptr<HostConnection> makeTransport(bool frames, std::chrono::milliseconds timeout)
{
    HostConnection::Options o;
    o.frames = frames;
    o.timeout = timeout;
    return connectToHost(o);
}

// The two paths a call can take: the host's frames on its direct socket, and the plain members on
// the bus.
void addPathRows()
{
    // A _data function that calls this makes its test run once per path. The test must fetch a
    // bool named "frames".
    QTest::addColumn<bool>("frames");
    QTest::newRow("frames") << true;
    QTest::newRow("bus") << false;
}

// Runs a third-party client, bounded; returns its exit code, fills its output.
int runTool(const QString &program, const QStringList &args, QString *out, QString *err)
{
    // Negative results are the helper's own: -1 for a tool that did not start, -2 for one that ran
    // over 15 seconds and was killed, -3 for one ended by a signal. A caller that wants the tool's
    // own failure must therefore ask for a code above 0.
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return -1;
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return -2;
    }
    // The texts are filled in only after the tool has finished; with -1 or -2 the caller's strings
    // keep their earlier content.
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

// Returns the path, not a status, so it can be used directly in a list of files to open.
QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

// A host of the test's own on the bus, on its own thread: it takes the name, declares what
// `declaration` says of the connection interface, and answers every member with a reply of the
// wrong type, except those it lacks (UnknownMethod).
class FakeBusHost
{
  public:
    // How the host answers a request for its connection properties: with an error, with the right
    // keys but wrong types, with a well-formed address where no socket exists, or with the version
    // pair 7 and 9 in place of 1 and 1.
    enum class Declaration { None, WrongType, NoSuchSocket, OtherVersions };
    explicit FakeBusHost(Declaration declaration, QStringList lacks = {})
        : m_declaration(declaration), m_lacks(std::move(lacks))
    {
    }
    // Connects, registers the handler and takes the name, all on the caller's thread; the serving
    // thread starts only if each step worked. On false no thread exists, and the destructor still
    // releases the bus.
    bool start(const QByteArray &address)
    {
        // The order matters. The address and the bus-client mode must be set before the start, and
        // that mode makes sd-bus register with the daemon, without which no name can be owned. The
        // handler is in place before the name is requested, so a client that sees the name finds
        // someone to answer. As a fallback on "/" it covers all object paths.
        if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.constData()) < 0 ||
            sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0 ||
            sd_bus_add_fallback(m_bus, nullptr, "/", &FakeBusHost::onMessage, this) < 0 ||
            sd_bus_request_name(m_bus, "Tralvex.Application", 0) < 0)
            return false;
        // From here until the join, this thread alone uses m_bus, because an sd-bus connection
        // must not be used from two threads at once.
        m_thread = std::thread([this] {
            while (!m_stop) {
                // Works through all that is queued before waiting; sd_bus_process() returns 0 when
                // nothing is left to do.
                while (sd_bus_process(m_bus, nullptr) > 0) {
                }
                // The time is in microseconds, so the loop looks at m_stop at least about every 20
                // ms even when no message comes.
                sd_bus_wait(m_bus, 20000);
            }
        });
        return true;
    }
    ~FakeBusHost()
    {
        // Stop, join, close, in this order: closing the bus while the thread may still be in
        // sd_bus_wait() would pull it away from under the loop. The thread is not joinable if
        // start() failed or was not called.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        // Flushes first, so that replies already queued still go out.
        sd_bus_flush_close_unref(m_bus);
    }

  private:
    // Static because sd-bus takes a plain C callback; the object comes back through the pointer
    // given at registration.
    static int onMessage(sd_bus_message *m, void *self, sd_bus_error *)
    {
        // Returning 0 leaves signals and other messages unhandled, so that sd-bus goes on with
        // them as usual.
        if (!sd_bus_message_is_method_call(m, nullptr, nullptr))
            return 0;
        // A positive result tells sd-bus that the call has been answered; otherwise it would send
        // an error of its own for it. Negative values go through as failures.
        const int r = static_cast<FakeBusHost *>(self)->reply(m);
        return r < 0 ? r : 1; // handled
    }
    int declare(sd_bus_message *m)
    {
        switch (m_declaration) {
        case Declaration::None:
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                                              "No such interface");
        case Declaration::WrongType:
            // In the sd-bus format the 2 is the number of dictionary entries, and each entry is a
            // key, the type of its variant and the value. Here the address is a number and the
            // versions are a text.
            return sd_bus_reply_method_return(m, "a{sv}", 2, "Address", "u", 7u, "FrameVersions",
                                              "s", "1-1");
        case Declaration::NoSuchSocket:
            return sd_bus_reply_method_return(m, "a{sv}", 2, "Address", "s",
                                              "unix:path=/nonexistent/tralvex-sim/socket",
                                              "FrameVersions", "(uu)", 1u, 1u);
        // Well-formed like the case above, so the version pair is the one thing that differs. The
        // socket path does not exist either.
        case Declaration::OtherVersions:
            return sd_bus_reply_method_return(m, "a{sv}", 2, "Address", "s",
                                              "unix:path=/nonexistent/tralvex-sim/socket",
                                              "FrameVersions", "(uu)", 7u, 9u);
        }
        // Not reached for the four declared values; it gives the function a return on each path.
        return 0;
    }
    // Decides by the member name alone and ignores path and interface, so a call on "/Component/1"
    // or "/h/o17" gets the same reply. The connection properties come first, then the members the
    // host lacks, then the replies of wrong types.
    int reply(sd_bus_message *m)
    {
        const std::string_view member = sd_bus_message_get_member(m);
        if (member == "GetAll")
            return declare(m);
        // The name is wrapped with its length, without copying it into a QString for the lookup.
        if (m_lacks.contains(QLatin1String(member.data(), qsizetype(member.size()))))
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                              member.data());
        if (member == "Get") // ActiveDoc as text instead of an object
            return sd_bus_reply_method_return(m, "v", "s", "/Document/1");
        if (member == "GetChildren") // names instead of objects
            return sd_bus_reply_method_return(m, "as", 1, "child");
        // The one reply of the right type. Together with GetChildren above it gives a pair with
        // one good and one bad answer, which wrongReplyTypes() checks call by call.
        if (member == "Name")
            return sd_bus_reply_method_return(m, "s", "Root");
        return sd_bus_reply_method_return(m, "i", 7); // GetTitle and the rest
    }

    // Both settings are const and are read on the serving thread without a lock.
    const Declaration m_declaration;
    const QStringList m_lacks;
    sd_bus *m_bus = nullptr;
    // Atomic because the destructor writes it on the test's thread while the serving thread reads
    // it.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A result in one line: the value's journal form, or the error's code, sentence and call.
QString describe(const HostResult<Value> &r)
{
    // Makes results comparable as text, so callsTogether() can compare two whole runs as string
    // lists. A text value comes out in quotes, for example "Root". An error's detail is left out
    // of the line.
    if (r.ok())
        return formatValue(r.value());
    const HostError &e = r.error();
    // The three texts are filled in by one arg() call, so a percent sign inside the sentence is
    // not taken for a placeholder.
    return QStringLiteral("error %1: %2 [%3.%4]")
        .arg(int(e.code))
        .arg(e.sentence, e.object, e.member);
}

// A call on the object the call at that index of the same list yields.
Call onResultOf(std::size_t index, Member member)
{
    // The handle stays empty, since the object is not known yet; objectFrom names the call whose
    // result supplies it. The index counts from 0 within the same group, so onResultOf(2, ...)
    // means the object from the third call.
    Call c = callOf(Handle(), member);
    c.objectFrom = index;
    return c;
}

// What the tools send together, and groups with failures among them, against Bracket (document
// 1) and Gearbox (document 2, active). Returns every result in order.
QStringList sendTogether(const std::shared_ptr<HostConnection> &transport)
{
    QStringList out;
    // The attach yields the application and its active document. The early returns leave a short
    // note as the last entry, so a run that stopped early shows where.
    auto attached = AttachToHost(transport);
    if (!attached || attached->doc.isEmpty())
        return {QStringLiteral("no attach")};
    const HostApplication app = attached->app;
    const HostDocument assembly = attached->doc;
    // Sends one group, adds each answer to the list in the order of the calls, and returns the
    // results for the walk to go on with. The copy into a vector gives invokeAll() the contiguous
    // list it takes.
    auto send = [&](std::initializer_list<Call> calls) {
        const std::vector<Call> list(calls);
        std::vector<HostResult<Value>> results = transport->invokeAll(list);
        for (const auto &r : results)
            out << describe(r);
        return results;
    };

    // The BOM walk: Name and GetChildren per component.
    auto config = assembly.GetActiveConfiguration();
    // If the configuration could not be had, its error is passed on as the root's, so that a
    // single check below covers both steps.
    auto root = config ? config->GetRootComponent() : HostResult<HostComponent>(config.error());
    if (!root || root->isEmpty())
        return out << QStringLiteral("no root");
    // A depth-first walk with its own stack instead of recursion, starting at the root component.
    std::vector<Handle> stack{root->handle()};
    while (!stack.empty()) {
        const Handle c = stack.back();
        stack.pop_back();
        const auto r =
            send({callOf(c, Member::ComponentName), callOf(c, Member::ComponentGetChildren)});
        // Without children the walk can't go on, so it ends here. A failed name is merely
        // recorded, as r[0] is not looked at.
        if (!r[1].ok())
            break;
        const HandleList &children = std::get<HandleList>(r[1].value());
        // Pushed in reverse so that the first child is popped first: children A, B, C are pushed
        // as C, B, A and visited as A, B, C. Empty handles are dropped, since calls on them would
        // be refused.
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            if (!it->isEmpty())
                stack.push_back(*it);
    }

    // The suppression walk: per feature the step on and the next feature's name together,
    // behind SelectByID and the edit on each match.
    auto part = app.ActivateDoc(QStringLiteral("Bracket.TRXMOD"));
    if (!part || part->isEmpty())
        return out << QStringLiteral("no part");
    auto first = part->FirstFeature();
    Handle feature = first ? first->handle() : Handle();
    // If there is no first feature the handle is empty, the name is an error, and the loop below
    // does not start.
    auto name = HostFeature(transport, feature).Name();
    // Keeps the last feature that had a handle; the loop ends with feature empty, and the next
    // group needs an object whose next feature does not come.
    Handle last;
    // Each round records the name it already holds and sends the next step together with the next
    // name, so a feature costs one group of calls and not two.
    while (!feature.isEmpty() && name) {
        out << *name;
        const Call next = callOf(feature, Member::FeatureGetNextFeature);
        // A matching feature is selected and suppressed in the same group as the step on, so the
        // step is the third call and its name refers to index 2. Otherwise the step is the first
        // call and the name refers to index 0.
        const auto r = name->contains(QStringLiteral("Fillet"))
                           ? send({callOf(part->handle(), Member::DocumentSelectByID,
                                          {*name, QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0}),
                                   callOf(part->handle(), Member::DocumentEditSuppress), next,
                                   onResultOf(2, Member::FeatureName)})
                           : send({next, onResultOf(0, Member::FeatureName)});
        // Both shapes end with the step and then the name, so the step is the second to last:
        // index 2 of four, or index 0 of two.
        const HostResult<Value> &got = r[r.size() - 2];
        last = feature;
        // After the last feature the step gives an empty handle and the name behind it an error,
        // and either one ends the loop. Both answers are already in the list, so the two paths are
        // compared on this ending too.
        feature = got.ok() ? std::get<Handle>(got.value()) : Handle();
        name = r.back().ok() ? HostResult<QString>(std::get<QString>(r.back().value()))
                             : HostResult<QString>(r.back().error());
    }
    // Objects from earlier calls that do not come, or are of another kind: refused as calls on
    // them would be before sending, so the host sees none of them. A property got and set on one.
    send({callOf(last, Member::FeatureGetNextFeature), onResultOf(0, Member::FeatureName),
          callOf(Handle("/Document/4242"), Member::DocumentFirstFeature),
          onResultOf(2, Member::FeatureName), callOf(part->handle(), Member::DocumentFirstFeature),
          onResultOf(4, Member::ComponentName), onResultOf(4, Member::FeatureGetNextFeature),
          onResultOf(6, Member::FeatureName), onResultOf(0, Member::FeatureGetNextFeature)});
    {
        // Both calls take their object from the first call of the group, the parameter. The kind
        // has to be set by hand because the same member stands for reading and for writing. The
        // order get, set, get shows the value before and after 0.02 is written.
        Call set = onResultOf(0, Member::ParameterSystemValue);
        set.kind = CallKind::PropertySet;
        set.args = {0.02};
        Call get = onResultOf(0, Member::ParameterSystemValue);
        get.kind = CallKind::PropertyGet;
        send({callOf(part->handle(), Member::DocumentParameter, {QStringLiteral("D1@Sketch1")}),
              get, set, get});
    }

    // Failures among good calls: each call gets its own answer, and the rest still run. A
    // never-issued handle and an unknown parameter reach the host; an empty handle and a member
    // of another kind are refused before sending.
    const auto params = send({
        callOf(Handle("/Document/4242"), Member::DocumentGetTitle),
        callOf(part->handle(), Member::DocumentParameter, {QStringLiteral("D1@Sketch1")}),
        callOf(Handle(), Member::DocumentGetTitle),
        Call{part->handle(), Member::ComponentName, {}},
        callOf(part->handle(), Member::DocumentParameter, {QStringLiteral("No@Such")}),
        callOf(Handle("/Application"), Member::ApplicationActiveDoc),
        Call{part->handle(), Member::DocumentGetTitle, {}, CallKind::PropertyGet},
        callOf(part->handle(), Member::DocumentSelectionManager),
    });
    // Properties set and got together, numbers and texts across.
    if (params[1].ok()) {
        // Index 1 is the good parameter call among the failures, so its handle proves that an
        // answer was not shifted by its failing neighbours. Without it this group is left out.
        const Handle param = std::get<Handle>(params[1].value());
        // The read directly behind the write must already see -0.0125. callsTogether() looks for
        // this number in the results and in the journal.
        send({Call{param, Member::ParameterSystemValue, {-0.0125}, CallKind::PropertySet},
              callOf(param, Member::ParameterSystemValue),
              callOf(Handle("/Application"), Member::ApplicationSendMsgToUser,
                     {QStringLiteral("Grüße \"quoted\"")}),
              callOf(part->handle(), Member::DocumentGetType)});
    }
    // A document closed in the middle: its handle goes stale for the calls behind.
    send({callOf(part->handle(), Member::DocumentGetTitle),
          callOf(Handle("/Application"), Member::ApplicationCloseDoc,
                 {QStringLiteral("Bracket.TRXMOD")}),
          callOf(part->handle(), Member::DocumentGetTitle),
          callOf(assembly.handle(), Member::DocumentGetType)});
    // The last entry is the assembly's type, 2. It shows that a call behind a stale one in the
    // same group is still carried out.
    return out;
}

} // namespace

// Each test, and each row of a test, gets a bus object of its own from init(), and cleanup() stops
// it and checks that it ended properly. Nothing is started for the test, so each one chooses
// whether there is a bus, activation, a host or a fake host.
class TestDBusTransport : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void activationByName();
    void noBusOrNoService_data();
    void noBusOrNoService();
    void wrappersJournal_data() { addPathRows(); }
    void wrappersJournal();
    void thirdPartyClients();
    void errorReplies_data();
    void errorReplies();
    void transportErrors_data() { addPathRows(); }
    void transportErrors();
    void hostKilled_data() { addPathRows(); }
    void hostKilled();
    void hostStopped_data() { addPathRows(); }
    void hostStopped();
    void exitApp_data() { addPathRows(); }
    void exitApp();
    void wrongReplyTypes_data();
    void wrongReplyTypes();
    void hostLacksMember();
    void callsTogether();
    void exitAppTogether_data() { addPathRows(); }
    void exitAppTogether();
    void malformedDocument();
    void unsafeRuntimeFolder();

  private:
    // A pointer, so that it can be replaced by a fresh bus: before each row in init(), and between
    // the two passes of callsTogether().
    std::unique_ptr<e2e::TestBus> m_bus;
};

void TestDBusTransport::init()
{
    m_bus = std::make_unique<e2e::TestBus>();
}

void TestDBusTransport::cleanup()
{
    // The diagnostics are read before the bus is destroyed, and the check comes last: a failing
    // QVERIFY2 returns at once, and the old bus would then not be released here.
    const bool clean = m_bus->stopClean();
    const QString diagnostics = m_bus->diagnostics();
    m_bus.reset();
    QVERIFY2(clean, qPrintable(diagnostics));
}

void TestDBusTransport::activationByName()
{
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    // The bus is up but no host is on it. That makes the pid seen after the call below proof that
    // the call itself started one.
    QCOMPARE(m_bus->hostPid(), 0);

    // The time limit has to cover the start of a process as well, not just an answer.
    auto transport = makeTransport(true, std::chrono::seconds(20));
    auto app = createHostApplication(transport);
    // The message asks for the error only when there is one, since a successful result has none to
    // give.
    QVERIFY2(app.ok(), qPrintable(app.ok() ? QString() : app.error().sentence));
    QVERIFY(m_bus->hostPid() > 0);
    // If the direct socket was not taken, whyPlain() puts the reason into the test log.
    QVERIFY2(transport->usesFrames(), qPrintable(transport->whyPlain()));

    // An activated host starts with no document.
    auto doc = app->ActiveDoc();
    QVERIFY(doc.ok());
    QVERIFY(doc->isEmpty());
    // A single line: creating the application object is not journaled, only the property read
    // after it.
    QCOMPARE(m_bus->journal(), QStringList{QStringLiteral("Application.ActiveDoc")});
}

void TestDBusTransport::noBusOrNoService_data()
{
    // The first row has no bus at all. The second has one that knows no way to start a host. Both
    // must give the same error code and differ in the reason named in the sentence.
    QTest::addColumn<bool>("startBus");
    QTest::addColumn<QString>("why");
    QTest::newRow("no-bus") << false << QStringLiteral("no session bus");
    QTest::newRow("no-service-file") << true << QStringLiteral("no Tralvex service is installed");
}

void TestDBusTransport::noBusOrNoService()
{
    QFETCH(bool, startBus);
    QFETCH(QString, why);
    if (startBus) {
        e2e::TestBus::Options o;
        o.activation = false;
        QVERIFY2(m_bus->start(o), qPrintable(m_bus->error()));
    }
    // The client finds its bus through this variable, so the row without a bus points it at a
    // socket that does not exist.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!startBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tralvex-test-bus");

    auto transport = makeTransport(true, std::chrono::seconds(5));
    QElapsedTimer t;
    t.start();
    auto app = transport->createObject(QStringLiteral("Tralvex.Application"));
    // Put back before the first check, because a failing check returns from the function and the
    // wrong address would then stay for the tests after this one.
    if (!startBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    QVERIFY(!app.ok());
    QCOMPARE(app.error().code, HostErrorCode::NotRunning);
    QVERIFY2(app.error().sentence.startsWith(
                 QStringLiteral("Tralvex is not running and could not be started")),
             qPrintable(app.error().sentence));
    QVERIFY2(app.error().sentence.contains(why), qPrintable(app.error().sentence));
    // The limit is below the transport's 5 seconds, so an answer in time can't be a timeout that
    // merely ran out.
    QVERIFY2(t.elapsed() < 4000, "no host must be an answer, not a wait");

    // Calls without an application object fail the same way, never hang.
    auto r = transport->invoke(
        Call{Handle("/Application"), Member::ApplicationActiveDoc, {}, CallKind::PropertyGet});
    QVERIFY(!r.ok());
}

// Runs the typed wrappers through the recorder and then compares what the client sent with what
// the host journaled, line by line and in order.
void TestDBusTransport::wrappersJournal()
{
    QFETCH(bool, frames);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));

    // Kept apart from the recorder, which does not offer usesFrames().
    auto inner = makeTransport(frames, std::chrono::seconds(20));
    auto recorder = std::make_shared<RecordingTransport>(inner);
    auto attached = AttachToHost(recorder);
    QVERIFY2(attached.ok(), qPrintable(attached.ok() ? QString() : attached.error().sentence));
    // Without this check the frames row could pass on the plain bus path and prove nothing about
    // the socket.
    QCOMPARE(inner->usesFrames(), frames);
    const HostApplication app = attached->app;
    const HostDocument doc = attached->doc;
    QVERIFY(!doc.isEmpty());

    // The scan's members, pipelined as the BOM tool sends them.
    auto title = doc.GetTitle();
    QVERIFY(title.ok());
    QCOMPARE(*title, QStringLiteral("Gearbox.TRXASM"));
    auto type = doc.GetType();
    QVERIFY(type.ok());
    QCOMPARE(*type, std::int32_t(DocAssembly));
    auto config = doc.GetActiveConfiguration();
    QVERIFY(config.ok());
    auto root = config->GetRootComponent();
    QVERIFY(root.ok() && !root->isEmpty());
    QStringList names;
    // Children are appended in reverse and taken from the end, so components come out in the order
    // of the tree with the root first. The check on names.first() relies on that.
    QList<HostComponent> stack{*root};
    while (!stack.isEmpty()) {
        const HostComponent c = stack.takeLast();
        auto nc = c.nameThenChildren();
        QVERIFY2(nc.ok(), qPrintable(nc.ok() ? QString() : nc.error().sentence));
        names << nc->name;
        for (auto it = nc->children.crbegin(); it != nc->children.crend(); ++it)
            if (!it->isEmpty())
                stack.append(*it);
    }
    // A loose lower bound that shows the walk went below the root without tying the test to the
    // sample's exact size.
    QVERIFY(names.size() > 5);
    QCOMPARE(names.first(), QStringLiteral("Gearbox"));

    // Values of every kind across the wire, in both directions.
    const QString text = QStringLiteral("Grüße \"quoted\" \\ back\nslash");
    QVERIFY(app.SendMsgToUser(text).ok());
    auto part = app.OpenDoc(
        e2e::TestBus::sample(QStringLiteral("visualbasic/parametric/Parametric.TRXMOD")), DocPart);
    QVERIFY2(part.ok(), qPrintable(part.ok() ? QString() : part.error().sentence));
    QVERIFY(!part->isEmpty());
    auto active = app.ActivateDoc(QStringLiteral("Parametric.TRXMOD"));
    QVERIFY(active.ok() && !active->isEmpty());
    auto param = active->Parameter(QStringLiteral("XValue@Sketch1"));
    QVERIFY(param.ok() && !param->isEmpty());
    // A negative fraction, to go with the whole numbers, the 1e-9 and the flag below; each of them
    // must be written the same way by client and host.
    QVERIFY(param->setSystemValue(-0.125).ok());
    auto sel = active->SelectionManager();
    QVERIFY(sel.ok());
    auto count = sel->GetSelectedObjectCount();
    QVERIFY(count.ok());
    auto point = sel->GetSelectionPointInSketchSpace(1);
    QVERIFY(point.ok());
    QVERIFY(active->SetAddToDB(true).ok());
    QVERIFY(active->CreateLineVB(0, 0, 0, 1.5, 1e-9, -2).ok());
    QVERIFY(active->CreateText(QStringLiteral("N8"), 0.01, 0.02, 0, 0.0035, 0).ok());
    QVERIFY(app.CloseDoc(QStringLiteral("Parametric.TRXMOD")).ok());

    // Equality of the lists means that no call was lost, doubled or reordered, and that both sides
    // write the arguments in the same form.
    QCOMPARE(m_bus->journal(), recorder->calls());
    QCOMPARE(m_bus->messages(), QStringList{text});
}

void TestDBusTransport::thirdPartyClients()
{
    // Both tools are needed, so the test is skipped unless both are installed; neither is part of
    // the client under test.
    const QString busctl = QStandardPaths::findExecutable(QStringLiteral("busctl"));
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    if (busctl.isEmpty() || gdbus.isEmpty())
        QSKIP("busctl (systemd) and gdbus (libglib2.0-bin) are needed");
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));

    QString out, err;
    QCOMPARE(runTool(busctl,
                     {"--user", "call", "Tralvex.Application", "/Application",
                      "Tralvex.Application", "ActiveDoc"},
                     &out, &err),
             1); // a property, not a method
    // The same member as above, now read as a property, which is how the host offers it.
    QCOMPARE(runTool(busctl,
                     {"--user", "get-property", "Tralvex.Application", "/Application",
                      "Tralvex.Application", "ActiveDoc"},
                     &out, &err),
             0);
    // busctl prints the type signature before the value: o for an object path here, s for a text
    // below.
    QCOMPARE(out.trimmed(), QStringLiteral("o \"/Document/1\""));
    QCOMPARE(runTool(busctl,
                     {"--user", "call", "Tralvex.Application", "/Document/1", "Tralvex.Document",
                      "GetTitle"},
                     &out, &err),
             0);
    QCOMPARE(out.trimmed(), QStringLiteral("s \"Gearbox.TRXASM\""));
    QCOMPARE(runTool(gdbus,
                     {"call", "--session", "-d", "Tralvex.Application", "-o", "/Application", "-m",
                      "Tralvex.Application.SendMsgToUser", "hello from gdbus"},
                     &out, &err),
             0);
    QCOMPARE(m_bus->messages(), QStringList{QStringLiteral("hello from gdbus")});

    // Introspection is complete: every member of a kind, with argument names.
    QCOMPARE(runTool(gdbus,
                     {"introspect", "--session", "--xml", "-d", "Tralvex.Application", "-o",
                      "/Document/1"},
                     &out, &err),
             0);
    // Goes through the client's own member table, so a member added there and not described by the
    // host fails here under its name.
    for (const MemberInfo &m : allMembers()) {
        if (m.kind != ObjectKind::Document)
            continue;
        // The tag is left open after the name, because attributes that differ from member to
        // member follow it.
        const QString tag = m.isProperty ? QStringLiteral("<property name=\"%1\"")
                                         : QStringLiteral("<method name=\"%1\"");
        QVERIFY2(out.contains(tag.arg(QLatin1String(m.name.data(), qsizetype(m.name.size())))),
                 m.name.data());
    }
    QVERIFY(out.contains(QStringLiteral("<arg type=\"d\" name=\"x1\" direction=\"in\"/>")));
    // The tree is found by introspection, so this shows that the host lists its fixed objects to
    // clients that know nothing of them.
    QCOMPARE(runTool(busctl, {"--user", "tree", "Tralvex.Application"}, &out, &err), 0);
    QVERIFY(out.contains(QStringLiteral("/Control")));
    QVERIFY(out.contains(QStringLiteral("/Application")));
}

void TestDBusTransport::errorReplies_data()
{
    // The arguments follow a common "gdbus call" on the host's name, so each row gives the object
    // path, the member and its arguments.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("errorName");
    QTest::newRow("unknown-member")
        << QStringList{"-o", "/Component/1", "-m", "Tralvex.Component.NoSuchMember"}
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    // GetTitle exists, but on documents. The host must judge a member by the kind of the object
    // and not by its name alone.
    QTest::newRow("member-of-another-kind")
        << QStringList{"-o", "/Component/1", "-m", "Tralvex.Component.GetTitle"}
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    // OpenDoc takes a path and a type, and the type is left out here.
    QTest::newRow("bad-arguments")
        << QStringList{"-o", "/Application", "-m", "Tralvex.Application.OpenDoc", "only-a-path"}
        << QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    // A well-formed path whose number was not issued, while the next row has a path with no
    // number. Both get the same error name.
    QTest::newRow("stale-handle") << QStringList{"-o", "/Component/99999", "-m",
                                                 "Tralvex.Component.Name"}
                                  << QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    QTest::newRow("not-a-handle") << QStringList{"-o", "/Component/x", "-m",
                                                 "Tralvex.Component.Name"}
                                  << QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    // Goes through the standard Properties interface. The angle brackets are gdbus's way of
    // writing a variant, which Set requires.
    QTest::newRow("read-only-property")
        << QStringList{"-o",
                       "/Application",
                       "-m",
                       "org.freedesktop.DBus.Properties.Set",
                       "Tralvex.Application",
                       "ActiveDoc",
                       "<objectpath '/Document/1'>"}
        << QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
    // The property can be written, but the variant holds a text where a number belongs, so the
    // type is what gets refused.
    QTest::newRow("property-of-wrong-type")
        << QStringList{"-o",
                       "/Parameter/1",
                       "-m",
                       "org.freedesktop.DBus.Properties.Set",
                       "Tralvex.Parameter",
                       "SystemValue",
                       "<'text'>"}
        << QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    QTest::newRow("method-read-as-property")
        << QStringList{"-o",
                       "/Document/1",
                       "-m",
                       "org.freedesktop.DBus.Properties.Get",
                       "Tralvex.Document",
                       "GetTitle"}
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
    QTest::newRow("control-bad-arguments")
        << QStringList{"-o", "/Control", "-m", "Tralvex.Control.SelectPoint", "1.0"}
        << QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
}

void TestDBusTransport::errorReplies()
{
    QFETCH(QStringList, args);
    QFETCH(QString, errorName);
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    if (gdbus.isEmpty())
        QSKIP("gdbus (libglib2.0-bin) is needed");
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    // Two documents are opened so that the last check can count them and see that the refused call
    // changed nothing.
    QVERIFY2(m_bus->startHost(
                 {e2e::TestBus::sample(QStringLiteral("visualbasic/parametric/Parametric.TRXMOD")),
                  e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));

    QString out, err;
    const int code = runTool(
        gdbus, QStringList{"call", "--session", "-d", "Tralvex.Application"} + args, &out, &err);
    // Above 0 and not merely different from 0: runTool() returns negative values when the tool did
    // not run properly, and these must not pass for an error reply.
    QVERIFY2(code > 0, qPrintable(out));
    // gdbus prints the D-Bus error name on stderr, so the exact name is checked as another program
    // would see it.
    QVERIFY2(err.contains(errorName), qPrintable(err));
    // The host took no harm.
    QVERIFY(m_bus->documents().size() == 2);
}

void TestDBusTransport::transportErrors()
{
    QFETCH(bool, frames);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(
                 QStringLiteral("visualbasic/parametric/Parametric.TRXMOD"))}),
             qPrintable(m_bus->error()));
    // The same cases must give the same codes on both paths, whether the client refuses a call
    // itself or the host does.
    auto transport = makeTransport(frames, std::chrono::seconds(20));
    auto attached = AttachToHost(transport);
    QVERIFY(attached.ok() && !attached->doc.isEmpty());
    const HostDocument doc = attached->doc;

    // One wrong call and the code it must give, with a name for the failure message.
    struct Case
    {
        const char *name;
        Call call;
        HostErrorCode code;
    };
    // Covers a member of another kind, a wrong argument type, a method read as a property, a write
    // to a read-only property, and two handles without an object. The read-only write counts as
    // BadArguments, while a never-issued handle and an empty one are both StaleObject.
    const Case cases[] = {
        {"member-of-another-kind", Call{doc.handle(), Member::ComponentName, {}},
         HostErrorCode::UnknownMember},
        {"bad-arguments", Call{doc.handle(), Member::DocumentParameter, {std::int32_t(3)}},
         HostErrorCode::BadArguments},
        {"method-as-property",
         Call{doc.handle(), Member::DocumentGetTitle, {}, CallKind::PropertyGet},
         HostErrorCode::UnknownMember},
        {"read-only-property",
         Call{Handle("/Application"),
              Member::ApplicationActiveDoc,
              {Handle()},
              CallKind::PropertySet},
         HostErrorCode::BadArguments},
        {"never-issued-handle", Call{Handle("/Document/4242"), Member::DocumentGetTitle, {}},
         HostErrorCode::StaleObject},
        {"empty-handle", Call{Handle(), Member::DocumentGetTitle, {}}, HostErrorCode::StaleObject},
    };
    // No calls at all: no results, and nothing read that is not there.
    QVERIFY(transport->invokeAll({}).empty());
    for (const Case &c : cases) {
        auto r = transport->invoke(c.call);
        QVERIFY2(!r.ok(), c.name);
        // QVERIFY2 is used instead of QCOMPARE because the loop's cases are not rows of their own;
        // the message has to name the case.
        QVERIFY2(r.error().code == c.code, qPrintable(QString::fromLatin1(c.name) +
                                                      QLatin1String(": ") + r.error().sentence));
        QVERIFY2(!r.error().sentence.isEmpty(), c.name);
    }

    // A handle of a closed document is stale.
    QVERIFY(attached->app.CloseDoc(QStringLiteral("Parametric.TRXMOD")).ok());
    // doc still holds its handle from before the close, so the call must be refused and must not
    // reach some other document.
    auto title = doc.GetTitle();
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::StaleObject);
    // Errors leave the connection usable.
    auto none = attached->app.ActiveDoc();
    QVERIFY(none.ok());
    // The only document was closed above, so the active one is empty. This is an answer and not an
    // error.
    QVERIFY(none->isEmpty());
}

void TestDBusTransport::hostKilled()
{
    QFETCH(bool, frames);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    auto transport = makeTransport(frames, std::chrono::seconds(20));
    auto attached = AttachToHost(transport);
    QVERIFY(attached.ok() && !attached->doc.isEmpty());
    // A second connection, because the first call after a loss may be handled differently from
    // those that follow. other meets the loss with a group of calls, the first transport with a
    // single one.
    auto other = makeTransport(frames, std::chrono::seconds(20));
    QVERIFY(AttachToHost(other).ok());
    QCOMPARE(other->usesFrames(), frames);

    ::kill(pid_t(m_bus->hostProcess()->processId()), SIGKILL);
    // Waits until the host is really gone; without it the calls below could still race with the
    // dying process.
    QVERIFY(m_bus->hostProcess()->waitForFinished(5000));

    QElapsedTimer t;
    t.start();
    // Calls sent together as the first after the loss.
    auto first = HostComponent(other, Handle("/Component/1")).nameThenChildren();
    QVERIFY(!first.ok());
    QCOMPARE(first.error().code, HostErrorCode::HostGone);
    auto title = attached->doc.GetTitle();
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::HostGone);
    // Every later call fails at once, the pipelined pair included, and starts no new host.
    auto type = attached->doc.GetType();
    QVERIFY(!type.ok());
    QCOMPARE(type.error().code, HostErrorCode::HostGone);
    // By now this transport knows of the loss, so this covers a group sent on a connection already
    // marked as gone.
    auto pair = HostComponent(transport, Handle("/Component/1")).nameThenChildren();
    QVERIFY(!pair.ok());
    QCOMPARE(pair.error().code, HostErrorCode::HostGone);
    // Far below the 20 second limit, so passing means the loss was noticed and no call ran into
    // its timeout.
    QVERIFY2(t.elapsed() < 5000, "a host that is gone must be noticed, not waited for");
    // Activation is on in this test, so a stray call to the host's name would have started a new
    // one; the pid would then not be 0.
    QCOMPARE(m_bus->hostPid(), 0);

    // A new attach starts a new host through activation.
    auto again = AttachToHost(transport);
    QVERIFY2(again.ok(), qPrintable(again.ok() ? QString() : again.error().sentence));
    // The new host has no document open. The empty one returned here shows that the attach did not
    // reach anything of the old host.
    QVERIFY(again->doc.isEmpty());
}

void TestDBusTransport::hostStopped()
{
    QFETCH(bool, frames);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    // Short, because each call to the stopped host has to wait it out. It is raised again further
    // down, before calls that must succeed.
    auto transport = makeTransport(frames, std::chrono::milliseconds(300));
    auto attached = AttachToHost(transport);
    QVERIFY(attached.ok() && !attached->doc.isEmpty());
    auto config = attached->doc.GetActiveConfiguration();
    QVERIFY(config.ok());
    auto root = config->GetRootComponent();
    QVERIFY(root.ok());

    // SIGSTOP leaves the process, its sockets and its bus name in place, so to the client the host
    // exists but is silent. That is what separates Timeout here from HostGone in hostKilled().
    const pid_t pid = pid_t(m_bus->hostProcess()->processId());
    ::kill(pid, SIGSTOP);
    // The answer is just kept here; it is checked after the host has been set going again.
    auto title = attached->doc.GetTitle();
    // The calls sent together wait through the waiting hook as well.
    QCOMPARE(transport->usesFrames(), frames);
    // Counts how often the transport calls the hook during the wait. The count shows that a group
    // of calls does not block without calling it.
    int hookRuns = 0;
    transport->setWhileWaiting([&](std::chrono::milliseconds) { ++hookRuns; });
    auto pair = root->nameThenChildren();
    // Cleared because the hook refers to the local counter, and later calls should not run it.
    transport->setWhileWaiting({});
    // A host that owns the name but does not answer the attach: no answer in time, not "not
    // running".
    auto late = createHostApplication(makeTransport(frames, std::chrono::milliseconds(300)));
    ::kill(pid, SIGCONT);
    QVERIFY(!late.ok());
    QCOMPARE(late.error().code, HostErrorCode::Timeout);
    QVERIFY(hookRuns > 0);
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::Timeout);
    QVERIFY(!pair.ok());
    QCOMPARE(pair.error().code, HostErrorCode::Timeout);

    // Once the host runs again, late answers are not mistaken for new ones.
    transport->setTimeout(std::chrono::seconds(20));
    // The answer to the timed-out GetTitle is a text and may arrive first now. Taken for this
    // call's answer it would give the wrong type instead of the document type.
    auto type = attached->doc.GetType();
    QVERIFY2(type.ok(), qPrintable(type.ok() ? QString() : type.error().sentence));
    QCOMPARE(*type, std::int32_t(DocAssembly));
    // The same for a group: the late name and children of the first pair must not be matched to
    // this one.
    auto pair2 = root->nameThenChildren();
    QVERIFY(pair2.ok());
    QCOMPARE(pair2->name, QStringLiteral("Gearbox"));
}

void TestDBusTransport::exitApp()
{
    QFETCH(bool, frames);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost(), qPrintable(m_bus->error()));
    const QString address = m_bus->directAddress();
    QVERIFY(address.startsWith(QStringLiteral("unix:path=")));
    // Cuts off the 10 characters of "unix:path=", so that "unix:path=/a/socket" becomes
    // "/a/socket", a path the file checks can use.
    const QString socketPath = address.mid(10);
    QVERIFY(QFileInfo::exists(socketPath));

    auto transport = makeTransport(frames, std::chrono::seconds(20));
    auto app = createHostApplication(transport);
    QVERIFY(app.ok());
    auto exited = app->ExitApp();
    // The call itself must succeed: the host answers ExitApp before it ends.
    QVERIFY2(exited.ok(), qPrintable(exited.ok() ? QString() : exited.error().sentence));
    QProcess *host = m_bus->hostProcess();
    QVERIFY(host->waitForFinished(10000));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), 0);
    // The host removes its socket file on a normal exit, so no later client can try a dead one.
    QVERIFY(!QFileInfo::exists(socketPath));
    // The name must be free before the next attach. While the old host still owned it, the attach
    // could go there instead of starting a new one.
    QVERIFY(m_bus->waitHostGone());

    // The next attach starts a new host, and its calls reach it, not the socket of the old one.
    auto again = AttachToHost(transport);
    QVERIFY2(again.ok(), qPrintable(again.ok() ? QString() : again.error().sentence));
    QVERIFY(again->doc.isEmpty());
    // The transport that used the old host's socket must take up the new host's, not fall back to
    // the bus for good.
    QCOMPARE(transport->usesFrames(), frames);
    // The journal now comes from the new host and holds just the attach's own read of the active
    // document, so nothing was sent twice.
    QCOMPARE(m_bus->journal(), QStringList{QStringLiteral("Application.ActiveDoc")});
}

void TestDBusTransport::wrongReplyTypes_data()
{
    // However the host declares its connection, or does not, the client takes the plain path
    // without a word, and each call gets its own answer.
    QTest::addColumn<int>("declaration");
    // The enumeration travels as an int, which Qt Test can store in a column without further
    // declarations, and is turned back in the test.
    QTest::newRow("no-extension") << int(FakeBusHost::Declaration::None);
    QTest::newRow("declaration-of-wrong-types") << int(FakeBusHost::Declaration::WrongType);
    QTest::newRow("socket-that-is-not-there") << int(FakeBusHost::Declaration::NoSuchSocket);
    QTest::newRow("versions-not-shared") << int(FakeBusHost::Declaration::OtherVersions);
}

void TestDBusTransport::wrongReplyTypes()
{
    QFETCH(int, declaration);
    e2e::TestBus::Options o;
    // Without activation no real host can be started, so the fake one is sure to give the answers.
    o.activation = false;
    QVERIFY2(m_bus->start(o), qPrintable(m_bus->error()));
    // Local to the test, so its thread has ended and its connection is closed before cleanup()
    // stops the bus.
    FakeBusHost fake{FakeBusHost::Declaration(declaration)};
    QVERIFY(fake.start(m_bus->address().toUtf8()));

    // Asks for frames on purpose: the check on usesFrames() below then shows that the client
    // itself turned away from them.
    auto transport = makeTransport(true, std::chrono::seconds(10));
    auto app = createHostApplication(transport);
    QVERIFY2(app.ok(), qPrintable(app.ok() ? QString() : app.error().sentence));
    QVERIFY(!transport->usesFrames());

    auto doc = app->ActiveDoc();
    QVERIFY(!doc.ok());
    // The host replies with a text that looks like an object path. The client must go by the
    // declared type and not accept it for its content.
    QCOMPARE(doc.error().code, HostErrorCode::WrongReplyType);
    auto title = HostDocument(transport, Handle("/Document/1")).GetTitle();
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::WrongReplyType);
    // The wrapper needs both answers, so it fails as a whole although the name arrives in the
    // right type.
    auto pair = HostComponent(transport, Handle("/Component/1")).nameThenChildren();
    QVERIFY(!pair.ok());
    QCOMPARE(pair.error().code, HostErrorCode::WrongReplyType);
    QVERIFY(!pair.error().sentence.isEmpty());

    // Each call of the pair gets its own answer: the name, and the children names instead of
    // objects.
    const Call calls[] = {callOf(Handle("/Component/1"), Member::ComponentName),
                          callOf(Handle("/Component/1"), Member::ComponentGetChildren)};
    const auto results = transport->invokeAll(calls);
    QCOMPARE(results.size(), std::size_t(2));
    QCOMPARE(describe(results[0]), QStringLiteral("\"Root\""));
    // The expected text is built from the same error for the same call, so this checks which call
    // the error is attached to and not just its code.
    QCOMPARE(describe(results[1]), describe(HostError::wrongReplyType(calls[1], {})));
}

void TestDBusTransport::hostLacksMember()
{
    // A host that runs but lacks a member: that member's failure, named, not "not running".
    e2e::TestBus::Options o;
    o.activation = false;
    QVERIFY2(m_bus->start(o), qPrintable(m_bus->error()));
    FakeBusHost fake{FakeBusHost::Declaration::None, {QStringLiteral("GetTitle")}};
    QVERIFY(fake.start(m_bus->address().toUtf8()));
    // The fake host declares no direct socket, so with frames allowed the client still ends up on
    // the bus. The error must be the same whether or not it looked for the socket first.
    for (bool frames : {true, false}) {
        auto transport = makeTransport(frames, std::chrono::seconds(10));
        QVERIFY(createHostApplication(transport).ok());
        // The path has a different form from the others in these tests. The fake host ignores it,
        // so the error comes from the member alone.
        auto title = HostDocument(transport, Handle("/h/o17")).GetTitle();
        QVERIFY(!title.ok());
        QCOMPARE(title.error().code, HostErrorCode::UnknownMember);
        QCOMPARE(title.error().member, QStringLiteral("GetTitle"));
        QVERIFY2(title.error().sentence.contains(QStringLiteral("\"GetTitle\"")),
                 qPrintable(title.error().sentence));
        QVERIFY2(title.error().detail.contains(QStringLiteral("GetTitle")),
                 qPrintable(title.error().detail));
    }
}

void TestDBusTransport::malformedDocument()
{
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QTemporaryDir dir;
    // The JSON breaks off after "name":, inside the root object, so parsing fails at a position
    // that the host can report.
    const QString bad = writeFile(dir.path(), QStringLiteral("Broken.TRXASM"),
                                  "{\n  \"type\": \"assembly\",\n  \"root\": { \"name\": \n");
    // The broken file comes first, so the good one behind it shows that the host goes on with its
    // list after a refusal.
    QVERIFY2(m_bus->startHost({bad, e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    const QString err = m_bus->hostStderr();
    QVERIFY2(err.contains(QStringLiteral("Broken.TRXASM")), qPrintable(err));
    // Looks for a line and a column, such as 4:1, without fixing the numbers.
    QVERIFY2(err.contains(QRegularExpression(QStringLiteral("\\d+:\\d+"))), qPrintable(err));

    // The host runs on with the good file active.
    const QStringList docs = m_bus->documents();
    QCOMPARE(docs.size(), 1);
    // The star at the start marks the active document in this list.
    QVERIFY2(docs.first().startsWith(QStringLiteral("* Gearbox.TRXASM")), qPrintable(docs.first()));
    // Opening it again through the control object reports it as well.
    QVERIFY(m_bus->open(bad).contains(QStringLiteral("Broken.TRXASM")));
    QCOMPARE(m_bus->documents().size(), 1);

    // Quit through the control object ends the host normally.
    QVERIFY(m_bus->quit());
    QVERIFY(m_bus->hostProcess()->waitForFinished(10000));
    // Exit code 0 although a file was refused earlier: the refusal does not count against the
    // whole run.
    QCOMPARE(m_bus->hostProcess()->exitCode(), 0);
}

void TestDBusTransport::unsafeRuntimeFolder()
{
    // A socket folder that is a link to somewhere else is not used: the bus serves instead.
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QTemporaryDir elsewhere;
    // The link is made before the host starts, at the place where the host would put its socket
    // folder.
    QVERIFY(QFile::link(elsewhere.path(), m_bus->runtimeDir() + QStringLiteral("/tralvex-sim")));
    QVERIFY2(m_bus->startHost(), qPrintable(m_bus->error()));
    QCOMPARE(m_bus->directAddress(), QString());
    // Looks for the reason on the host's stderr, since a client would merely see that no address
    // is offered.
    QVERIFY(m_bus->hostStderr().contains(QStringLiteral("not a folder")));

    auto transport = makeTransport(true, std::chrono::seconds(20));
    auto app = createHostApplication(transport);
    QVERIFY(app.ok());
    // Frames were allowed, so this shows the client going over to the bus by itself, and the read
    // below shows that it works there.
    QVERIFY(!transport->usesFrames());
    QVERIFY(app->ActiveDoc().ok());
}

void TestDBusTransport::callsTogether()
{
    // The same calls on both paths: the host sees the same calls, and every call gets the same
    // answer.
    struct Run
    {
        QStringList results, journal, messages;
        bool frames = false;
    };
    Run runs[2];
    for (int i = 0; i < 2; ++i) {
        const bool frames = i == 0;
        // Each pass has a new bus and a new host, so object numbers start over and Document#1
        // means Bracket in both journals. Against a single host the second pass would find the
        // first one's changes.
        QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
        QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Bracket.TRXMOD")),
                                   e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
                 qPrintable(m_bus->error()));
        auto transport = makeTransport(frames, std::chrono::seconds(20));
        runs[i].results = sendTogether(transport);
        runs[i].frames = transport->usesFrames();
        // Read while the host still runs, because the journal is asked of it and stopClean() ends
        // it.
        runs[i].journal = m_bus->journal();
        runs[i].messages = m_bus->messages();
        QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
        // Also done after the second pass, which leaves an unstarted bus for cleanup() to stop.
        m_bus = std::make_unique<e2e::TestBus>();
    }
    // Makes sure that the two runs really took different paths; otherwise the comparisons below
    // would hold without showing anything.
    QVERIFY(runs[0].frames);
    QVERIFY(!runs[1].frames);
    QCOMPARE(runs[0].results, runs[1].results);
    QCOMPARE(runs[0].journal, runs[1].journal);
    QCOMPARE(runs[0].messages, runs[1].messages);

    // What the calls did, spot-checked.
    const QStringList &results = runs[0].results;
    // The quotes belong to the journal form that describe() gives. Fillet1 below has none, because
    // the feature walk adds its names as they are.
    QCOMPARE(results.first(), QStringLiteral("\"Gearbox\""));
    QVERIFY(results.contains(QStringLiteral("Fillet1")));
    QVERIFY(results.contains(QStringLiteral("-0.0125")));
    QCOMPARE(runs[0].messages, QStringList{QStringLiteral("Grüße \"quoted\"")});
    const QStringList &journal = runs[0].journal;
    QVERIFY(journal.contains(
        QStringLiteral("Document#1.SelectByID(\"Fillet2\", \"BODYFEATURE\", 0, 0, 0)")));
    QVERIFY(journal.contains(QStringLiteral("Parameter#1.SystemValue = -0.0125")));
    // A call the bus layer refuses is journaled as it came, on both paths alike; calls the
    // client refuses before sending leave no trace.
    QCOMPARE(journal.count(QStringLiteral("Document#4242.GetTitle()")), 1);
    // Bracket is document 1, and sendTogether() asks it for a component's name. A line of this
    // kind would mean that the client sent a call it has to refuse.
    for (const QString &line : journal)
        QVERIFY2(!line.startsWith(QStringLiteral("Document#1.Name")), qPrintable(line));
    int staleAnswers = 0;
    // The comparison adds 1 for each line that starts with the StaleObject code.
    for (const QString &r : results)
        staleAnswers +=
            r.startsWith(QStringLiteral("error %1:").arg(int(HostErrorCode::StaleObject)));
    // The never-issued handle (twice), the empty one, the closed document, and the calls on the
    // objects that did not come: the name after the last feature (in the walk and once more),
    // after a failed call, and the step on from the empty handle.
    QCOMPARE(staleAnswers, 8);
    QCOMPARE(results.last(), QStringLiteral("2"));
}

void TestDBusTransport::exitAppTogether()
{
    // Calls sent behind ExitApp are lost with the host, answered or not.
    QFETCH(bool, frames);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    auto transport = makeTransport(frames, std::chrono::seconds(20));
    auto attached = AttachToHost(transport);
    QVERIFY(attached.ok() && !attached->doc.isEmpty());
    QCOMPARE(transport->usesFrames(), frames);

    // ExitApp stands in the middle: the call before it must still be answered, and the one behind
    // it must fail as the host's loss.
    const Call calls[] = {callOf(attached->doc.handle(), Member::DocumentGetTitle),
                          callOf(Handle("/Application"), Member::ApplicationExitApp),
                          callOf(attached->doc.handle(), Member::DocumentGetType)};
    QElapsedTimer t;
    t.start();
    const auto results = transport->invokeAll(calls);
    // Half the transport's limit, so the lost call was ended by the closing connection and not by
    // its timeout.
    QVERIFY2(t.elapsed() < 10000, "a host that ended must be noticed, not waited for");
    QCOMPARE(describe(results[0]), QStringLiteral("\"Gearbox.TRXASM\""));
    // ExitApp returns nothing, and its answer must arrive although the host is ending. The
    // expected line is built from an empty value, so it does not depend on how that is written.
    QCOMPARE(describe(results[1]), describe(Value(Empty{})));
    QVERIFY(!results[2].ok());
    QCOMPARE(results[2].error().code, HostErrorCode::HostGone);
    QVERIFY(m_bus->hostProcess()->waitForFinished(10000));
    QCOMPARE(m_bus->hostProcess()->exitCode(), 0);
    // Until the next attach, every call fails at once.
    QCOMPARE(attached->doc.GetTitle().error().code, HostErrorCode::HostGone);
}

// No window is shown here, so an application object without a display is enough, and the test can
// run where there is none.
QTEST_GUILESS_MAIN(TestDBusTransport)
#include "tst_dbustransport.moc"
