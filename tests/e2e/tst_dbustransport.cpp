// The real tralvex-sim on a private bus, driven through DBusTransport and third-party clients.
#include "dbustransport.h"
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
    explicit RecordingTransport(std::shared_ptr<DBusTransport> inner) : m_inner(std::move(inner)) {}

    HostResult<Handle> createObject(const QString &className) override
    {
        return m_inner->createObject(className);
    }
    HostResult<Value> invoke(const Call &call) override
    {
        m_calls << call.toString();
        return m_inner->invoke(call);
    }
    std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls) override
    {
        for (const Call &c : calls)
            m_calls << c.toString();
        return m_inner->invokeAll(calls);
    }

    QStringList calls() const { return m_calls; }

  private:
    std::shared_ptr<DBusTransport> m_inner;
    QStringList m_calls;
};

std::shared_ptr<DBusTransport> makeTransport(bool direct, std::chrono::milliseconds timeout)
{
    DBusTransport::Options o;
    o.direct = direct;
    o.timeout = timeout;
    return std::make_shared<DBusTransport>(o);
}

void addPathRows()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("direct") << true;
    QTest::newRow("bus") << false;
}

// Runs a third-party client, bounded; returns its exit code, fills its output.
int runTool(const QString &program, const QStringList &args, QString *out, QString *err)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return -1;
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return -2;
    }
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

// A host that answers every member with a reply of the wrong type, on its own thread.
class WrongTypesHost
{
  public:
    bool start(const QByteArray &address)
    {
        if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.constData()) < 0 ||
            sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0 ||
            sd_bus_add_fallback(m_bus, nullptr, "/", &WrongTypesHost::onMessage, nullptr) < 0 ||
            sd_bus_request_name(m_bus, "Tralvex.Application", 0) < 0)
            return false;
        m_thread = std::thread([this] {
            while (!m_stop) {
                while (sd_bus_process(m_bus, nullptr) > 0) {
                }
                sd_bus_wait(m_bus, 20000);
            }
        });
        return true;
    }
    ~WrongTypesHost()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        sd_bus_flush_close_unref(m_bus);
    }

  private:
    static int onMessage(sd_bus_message *m, void *, sd_bus_error *)
    {
        if (!sd_bus_message_is_method_call(m, nullptr, nullptr))
            return 0;
        const int r = reply(m);
        return r < 0 ? r : 1; // handled
    }
    static int reply(sd_bus_message *m)
    {
        if (!sd_bus_message_is_method_call(m, nullptr, nullptr))
            return 0;
        const std::string_view member = sd_bus_message_get_member(m);
        if (member == "DirectAddress")
            return sd_bus_reply_method_return(m, "s", "");
        if (member == "Get") // ActiveDoc as text instead of an object
            return sd_bus_reply_method_return(m, "v", "s", "/Document/1");
        if (member == "GetChildren") // names instead of objects
            return sd_bus_reply_method_return(m, "as", 1, "child");
        if (member == "Name")
            return sd_bus_reply_method_return(m, "s", "Root");
        return sd_bus_reply_method_return(m, "i", 7); // GetTitle and the rest
    }

    sd_bus *m_bus = nullptr;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace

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
    void wrongReplyTypes();
    void malformedDocument();
    void unsafeRuntimeFolder();

  private:
    std::unique_ptr<e2e::TestBus> m_bus;
};

void TestDBusTransport::init()
{
    m_bus = std::make_unique<e2e::TestBus>();
}

void TestDBusTransport::cleanup()
{
    const bool clean = m_bus->stopClean();
    const QString diagnostics = m_bus->diagnostics();
    m_bus.reset();
    QVERIFY2(clean, qPrintable(diagnostics));
}

void TestDBusTransport::activationByName()
{
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QCOMPARE(m_bus->hostPid(), 0);

    auto transport = makeTransport(true, std::chrono::seconds(20));
    auto app = createHostApplication(transport);
    QVERIFY2(app.ok(), qPrintable(app.ok() ? QString() : app.error().sentence));
    QVERIFY(m_bus->hostPid() > 0);
    QVERIFY(transport->isDirect());

    // An activated host starts with no document.
    auto doc = app->ActiveDoc();
    QVERIFY(doc.ok());
    QVERIFY(doc->isEmpty());
    QCOMPARE(m_bus->journal(), QStringList{QStringLiteral("Application.ActiveDoc")});
}

