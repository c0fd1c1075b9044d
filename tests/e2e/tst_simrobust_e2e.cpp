// The real tralvex-sim against hostile or unlucky input: replies too large for the bus, long
// journals, odd files, refused calls, a lost bus, no descriptors left. The host answers each with
// an error, keeps running and keeps its documents.
#include "dbusvalue.h"
#include "frames.h"
#include "testbus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

constexpr const char *Service = "Tralvex.Application";
constexpr const char *TooLarge = "Tralvex.Error.TooLarge";

struct Bus
{
    sd_bus *bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// A client of the session bus.
bool connectClient(Bus &b)
{
    return sd_bus_open_user(&b.bus) >= 0;
}

struct Answer
{
    bool ok = false;
    QString errorName;
    QString errorText;
    QString text;        // an "s" or "o" answer
    qsizetype count = 0; // elements of an array answer
};

// A raw connection to the direct socket that never says a word.
// A client of the host's direct socket, in its frames: calls sent in requests, each reply read
// whole. Blocking, with a receive timeout.
class FramesClient
{
  public:
    ~FramesClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool connectTo(const QString &directAddress)
    {
        m_fd = e2e::connectToAddress(directAddress);
        if (m_fd < 0)
            return false;
        timeval limit{60, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (!sendAll(host::frames::clientGreeting()))
            return false;
        host::frames::HostGreeting greeting;
        std::size_t used = 0;
        while (host::frames::readHostGreeting(
                   std::string_view(m_in.constData(), std::size_t(m_in.size())), greeting, used) ==
               host::frames::Greeting::Incomplete)
            if (!fill())
                return false;
        m_in.remove(0, qsizetype(used));
        return greeting.version != 0;
    }
    // Sends one request of those calls; false when it could not be written.
    bool send(const std::vector<host::frames::FrameCall> &calls)
    {
        host::frames::Writer w;
        host::frames::writeRequest(w, ++m_serial, calls);
        m_pending.push_back(calls.size());
        return sendAll(w.data());
    }
    // The results of the oldest request not yet answered; nullopt when no whole reply came.
    std::optional<std::vector<host::frames::FrameResult>> receive()
    {
        using namespace host::frames;
        for (;;) {
            const auto header = peekHeader(m_in.constData(), std::size_t(m_in.size()));
            if (header && std::size_t(m_in.size()) >= HeaderSize + header->size) {
                Reader r(m_in.constData() + HeaderSize, header->size);
                std::vector<FrameResult> out;
                const std::size_t count = m_pending.front();
                m_pending.erase(m_pending.begin());
                const bool read = readReply(r, count, out);
                m_in.remove(0, qsizetype(HeaderSize + header->size));
                if (!read)
                    return std::nullopt;
                return out;
            }
            if (!fill())
                return std::nullopt;
        }
    }

  private:
    bool sendAll(const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n =
                ::send(m_fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }
    bool fill()
    {
        char chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_in.append(chunk, qsizetype(n));
        return true;
    }

    int m_fd = -1;
    QByteArray m_in;
    std::uint32_t m_serial = 0;
    std::vector<std::size_t> m_pending;
};

// One call of a member with no argument or one text, on that object.
host::frames::FrameCall frameCall(const char *path, const char *kind, const char *member,
                                  const char *text = nullptr)
{
    host::frames::FrameCall c;
    c.object = host::Handle(QByteArray(path));
    c.kind = kind;
    c.member = member;
    if (text)
        c.args << QString::fromUtf8(text);
    return c;
}

// One method call without arguments, or with one text; the answer read by its signature.
Answer call(sd_bus *bus, const char *path, const char *interface, const char *member,
            const char *text = nullptr)
{
    sd_bus_message *m = nullptr;
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    Answer a;
    int r = sd_bus_message_new_method_call(bus, &m, Service, path, interface, member);
    if (r >= 0 && text)
        r = sd_bus_message_append_basic(m, 's', text);
    if (r >= 0)
        r = sd_bus_call(bus, m, 60'000'000, &error, &reply);
    if (r >= 0) {
        a.ok = true;
        const char *sig = sd_bus_message_get_signature(reply, 1);
        if (sig && (sig[0] == 's' || sig[0] == 'o')) {
            const char *s = nullptr;
            if (sd_bus_message_read_basic(reply, sig[0], &s) > 0)
                a.text = QString::fromUtf8(s);
        } else if (sig && sig[0] == 'a' &&
                   sd_bus_message_enter_container(reply, 'a', sig + 1) > 0) {
            while (sd_bus_message_skip(reply, sig + 1) > 0)
                ++a.count;
        }
    } else {
        a.errorName = QString::fromUtf8(error.name ? error.name : "");
        a.errorText = QString::fromUtf8(error.message ? error.message : "");
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return a;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// CPU time the process used so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name in parentheses: state is 3rd, utime 14th, stime 15th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

int openFds(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

// One call on the direct socket, answered as the bus would be: its error's name and detail, or its
// text or array.
Answer callDirect(FramesClient &client, const char *path, const char *kind, const char *member,
                  const char *text = nullptr)
{
    Answer a;
    if (!client.send({frameCall(path, kind, member, text)})) {
        a.errorText = QStringLiteral("the request could not be sent");
        return a;
    }
    const auto results = client.receive();
    if (!results || results->size() != 1) {
        a.errorText = QStringLiteral("no readable reply");
        return a;
    }
    const host::frames::FrameResult &r = results->front();
    if (r.error) {
        a.errorName = QString::fromStdString(host::dbus::errorNameOf(*r.error));
        a.errorText = r.detail;
        return a;
    }
    a.ok = true;
    if (const auto *t = std::get_if<QString>(&r.value))
        a.text = *t;
    else if (const auto *h = std::get_if<host::Handle>(&r.value))
        a.text = QString::fromUtf8(h->path());
    else if (const auto *list = std::get_if<host::HandleList>(&r.value))
        a.count = list->size();
    return a;
}

} // namespace

class TestSimRobust : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void tooLargeReplies_data();
    void tooLargeReplies();
    void longJournalInPages();
    void oddFiles_data();
    void oddFiles();
    void refusedCallsJournaled();
    void busLostWithUnsavedChanges();
    void busLostWithNothingUnsaved();
    void descriptorsExhausted();
    void silentPeerTimedOut();

  private:
    bool hostAlive(const char *why);

    QTemporaryDir m_files;
    std::unique_ptr<e2e::TestBus> m_bus;
};

void TestSimRobust::initTestCase()
{
    QVERIFY(m_files.isValid());
    // A component name of 150,000,000 characters, and a root with 4,000,000 children: their
    // replies (150 MB, about 100 MB of paths) fit neither the daemon's 32 MiB nor D-Bus's limits.
    // Built here, not kept in the repository. Slow part: a second or two each.
    QByteArray text = "{\"type\":\"assembly\",\"root\":{\"name\":\"";
    text += QByteArray(150'000'000, 'n');
    text += "\"}}";
    QVERIFY(writeFile(m_files.filePath("LongName.TRXASM"), text));
    text = "{\"type\":\"assembly\",\"root\":{\"name\":\"Wide\",\"children\":[{}";
    text.reserve(20'000'000);
    for (int i = 1; i < 4'000'000; ++i)
        text += ",{}";
    text += "]}}";
    QVERIFY(writeFile(m_files.filePath("Wide.TRXASM"), text));
    text.clear();
    text.squeeze();

    m_bus = std::make_unique<e2e::TestBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({m_files.filePath("LongName.TRXASM"), m_files.filePath("Wide.TRXASM"),
                               e2e::TestBus::sample("Bracket.TRXMOD")},
                              60000),
             qPrintable(m_bus->error()));
}

void TestSimRobust::cleanupTestCase()
{
    if (m_bus) {
        // However hostile the calls, the host never lost its place on the bus.
        const QString log = m_bus->hostStderr();
        QVERIFY2(!log.contains("lost the session bus"), qPrintable(log.left(2000)));
        m_bus->stop();
        QVERIFY2(!m_bus->sanitizerReported(), qPrintable(m_bus->diagnostics()));
    }
}

bool TestSimRobust::hostAlive(const char *why)
{
    // Still running, still owning its name, still answering.
    if (!m_bus->hostProcess() || m_bus->hostProcess()->state() != QProcess::Running) {
        qWarning("host gone %s: %s", why, qPrintable(m_bus->hostStderr()));
        return false;
    }
    return m_bus->hostPid() == m_bus->hostProcess()->processId() && m_bus->documents().size() == 3;
}

void TestSimRobust::tooLargeReplies_data()
{
    // On the bus neither answer fits; in frames, whose reply may take 128 MiB, the children do.
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<bool>("fits");
    QTest::newRow("long-name-bus") << false << "LongName.TRXASM" << QByteArray("Name") << false;
    QTest::newRow("long-name-direct") << true << "LongName.TRXASM" << QByteArray("Name") << false;
    QTest::newRow("many-children-bus")
        << false << "Wide.TRXASM" << QByteArray("GetChildren") << false;
    QTest::newRow("many-children-direct")
        << true << "Wide.TRXASM" << QByteArray("GetChildren") << true;
}

void TestSimRobust::tooLargeReplies()
{
    QFETCH(bool, direct);
    QFETCH(QString, title);
    QFETCH(QByteArray, member);
    QFETCH(bool, fits);
    Bus client;
    FramesClient frames;
    if (direct)
        QVERIFY(frames.connectTo(m_bus->directAddress()));
    else
        QVERIFY(connectClient(client));
    const auto ask = [&](const char *path, const char *kind, const char *name,
                         const char *text = nullptr) {
        if (direct)
            return callDirect(frames, path, kind, name, text);
        const std::string interface = std::string("Tralvex.") + kind;
        return call(client.bus, path, interface.c_str(), name, text);
    };
    const QByteArray titleUtf8 = title.toUtf8();
    const Answer doc = ask("/Application", "Application", "ActivateDoc", titleUtf8.constData());
    QVERIFY2(doc.ok, qPrintable(doc.errorText));
    const QByteArray docPath = doc.text.toUtf8();
    const Answer conf = ask(docPath.constData(), "Document", "GetActiveConfiguration");
    QVERIFY(conf.ok);
    const QByteArray confPath = conf.text.toUtf8();
    const Answer root = ask(confPath.constData(), "Configuration", "GetRootComponent");
    QVERIFY(root.ok);
    const QByteArray rootPath = root.text.toUtf8();

    const Answer big = ask(rootPath.constData(), "Component", member.constData());
    if (fits) {
        QVERIFY2(big.ok, qPrintable(big.errorText));
        QCOMPARE(big.count, qsizetype(4'000'000));
    } else if (direct) {
        QVERIFY(!big.ok);
        QCOMPARE(big.errorName, QStringLiteral("Tralvex.Error.Failed"));
        QVERIFY2(big.errorText.contains("the reply would take"), qPrintable(big.errorText));
    } else {
        QVERIFY(!big.ok);
        QCOMPARE(big.errorName, QString::fromLatin1(TooLarge));
        QVERIFY2(big.errorText.contains("the answer is too large for the bus"),
                 qPrintable(big.errorText));
    }
    // The host is still there, on the bus and on this connection, and journaled the call.
    QVERIFY(hostAlive(member.constData()));
    const Answer again = ask(docPath.constData(), "Document", "GetTitle");
    QVERIFY2(again.ok, qPrintable(again.errorText));
    QCOMPARE(again.text, title);
    const QString expected = QStringLiteral("%1.%2()").arg(
        QString::fromUtf8(rootPath.mid(1)).replace('/', '#'), QString::fromLatin1(member));
    QVERIFY2(m_bus->journal().contains(expected), qPrintable(expected));
}

void TestSimRobust::longJournalInPages()
{
    // 9,000 calls with a 4,096-character text each: about 37 MB of journal lines, more than
    // one message on the bus may hold. Sent over the direct socket, a thousand a request, all
    // requests written before the first reply is read.
    FramesClient client;
    QVERIFY(client.connectTo(m_bus->directAddress()));
    constexpr int Calls = 9000;
    constexpr int PerRequest = 1000;
    const QByteArray text(4096, 't');
    const std::vector<host::frames::FrameCall> calls(
        PerRequest, frameCall("/Application", "Application", "SendMsgToUser", text.constData()));
    for (int i = 0; i < Calls / PerRequest; ++i)
        QVERIFY(client.send(calls));
    int answered = 0;
    for (int i = 0; i < Calls / PerRequest; ++i) {
        const auto results = client.receive();
        QVERIFY(results);
        for (const host::frames::FrameResult &r : *results)
            answered += r.error ? 0 : 1;
    }
    QCOMPARE(answered, Calls);

    // The whole journal does not fit: an error, not a lost host.
    QVERIFY(!m_bus->wholeLines(e2e::control::Control::Journal));
    QCOMPARE(m_bus->errorName(), QString::fromLatin1(TooLarge));
    QVERIFY(hostAlive("after Journal"));

    // Pages do, and tralvex-sim-ctl prints them all, in order.
    const QStringList journal = m_bus->journal();
    const QString sent = QStringLiteral("Application.SendMsgToUser(\"%1\")").arg(QString(text));
    QCOMPARE(journal.count(sent), Calls);
    QProcess ctl;
    ctl.start(QStringLiteral(TRALVEX_SIM_CTL_EXE), {QStringLiteral("journal")});
    QVERIFY(ctl.waitForStarted(5000));
    QByteArray out;
    QDeadlineTimer ctlDeadline(60000);
    while (ctl.state() != QProcess::NotRunning && !ctlDeadline.hasExpired()) {
        ctl.waitForReadyRead(100);
        out += ctl.readAllStandardOutput();
    }
    out += ctl.readAllStandardOutput();
    QCOMPARE(ctl.exitCode(), 0);
    QCOMPARE(out, (journal.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());

    // The messages are capped in all: the whole list fits, and says what it left out.
    const auto messages = m_bus->wholeLines(e2e::control::Control::Messages);
    QVERIFY2(messages, qPrintable(m_bus->error()));
    QVERIFY(messages->size() < Calls);
    QVERIFY(messages->last().contains("later messages are not kept"));
}

void TestSimRobust::oddFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("fifo") << "fifo"
                          << "it is not a regular file";
    QTest::newRow("device") << "device"
                            << "it is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "it is a folder, not a document file";
    QTest::newRow("sparse-huge") << "large"
                                 << "it is larger than 256 MiB";
}

void TestSimRobust::oddFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = m_files.filePath(QStringLiteral("Odd-%1.TRXMOD").arg(kind));
    const QByteArray local = QFile::encodeName(path);
    if (kind == "fifo")
        QCOMPARE(mkfifo(local.constData(), 0600), 0); // nobody ever writes to it
    else if (kind == "device")
        QCOMPARE(symlink("/dev/zero", local.constData()), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(16) << 30)); // 16 GiB, none of it on disk
    }
    const QString error = m_bus->open(path);
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(hostAlive("after an odd file"));
}

