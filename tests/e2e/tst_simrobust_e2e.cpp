// The real tralvex-sim against hostile or unlucky input: replies too large for the bus, long
// journals, odd files, refused calls, a lost bus, no descriptors left. The host answers each with
// an error, keeps running and keeps its documents.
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

// A client of the session bus, or of the host's direct socket.
bool connectClient(Bus &b, const QString &directAddress = {})
{
    if (directAddress.isEmpty())
        return sd_bus_open_user(&b.bus) >= 0;
    const QByteArray address = directAddress.toUtf8();
    return sd_bus_new(&b.bus) >= 0 && sd_bus_set_address(b.bus, address.constData()) >= 0 &&
           sd_bus_start(b.bus) >= 0;
}

struct Answer
{
    bool ok = false;
    QString errorName;
    QString errorText;
    QString text;        // an "s" or "o" answer
    qsizetype count = 0; // elements of an array answer
};

// One method call without arguments, or with one text; the answer read by its signature.
Answer call(sd_bus *bus, bool direct, const char *path, const char *interface, const char *member,
            const char *text = nullptr)
{
    sd_bus_message *m = nullptr;
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    Answer a;
    int r = sd_bus_message_new_method_call(bus, &m, direct ? nullptr : Service, path, interface,
                                           member);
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

// A raw connection to the direct socket that never authenticates.
int rawConnect(const QString &directAddress)
{
    QByteArray path = directAddress.toUtf8().mid(int(qstrlen("unix:path=")));
    path = QByteArray::fromPercentEncoding(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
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
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("member");
    QTest::newRow("long-name-bus") << false << "LongName.TRXASM" << QByteArray("Name");
    QTest::newRow("long-name-direct") << true << "LongName.TRXASM" << QByteArray("Name");
    QTest::newRow("many-children-bus") << false << "Wide.TRXASM" << QByteArray("GetChildren");
    QTest::newRow("many-children-direct") << true << "Wide.TRXASM" << QByteArray("GetChildren");
}

void TestSimRobust::tooLargeReplies()
{
    QFETCH(bool, direct);
    QFETCH(QString, title);
    QFETCH(QByteArray, member);
    Bus client;
    QVERIFY(connectClient(client, direct ? m_bus->directAddress() : QString()));
    const QByteArray titleUtf8 = title.toUtf8();
    const Answer doc = call(client.bus, direct, "/Application", "Tralvex.Application",
                            "ActivateDoc", titleUtf8.constData());
    QVERIFY2(doc.ok, qPrintable(doc.errorText));
    const QByteArray docPath = doc.text.toUtf8();
    const Answer conf =
        call(client.bus, direct, docPath.constData(), "Tralvex.Document", "GetActiveConfiguration");
    QVERIFY(conf.ok);
    const QByteArray confPath = conf.text.toUtf8();
    const Answer root =
        call(client.bus, direct, confPath.constData(), "Tralvex.Configuration", "GetRootComponent");
    QVERIFY(root.ok);
    const QByteArray rootPath = root.text.toUtf8();

    const Answer big =
        call(client.bus, direct, rootPath.constData(), "Tralvex.Component", member.constData());
    QVERIFY(!big.ok);
    QCOMPARE(big.errorName, QString::fromLatin1(TooLarge));
    QVERIFY2(big.errorText.contains("the answer is too large for the bus"),
             qPrintable(big.errorText));
    // The host is still there, on the bus and on this connection, and journaled the call.
    QVERIFY(hostAlive(member.constData()));
    const Answer again =
        call(client.bus, direct, docPath.constData(), "Tralvex.Document", "GetTitle");
    QVERIFY2(again.ok, qPrintable(again.errorText));
    QCOMPARE(again.text, title);
    const QString expected = QStringLiteral("%1.%2()").arg(
        QString::fromUtf8(rootPath.mid(1)).replace('/', '#'), QString::fromLatin1(member));
    QVERIFY2(m_bus->journal().contains(expected), qPrintable(expected));
}

void TestSimRobust::longJournalInPages()
{
    // 9,000 calls with a 4,096-character text each: about 37 MB of journal lines, more than
    // one message on the bus may hold. Sent pipelined over the direct socket.
    Bus client;
    QVERIFY(connectClient(client, m_bus->directAddress()));
    constexpr int Calls = 9000;
    const QByteArray text(4096, 't');
    int answered = 0;
    for (int i = 0; i < Calls; ++i) {
        sd_bus_message *m = nullptr;
        QVERIFY(sd_bus_message_new_method_call(client.bus, &m, nullptr, "/Application",
                                               "Tralvex.Application", "SendMsgToUser") >= 0);
        QVERIFY(sd_bus_message_append_basic(m, 's', text.constData()) >= 0);
        QVERIFY(sd_bus_call_async(
                    client.bus, nullptr, m,
                    [](sd_bus_message *, void *count, sd_bus_error *) {
                        ++*static_cast<int *>(count);
                        return 0;
                    },
                    &answered, 60'000'000) >= 0);
        sd_bus_message_unref(m);
    }
    QDeadlineTimer deadline(60000);
    while (answered < Calls && !deadline.hasExpired()) {
        if (sd_bus_process(client.bus, nullptr) == 0)
            sd_bus_wait(client.bus, 100'000);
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
    QVERIFY(!call(client.bus, false, "/Component/999999999999", "Tralvex.Component", "Name").ok);
    QVERIFY(!call(client.bus, false, "/Document/1", "Tralvex.Document", "GetTitle", "extra").ok);
    QVERIFY(!call(client.bus, false, "/Document/1", "Tralvex.Document", "Frobnicate").ok);
    QVERIFY(!call(client.bus, false, "/Application", "Tralvex.Application", "ActiveDoc").ok);
    QVERIFY(!call(client.bus, false, "/Document/1", "Tralvex.Component", "Name").ok);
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
        Bus client;
        QVERIFY(connectClient(client, direct));
        const Answer title = call(client.bus, true, "/Document/1", "Tralvex.Document", "GetTitle");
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
        if (const int fd = rawConnect(direct); fd >= 0)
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

    Bus client;
    QVERIFY(connectClient(client, direct));
    const Answer title = call(client.bus, true, "/Application", "Tralvex.Application",
                              "ActivateDoc", "Bracket.TRXMOD");
    QVERIFY2(title.ok, qPrintable(title.errorText));
    QVERIFY(m_bus->hostStderr().contains("cannot accept a direct connection"));
    QVERIFY(hostAlive("after running out of descriptors"));
}

void TestSimRobust::silentPeerTimedOut()
{
    // A peer that connects and never authenticates is dropped after a few seconds (slow: ~5 s).
    const int fd = rawConnect(m_bus->directAddress());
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