void TestDBusTransport::noBusOrNoService_data()
{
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
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!startBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tralvex-test-bus");

    auto transport = makeTransport(true, std::chrono::seconds(5));
    QElapsedTimer t;
    t.start();
    auto app = transport->createObject(QStringLiteral("Tralvex.Application"));
    if (!startBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    QVERIFY(!app.ok());
    QCOMPARE(app.error().code, HostErrorCode::NotRunning);
    QVERIFY2(app.error().sentence.startsWith(
                 QStringLiteral("Tralvex is not running and could not be started")),
             qPrintable(app.error().sentence));
    QVERIFY2(app.error().sentence.contains(why), qPrintable(app.error().sentence));
    QVERIFY2(t.elapsed() < 4000, "no host must be an answer, not a wait");

    // Calls without an application object fail the same way, never hang.
    auto r = transport->invoke(
        Call{Handle("/Application"), Member::ApplicationActiveDoc, {}, CallKind::PropertyGet});
    QVERIFY(!r.ok());
}

void TestDBusTransport::wrappersJournal()
{
    QFETCH(bool, direct);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));

    auto inner = makeTransport(direct, std::chrono::seconds(20));
    auto recorder = std::make_shared<RecordingTransport>(inner);
    auto attached = AttachToHost(recorder);
    QVERIFY2(attached.ok(), qPrintable(attached.ok() ? QString() : attached.error().sentence));
    QCOMPARE(inner->isDirect(), direct);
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

    QCOMPARE(m_bus->journal(), recorder->calls());
    QCOMPARE(m_bus->messages(), QStringList{text});
}

void TestDBusTransport::thirdPartyClients()
{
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
    QCOMPARE(runTool(busctl,
                     {"--user", "get-property", "Tralvex.Application", "/Application",
                      "Tralvex.Application", "ActiveDoc"},
                     &out, &err),
             0);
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
    for (const MemberInfo &m : allMembers()) {
        if (m.kind != ObjectKind::Document)
            continue;
        const QString tag = m.isProperty ? QStringLiteral("<property name=\"%1\"")
                                         : QStringLiteral("<method name=\"%1\"");
        QVERIFY2(out.contains(tag.arg(QLatin1String(m.name.data(), qsizetype(m.name.size())))),
                 m.name.data());
    }
    QVERIFY(out.contains(QStringLiteral("<arg type=\"d\" name=\"x1\" direction=\"in\"/>")));
    QCOMPARE(runTool(busctl, {"--user", "tree", "Tralvex.Application"}, &out, &err), 0);
    QVERIFY(out.contains(QStringLiteral("/Control")));
    QVERIFY(out.contains(QStringLiteral("/Application")));
}

void TestDBusTransport::errorReplies_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("errorName");
    QTest::newRow("unknown-member")
        << QStringList{"-o", "/Component/1", "-m", "Tralvex.Component.NoSuchMember"}
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    QTest::newRow("member-of-another-kind")
        << QStringList{"-o", "/Component/1", "-m", "Tralvex.Component.GetTitle"}
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    QTest::newRow("bad-arguments")
        << QStringList{"-o", "/Application", "-m", "Tralvex.Application.OpenDoc", "only-a-path"}
        << QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    QTest::newRow("stale-handle") << QStringList{"-o", "/Component/99999", "-m",
                                                 "Tralvex.Component.Name"}
                                  << QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    QTest::newRow("not-a-handle") << QStringList{"-o", "/Component/x", "-m",
                                                 "Tralvex.Component.Name"}
                                  << QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    QTest::newRow("read-only-property")
        << QStringList{"-o",
                       "/Application",
                       "-m",
                       "org.freedesktop.DBus.Properties.Set",
                       "Tralvex.Application",
                       "ActiveDoc",
                       "<objectpath '/Document/1'>"}
        << QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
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
    QVERIFY2(m_bus->startHost(
                 {e2e::TestBus::sample(QStringLiteral("visualbasic/parametric/Parametric.TRXMOD")),
                  e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));

    QString out, err;
    const int code = runTool(
        gdbus, QStringList{"call", "--session", "-d", "Tralvex.Application"} + args, &out, &err);
    QVERIFY2(code > 0, qPrintable(out));
    QVERIFY2(err.contains(errorName), qPrintable(err));
    // The host took no harm.
    QVERIFY(m_bus->documents().size() == 2);
}