void TestSimRobust::refusedCallsJournaled()
{
    // Calls sd-bus answers itself, before any member runs, are in the journal all the same.
    Bus client;
    QVERIFY(connectClient(client));
    const QStringList before = m_bus->journal();
    QVERIFY(!call(client.bus, "/Component/999999999999", "Tralvex.Component", "Name").ok);
    QVERIFY(!call(client.bus, "/Document/1", "Tralvex.Document", "GetTitle", "extra").ok);
    QVERIFY(!call(client.bus, "/Document/1", "Tralvex.Document", "Frobnicate").ok);
    QVERIFY(!call(client.bus, "/Application", "Tralvex.Application", "ActiveDoc").ok);
    QVERIFY(!call(client.bus, "/Document/1", "Tralvex.Component", "Name").ok);
    const QStringList after = m_bus->journal().mid(before.size());
    QCOMPARE(after, (QStringList{"Component#999999999999.Name()", "Document#1.GetTitle(\"extra\")",
                                 "Document#1.Frobnicate()", "Application.ActiveDoc()",
                                 "Document#1.Name()"}));
    QVERIFY(hostAlive("after refused calls"));
}

void TestSimRobust::busLostWithUnsavedChanges()
{
    // A host of its own, holding a change not yet saved.
    e2e::TestBus bus;
    QVERIFY2(bus.start(), qPrintable(bus.error()));
    QVERIFY2(bus.startHost({e2e::TestBus::sample("Bracket.TRXMOD")}), qPrintable(bus.error()));
    const QString direct = bus.directAddress();
    QVERIFY(!direct.isEmpty());
    {
        Bus client;
        QVERIFY(connectClient(client));
        sd_bus_error error = SD_BUS_ERROR_NULL;
        QVERIFY(sd_bus_call_method(client.bus, Service, "/Document/1", "Tralvex.Document",
                                   "SetAddToDB", &error, nullptr, "b", 1) >= 0);
        sd_bus_error_free(&error);
    }

    // The daemon goes: the host stays, and serves its direct connection meanwhile.
    QVERIFY(bus.stopDaemon());
    QThread::msleep(300);
    QCOMPARE(bus.hostProcess()->state(), QProcess::Running);
    {
        FramesClient client;
        QVERIFY(client.connectTo(direct));
        const Answer title = callDirect(client, "/Document/1", "Document", "GetTitle");
        QVERIFY2(title.ok, qPrintable(title.errorText));
        QCOMPARE(title.text, QStringLiteral("Bracket.TRXMOD"));
    }

    // The daemon is back: the host takes its name again, documents and journal whole.
    QVERIFY2(bus.restartDaemon(), qPrintable(bus.error()));
    QDeadlineTimer deadline(20000);
    while (bus.hostPid() != bus.hostProcess()->processId() && !deadline.hasExpired())
        QThread::msleep(50);
    QCOMPARE(bus.hostPid(), bus.hostProcess()->processId());
    QCOMPARE(bus.documents().size(), 1);
    QVERIFY(bus.journal().contains("Document#1.SetAddToDB(true)"));
    const QString log = bus.hostStderr();
    QVERIFY2(log.contains("lost the session bus connection"), qPrintable(log));
    QVERIFY2(log.contains("keeps its documents with their unsaved changes"), qPrintable(log));
    QVERIFY2(log.contains("back on the session bus"), qPrintable(log));
    bus.stop();
    QVERIFY2(!bus.sanitizerReported(), qPrintable(bus.diagnostics()));
}