void TestDBusTransport::transportErrors()
{
    QFETCH(bool, direct);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(
                 QStringLiteral("visualbasic/parametric/Parametric.TRXMOD"))}),
             qPrintable(m_bus->error()));
    auto transport = makeTransport(direct, std::chrono::seconds(20));
    auto attached = AttachToHost(transport);
    QVERIFY(attached.ok() && !attached->doc.isEmpty());
    const HostDocument doc = attached->doc;

    struct Case
    {
        const char *name;
        Call call;
        HostErrorCode code;
    };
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
    for (const Case &c : cases) {
        auto r = transport->invoke(c.call);
        QVERIFY2(!r.ok(), c.name);
        QVERIFY2(r.error().code == c.code, qPrintable(QString::fromLatin1(c.name) +
                                                      QLatin1String(": ") + r.error().sentence));
        QVERIFY2(!r.error().sentence.isEmpty(), c.name);
    }

    // A handle of a closed document is stale.
    QVERIFY(attached->app.CloseDoc(QStringLiteral("Parametric.TRXMOD")).ok());
    auto title = doc.GetTitle();
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::StaleObject);
    // Errors leave the connection usable.
    auto none = attached->app.ActiveDoc();
    QVERIFY(none.ok());
    QVERIFY(none->isEmpty());
}

void TestDBusTransport::hostKilled()
{
    QFETCH(bool, direct);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    auto transport = makeTransport(direct, std::chrono::seconds(20));
    auto attached = AttachToHost(transport);
    QVERIFY(attached.ok() && !attached->doc.isEmpty());

    ::kill(pid_t(m_bus->hostProcess()->processId()), SIGKILL);
    QVERIFY(m_bus->hostProcess()->waitForFinished(5000));

    QElapsedTimer t;
    t.start();
    auto title = attached->doc.GetTitle();
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::HostGone);
    // Every later call fails at once, the pipelined pair included, and starts no new host.
    auto type = attached->doc.GetType();
    QVERIFY(!type.ok());
    QCOMPARE(type.error().code, HostErrorCode::HostGone);
    auto pair = HostComponent(transport, Handle("/Component/1")).nameThenChildren();
    QVERIFY(!pair.ok());
    QCOMPARE(pair.error().code, HostErrorCode::HostGone);
    QVERIFY2(t.elapsed() < 5000, "a host that is gone must be noticed, not waited for");
    QCOMPARE(m_bus->hostPid(), 0);

    // A new attach starts a new host through activation.
    auto again = AttachToHost(transport);
    QVERIFY2(again.ok(), qPrintable(again.ok() ? QString() : again.error().sentence));
    QVERIFY(again->doc.isEmpty());
}

void TestDBusTransport::hostStopped()
{
    QFETCH(bool, direct);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    auto transport = makeTransport(direct, std::chrono::milliseconds(300));
    auto attached = AttachToHost(transport);
    QVERIFY(attached.ok() && !attached->doc.isEmpty());
    auto config = attached->doc.GetActiveConfiguration();
    QVERIFY(config.ok());
    auto root = config->GetRootComponent();
    QVERIFY(root.ok());

    const pid_t pid = pid_t(m_bus->hostProcess()->processId());
    ::kill(pid, SIGSTOP);
    auto title = attached->doc.GetTitle();
    auto pair = root->nameThenChildren();
    ::kill(pid, SIGCONT);
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::Timeout);
    QVERIFY(!pair.ok());
    QCOMPARE(pair.error().code, HostErrorCode::Timeout);

    // Once the host runs again, late answers are not mistaken for new ones.
    transport->setTimeout(std::chrono::seconds(20));
    auto type = attached->doc.GetType();
    QVERIFY2(type.ok(), qPrintable(type.ok() ? QString() : type.error().sentence));
    QCOMPARE(*type, std::int32_t(DocAssembly));
    auto pair2 = root->nameThenChildren();
    QVERIFY(pair2.ok());
    QCOMPARE(pair2->name, QStringLiteral("Gearbox"));
}

void TestDBusTransport::exitApp()
{
    QFETCH(bool, direct);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost(), qPrintable(m_bus->error()));
    const QString address = m_bus->directAddress();
    QVERIFY(address.startsWith(QStringLiteral("unix:path=")));
    const QString socketPath = address.mid(10);
    QVERIFY(QFileInfo::exists(socketPath));

    auto transport = makeTransport(direct, std::chrono::seconds(20));
    auto app = createHostApplication(transport);
    QVERIFY(app.ok());
    auto exited = app->ExitApp();
    QVERIFY2(exited.ok(), qPrintable(exited.ok() ? QString() : exited.error().sentence));
    QProcess *host = m_bus->hostProcess();
    QVERIFY(host->waitForFinished(10000));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socketPath));
    QVERIFY(m_bus->waitHostGone());
}

void TestDBusTransport::wrongReplyTypes()
{
    e2e::TestBus::Options o;
    o.activation = false;
    QVERIFY2(m_bus->start(o), qPrintable(m_bus->error()));
    WrongTypesHost fake;
    QVERIFY(fake.start(m_bus->address().toUtf8()));

    auto transport = makeTransport(true, std::chrono::seconds(10));
    auto app = createHostApplication(transport);
    QVERIFY2(app.ok(), qPrintable(app.ok() ? QString() : app.error().sentence));
    QVERIFY(!transport->isDirect());

    auto doc = app->ActiveDoc();
    QVERIFY(!doc.ok());
    QCOMPARE(doc.error().code, HostErrorCode::WrongReplyType);
    auto title = HostDocument(transport, Handle("/Document/1")).GetTitle();
    QVERIFY(!title.ok());
    QCOMPARE(title.error().code, HostErrorCode::WrongReplyType);
    auto pair = HostComponent(transport, Handle("/Component/1")).nameThenChildren();
    QVERIFY(!pair.ok());
    QCOMPARE(pair.error().code, HostErrorCode::WrongReplyType);
    QVERIFY(!pair.error().sentence.isEmpty());
}

void TestDBusTransport::malformedDocument()
{
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QTemporaryDir dir;
    const QString bad = writeFile(dir.path(), QStringLiteral("Broken.TRXASM"),
                                  "{\n  \"type\": \"assembly\",\n  \"root\": { \"name\": \n");
    QVERIFY2(m_bus->startHost({bad, e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    const QString err = m_bus->hostStderr();
    QVERIFY2(err.contains(QStringLiteral("Broken.TRXASM")), qPrintable(err));
    QVERIFY2(err.contains(QRegularExpression(QStringLiteral("\\d+:\\d+"))), qPrintable(err));

    // The host runs on with the good file active.
    const QStringList docs = m_bus->documents();
    QCOMPARE(docs.size(), 1);
    QVERIFY2(docs.first().startsWith(QStringLiteral("* Gearbox.TRXASM")), qPrintable(docs.first()));
    // Opening it again through the control object reports it as well.
    QVERIFY(m_bus->open(bad).contains(QStringLiteral("Broken.TRXASM")));
    QCOMPARE(m_bus->documents().size(), 1);

    // Quit through the control object ends the host normally.
    QVERIFY(m_bus->quit());
    QVERIFY(m_bus->hostProcess()->waitForFinished(10000));
    QCOMPARE(m_bus->hostProcess()->exitCode(), 0);
}

void TestDBusTransport::unsafeRuntimeFolder()
{
    // A socket folder that is a link to somewhere else is not used: the bus serves instead.
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), m_bus->runtimeDir() + QStringLiteral("/tralvex-sim")));
    QVERIFY2(m_bus->startHost(), qPrintable(m_bus->error()));
    QCOMPARE(m_bus->directAddress(), QString());
    QVERIFY(m_bus->hostStderr().contains(QStringLiteral("not a folder")));

    auto transport = makeTransport(true, std::chrono::seconds(20));
    auto app = createHostApplication(transport);
    QVERIFY(app.ok());
    QVERIFY(!transport->isDirect());
    QVERIFY(app->ActiveDoc().ok());
}

QTEST_GUILESS_MAIN(TestDBusTransport)
#include "tst_dbustransport.moc"