void TestSimRobust::busLostWithNothingUnsaved()
{
    // Nothing to lose: the host ends with its bus, as servers of a test bus must.
    e2e::TestBus bus;
    QVERIFY2(bus.start(), qPrintable(bus.error()));
    QVERIFY2(bus.startHost({e2e::TestBus::sample("Bracket.TRXMOD")}), qPrintable(bus.error()));
    QVERIFY(bus.stopDaemon());
    QVERIFY(bus.hostProcess()->waitForFinished(10000));
    QCOMPARE(bus.hostProcess()->exitCode(), 1);
    QVERIFY(bus.hostStderr().contains("no document holds unsaved changes"));
}

void TestSimRobust::descriptorsExhausted()
{
    // Out of descriptors, the host waits instead of spinning on a listening socket that stays
    // readable, and serves again once descriptors are free.
    const qint64 pid = m_bus->hostProcess()->processId();
    const QString direct = m_bus->directAddress();
    rlimit old{};
    QCOMPARE(prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit tight{rlim_t(openFds(pid) + 2), old.rlim_max};
    QCOMPARE(prlimit(pid_t(pid), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<int> raw;
    for (int i = 0; i < 12; ++i)
        if (const int fd = e2e::connectToAddress(direct); fd >= 0)
            raw.push_back(fd);
    QVERIFY(raw.size() > 4);
    QThread::msleep(200);
    const qint64 start = cpuTicks(pid);
    QThread::msleep(1500);
    const qint64 used = cpuTicks(pid) - start;
    // A spinning host would use about 150 ticks here (100 a second).
    QVERIFY2(used < 50, qPrintable(QStringLiteral("%1 ticks in 1.5 s").arg(used)));
    for (int fd : raw)
        close(fd);
    QCOMPARE(prlimit(pid_t(pid), RLIMIT_NOFILE, &old, nullptr), 0);

    FramesClient client;
    QVERIFY(client.connectTo(direct));
    const Answer title =
        callDirect(client, "/Application", "Application", "ActivateDoc", "Bracket.TRXMOD");
    QVERIFY2(title.ok, qPrintable(title.errorText));
    QVERIFY(m_bus->hostStderr().contains("cannot accept a direct connection"));
    QVERIFY(hostAlive("after running out of descriptors"));
}

void TestSimRobust::silentPeerTimedOut()
{
    // A client that connects and never greets is dropped after a few seconds (slow: ~5 s).
    const int fd = e2e::connectToAddress(m_bus->directAddress());
    QVERIFY(fd >= 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c;
    const ssize_t got = read(fd, &c, 1);
    close(fd);
    QVERIFY2(got == 0, qPrintable(m_bus->hostStderr())); // closed by the host, not timed out
    QVERIFY(hostAlive("after a silent peer"));
}

QTEST_GUILESS_MAIN(TestSimRobust)
#include "tst_simrobust_e2e.moc"
