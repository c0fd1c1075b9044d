// The real tralvex-sim's direct socket spoken to in its own frames by a raw client: what one
// write and one read carry, and what the host does with a client that breaks the framing.
#include "dbusvalue.h"
#include "frames.h"
#include "hostconnection.h"
#include "hostobjects.h"
#include "testbus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

using namespace host;
namespace frames = host::frames;

namespace {

constexpr int WaitMs = 4000; // the longest any one read waits

QByteArray le32(std::uint32_t v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

QByteArray greeting(frames::VersionRange versions = {})
{
    return frames::clientGreeting(versions);
}

// A request frame of those calls under that serial.
QByteArray request(std::uint32_t serial, std::initializer_list<Call> calls)
{
    std::vector<frames::FrameCall> framed;
    for (const Call &c : calls)
        framed.push_back(frames::frameCallOf(
            c, c.objectFrom ? std::optional(std::uint32_t(*c.objectFrom)) : std::nullopt));
    frames::Writer w;
    frames::writeRequest(w, serial, framed);
    return w.data();
}

// A frame around a payload laid out by hand.
QByteArray frame(std::uint32_t serial, const QByteArray &payload)
{
    return le32(std::uint32_t(payload.size())) + le32(serial) + payload;
}

QByteArray sized(const QByteArray &bytes)
{
    return le32(std::uint32_t(bytes.size())) + bytes;
}

// A call on the object the call at that index of the same request yields.
Call onResultOf(std::size_t index, Member member)
{
    Call c = callOf(Handle(), member);
    c.objectFrom = index;
    return c;
}

const Call GetTitle = callOf(Handle("/Document/1"), Member::DocumentGetTitle);
const Call GetType = callOf(Handle("/Document/1"), Member::DocumentGetType);
const Call ActiveDoc = callOf(Handle("/Application"), Member::ApplicationActiveDoc);
const QString TitleLine = QStringLiteral("Document#1.GetTitle()");
const QString TypeLine = QStringLiteral("Document#1.GetType()");

struct Reply
{
    std::uint32_t serial = 0;
    QStringList results; // a value's journal form, or the error's name
};

// The results of a reply's payload, or nullopt when it does not read to its end.
std::optional<Reply> parse(std::uint32_t serial, const QByteArray &payload)
{
    frames::Reader r(payload.constData(), std::size_t(payload.size()));
    Reply reply{serial, {}};
    const std::uint32_t count = r.getU32();
    for (std::uint32_t i = 0; r.ok() && i < count; ++i) {
        frames::FrameResult result;
        if (!frames::readResult(r, result))
            return std::nullopt;
        reply.results << (!result.error
                              ? formatValue(result.value)
                              : QString::fromStdString(host::dbus::errorNameOf(*result.error)));
    }
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return reply;
}

// A client of the direct socket that writes raw bytes and reads frames, every wait bounded.
class RawClient
{
  public:
    enum class Ended { Closed, Data, StillOpen };

    RawClient() = default;
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connectTo(const QString &address)
    {
        m_fd = e2e::connectToAddress(address);
        return m_fd >= 0;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool send(const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n =
                ::send(m_fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }

    // The next whole frame, or nullopt when none came in time or the host closed the socket.
    std::optional<Reply> readReply(int timeoutMs = WaitMs)
    {
        const auto got = readFrame(timeoutMs);
        if (!got)
            return std::nullopt;
        return parse(got->first, got->second);
    }

    // The next whole frame's serial and payload, unread.
    std::optional<std::pair<std::uint32_t, QByteArray>> readFrame(int timeoutMs = WaitMs)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const auto header =
                    frames::peekHeader(m_in.constData(), std::size_t(m_in.size()))) {
                const qsizetype whole = qsizetype(frames::HeaderSize + header->size);
                if (m_in.size() >= whole) {
                    QByteArray payload = m_in.mid(qsizetype(frames::HeaderSize), header->size);
                    m_in.remove(0, whole);
                    ++m_framesRead;
                    return std::pair(header->serial, std::move(payload));
                }
            }
            if (!fill(deadline))
                return std::nullopt;
        }
    }

    // Sends what the socket takes now of bytes from at on, without waiting: where it got to.
    qsizetype sendSome(const QByteArray &bytes, qsizetype at)
    {
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + at, std::size_t(bytes.size() - at),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            at += n;
        }
        return at;
    }

    // Whether the host closes the socket within the time, saying nothing more.
    Ended waitEnded(int timeoutMs = WaitMs)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const qsizetype had = m_in.size();
        while (fill(deadline)) {
        }
        if (m_in.size() > had)
            return Ended::Data;
        return m_closed ? Ended::Closed : Ended::StillOpen;
    }

    // Whether bytes beyond the frames read so far have come.
    bool nothingPending() const { return m_in.isEmpty(); }
    int framesRead() const { return m_framesRead; }

  private:
    // Reads what arrives before the deadline; false on time-out or end of stream.
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        if (m_closed)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, int(left.count()));
        if (r <= 0)
            return r < 0 && errno == EINTR;
        char buf[65536];
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0) { // end of stream, or reset by the host
            m_closed = true;
            return false;
        }
        m_in.append(buf, n);
        if (!m_hostGreeting) {
            // The host's answer to the greeting comes before any frame: kept apart.
            frames::HostGreeting answer;
            std::size_t used = 0;
            const auto read = frames::readHostGreeting(
                std::string_view(m_in.constData(), std::size_t(m_in.size())), answer, used);
            if (read == frames::Greeting::Read) {
                m_hostGreeting = answer;
                m_in.remove(0, qsizetype(used));
            }
        }
        return true;
    }

  public:
    // The host's answer to the greeting, once it has come.
    std::optional<frames::HostGreeting> hostGreeting() const { return m_hostGreeting; }

  private:
    std::optional<frames::HostGreeting> m_hostGreeting;
    int m_fd = -1;
    QByteArray m_in;
    bool m_closed = false;
    int m_framesRead = 0;
};

QString describe(const std::optional<Reply> &r)
{
    if (!r)
        return QStringLiteral("no reply");
    return QStringLiteral("#%1 [%2]").arg(r->serial).arg(r->results.join(QStringLiteral(", ")));
}

// The host closes a connection that leaves a frame unfinished this long (30 s outside tests):
// long enough for a 100 MiB request to arrive whole on a loaded machine, longer under
// AddressSanitizer, whose host reads a 120 MiB frame slowly.
#if defined(__SANITIZE_ADDRESS__)
constexpr int IdleMs = 4000;
#else
constexpr int IdleMs = 2000;
#endif
// The direct connections the host serves at once.
constexpr int MaxPeers = 32;
// The children of the wide assembly's root: each GetChildren answer takes about 400 kB.
constexpr int WideChildren = 20000;

// What the host's process holds now, from /proc, in bytes; -1 when unreadable.
qint64 residentBytes(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

const QString Title = QStringLiteral("\"Gearbox.TRXASM\"");
const QString Type = QString::number(DocAssembly);

} // namespace

class TestFramesE2e : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void callsOfOneRequest();
    void requestsInOrder_data();
    void requestsInOrder();
    void wrongGreeting_data();
    void wrongGreeting();
    void acceptedVersion();
    void objectsOfEarlierCalls();
    void brokenRequest_data();
    void brokenRequest();
    void clientsThatLeave_data();
    void clientsThatLeave();
    void silentAfterFirstByte();
    void framesBesideTheBus();
    void declaration_data();
    void declaration();
    void replyBudget();
    void idlePeersClosed_data();
    void idlePeersClosed();
    void idleAfterAnswersKept();
    void peersBounded();
    void largeFramesShareTheHold();
    void largeRequestsGiveMemoryBack();

  private:
    // A good client's round trip and a bus call: the host serves on.
    void checkHostServes();

    std::unique_ptr<e2e::TestBus> m_bus;
    QString m_address;
    QTemporaryDir m_files;
};

void TestFramesE2e::initTestCase()
{
    // Hosts started from here close unfinished connections after IdleMs, not 30 s.
    qputenv("TRALVEX_SIM_IDLE_TIMEOUT_MS", QByteArray::number(IdleMs));
    QVERIFY(m_files.isValid());
    QByteArray text = "{\"type\":\"assembly\",\"root\":{\"name\":\"Wide\",\"children\":[{}";
    for (int i = 1; i < WideChildren; ++i)
        text += ",{}";
    text += "]}}";
    QFile f(m_files.filePath(QStringLiteral("Wide.TRXASM")));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
}

void TestFramesE2e::init()
{
    m_bus = std::make_unique<e2e::TestBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus->error()));
    m_address = m_bus->directAddress();
    QVERIFY2(m_address.startsWith(QStringLiteral("unix:path=")), qPrintable(m_address));
}

void TestFramesE2e::cleanup()
{
    const bool clean = m_bus->stopClean();
    const QString diagnostics = m_bus->diagnostics();
    m_bus.reset();
    QVERIFY2(clean, qPrintable(diagnostics));
}

void TestFramesE2e::checkHostServes()
{
    QVERIFY(m_bus->hostProcess()->state() == QProcess::Running);
    const QStringList before = m_bus->journal();
    RawClient good;
    QVERIFY(good.connectTo(m_address));
    QVERIFY(good.send(greeting() + request(77, {ActiveDoc})));
    const auto reply = good.readReply();
    QCOMPARE(describe(reply), QStringLiteral("#77 [Document#1]"));
    QCOMPARE(m_bus->journal(), before + QStringList{QStringLiteral("Application.ActiveDoc")});
}

void TestFramesE2e::callsOfOneRequest()
{
    // Greeting and a request of two calls in one write: one reply frame, both answers in order.
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(greeting() + request(0xfeed0001, {GetTitle, GetType})));
    const auto reply = c.readReply();
    QCOMPARE(describe(reply), QStringLiteral("#%1 [%2, %3]").arg(0xfeed0001u).arg(Title, Type));
    QCOMPARE(c.waitEnded(200), RawClient::Ended::StillOpen); // and nothing more
    QCOMPARE(m_bus->journal(), (QStringList{TitleLine, TypeLine}));

    // Refused calls are answered in their place among good ones, and the connection stays.
    QVERIFY(c.send(request(
        2, {callOf(Handle("/Document/4242"), Member::DocumentGetTitle), GetType,
            Call{Handle("/Document/1"), Member::DocumentGetTitle, {}, CallKind::PropertyGet}})));
    QCOMPARE(describe(c.readReply()),
             QStringLiteral("#2 [Tralvex.Error.StaleObject, %1, Tralvex.Error.UnknownMember]")
                 .arg(Type));
    // A request of no calls has a reply of none.
    QVERIFY(c.send(request(3, {})));
    QCOMPARE(describe(c.readReply()), QStringLiteral("#3 []"));
}

void TestFramesE2e::requestsInOrder_data()
{
    QTest::addColumn<bool>("dribble");
    QTest::newRow("one-write") << false;
    QTest::newRow("a-byte-at-a-time") << true;
}

void TestFramesE2e::requestsInOrder()
{
    QFETCH(bool, dribble);
    const QByteArray bytes =
        greeting() + request(10, {GetTitle}) + request(11, {GetType, ActiveDoc, GetTitle});
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    if (dribble) {
        for (char b : bytes) {
            QVERIFY(c.send(QByteArray(1, b)));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    } else {
        QVERIFY(c.send(bytes));
    }
    QCOMPARE(describe(c.readReply()), QStringLiteral("#10 [%1]").arg(Title));
    QCOMPARE(describe(c.readReply()), QStringLiteral("#11 [%1, Document#1, %2]").arg(Type, Title));
    QCOMPARE(m_bus->journal(), (QStringList{TitleLine, TypeLine,
                                            QStringLiteral("Application.ActiveDoc"), TitleLine}));
}

void TestFramesE2e::wrongGreeting_data()
{
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<QString>("reason"); // of the refusal; none: closed without a word
    const QByteArray magic(frames::Magic.data(), qsizetype(frames::Magic.size()));
    const QByteArray oneToOne = QByteArray::fromHex("01000100");
    QTest::newRow("other-magic") << QByteArray("TVXFRAMZ") + oneToOne << QString();
    QTest::newRow("lower-case-magic") << magic.toLower() + oneToOne << QString();
    QTest::newRow("version-zero") << magic + QByteArray::fromHex("00000100") << QString();
    QTest::newRow("range-backwards") << magic + QByteArray::fromHex("02000100") << QString();
    QTest::newRow("no-greeting") << QByteArray() << QString();
    // The socket speaks frames only: a D-Bus client's first words end the connection.
    QTest::newRow("dbus-client") << QByteArray("\0AUTH EXTERNAL 30\r\n", 20) << QString();
    // A client of later versions only is told why, then the host closes.
    QTest::newRow("later-versions-only")
        << greeting({2, 5})
        << QStringLiteral("this host speaks frame versions 1 to 1, the client 2 to 5");
    QTest::newRow("version-byte-swapped")
        << magic + QByteArray::fromHex("00010001")
        << QStringLiteral("this host speaks frame versions 1 to 1, the client 256 to 256");
}

void TestFramesE2e::wrongGreeting()
{
    QFETCH(QByteArray, hello);
    QFETCH(QString, reason);
    // Whatever follows the greeting is not run.
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(hello + request(1, {GetTitle})));
    QCOMPARE(c.waitEnded(), RawClient::Ended::Closed);
    QVERIFY(c.nothingPending());
    if (reason.isEmpty()) {
        QVERIFY(!c.hostGreeting());
    } else {
        QVERIFY(c.hostGreeting());
        QCOMPARE(c.hostGreeting()->version, std::uint16_t(0));
        QCOMPARE(c.hostGreeting()->reason, reason);
    }
    QCOMPARE(m_bus->journal(), QStringList());
    checkHostServes();
}

void TestFramesE2e::acceptedVersion()
{
    // A client that speaks a wider range gets the highest both speak.
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(greeting({1, 9}) + request(1, {GetType})));
    QCOMPARE(describe(c.readReply()), QStringLiteral("#1 [%1]").arg(Type));
    QVERIFY(c.hostGreeting());
    QCOMPARE(c.hostGreeting()->version, frames::HighestVersion);
}

void TestFramesE2e::objectsOfEarlierCalls()
{
    // The walk from the document to its root's name in one request; calls on objects that did
    // not come, or came of another kind, are answered in their place and never reach the model.
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    const Call stale = callOf(Handle("/Document/4242"), Member::DocumentGetActiveConfiguration);
    QVERIFY(
        c.send(greeting() +
               request(8, {callOf(Handle("/Document/1"), Member::DocumentGetActiveConfiguration),
                           onResultOf(0, Member::ConfigurationGetRootComponent),
                           onResultOf(1, Member::ComponentName),
                           onResultOf(2, Member::ComponentName), // a text, not an object
                           onResultOf(1, Member::FeatureName),   // a component, not a feature
                           stale, onResultOf(5, Member::ConfigurationGetRootComponent), // failed
                           onResultOf(1, Member::ComponentGetChildren), GetTitle})));
    const auto reply = c.readReply();
    QVERIFY(reply);
    QCOMPARE(reply->serial, 8u);
    QCOMPARE(reply->results.size(), qsizetype(9));
    const QString config = reply->results[0];
    const QString root = reply->results[1];
    QVERIFY2(config.startsWith(QStringLiteral("Configuration#")), qPrintable(config));
    QVERIFY2(root.startsWith(QStringLiteral("Component#")), qPrintable(root));
    QCOMPARE(reply->results.mid(2, 5), (QStringList{QStringLiteral("\"Gearbox\""),
                                                    QStringLiteral("Tralvex.Error.StaleObject"),
                                                    QStringLiteral("Tralvex.Error.UnknownMember"),
                                                    QStringLiteral("Tralvex.Error.StaleObject"),
                                                    QStringLiteral("Tralvex.Error.StaleObject")}));
    QVERIFY2(reply->results[7].startsWith(QStringLiteral("[Component#")),
             qPrintable(reply->results[7]));
    QCOMPARE(reply->results[8], Title);
    QCOMPARE(m_bus->journal(),
             (QStringList{QStringLiteral("Document#1.GetActiveConfiguration()"),
                          config + QStringLiteral(".GetRootComponent()"),
                          root + QStringLiteral(".Name()"),
                          QStringLiteral("Document#4242.GetActiveConfiguration()"),
                          root + QStringLiteral(".GetChildren()"), TitleLine}));
}

void TestFramesE2e::brokenRequest_data()
{
    QTest::addColumn<QByteArray>("bad");
    // Each bad request begins with a call that would read, so a call run too early shows.
    const auto packed = [](const Call &c) {
        frames::Writer w;
        frames::appendCall(w, frames::frameCallOf(c));
        return w.data();
    };
    const QByteArray title = packed(GetTitle);
    const QByteArray type = packed(GetType);
    // A call laid out by hand: object form and object, kind, member, call kind, arguments.
    const auto raw = [](const QByteArray &object, const QByteArray &kind, const QByteArray &member,
                        const QByteArray &rest) {
        return object + sized(kind) + sized(member) + rest;
    };
    const QByteArray onDocument = '\0' + sized("/Document/1");
    const QByteArray noArguments = QByteArray(1, '\0') + le32(0);

    QTest::newRow("header-beyond-max")
        << le32(std::uint32_t(frames::MaxPayload + 1)) + le32(5) + le32(1) + title;
    QTest::newRow("header-of-all-ones") << le32(0xffffffff) + le32(5);
    QTest::newRow("garbage") << frame(5,
                                      QByteArray("\x02\0\0\0", 4) + title + QByteArray(40, '\xff'));
    QTest::newRow("count-beyond-calls") << frame(5, le32(3) + title + type);
    QTest::newRow("count-beyond-bytes") << frame(5, le32(0x7fffffff) + title);
    QTest::newRow("trailing-bytes") << frame(5, le32(2) + title + type + '\0');
    QTest::newRow("bad-object-path") << frame(
        5, le32(2) + title + raw('\0' + sized("/a-b"), "Document", "GetType", noArguments));
    QTest::newRow("relative-object-path") << frame(
        5, le32(2) + title + raw('\0' + sized("Document/1"), "Document", "GetType", noArguments));
    QTest::newRow("member-not-utf8")
        << frame(5, le32(2) + title + raw(onDocument, "Document", "Get\xc0\xafType", noArguments));
    QTest::newRow("unknown-object-form")
        << frame(5, le32(2) + title +
                        raw('\x07' + sized("/Document/1"), "Document", "GetType", noArguments));
    QTest::newRow("unknown-call-kind")
        << frame(5, le32(2) + title + raw(onDocument, "Document", "GetType", '\x03' + le32(0)));
    QTest::newRow("unknown-value-tag")
        << frame(5, le32(2) + title +
                        raw(onDocument, "Document", "SetAddToDB", '\0' + le32(1) + "\x63\x01"));
    QTest::newRow("argument-beyond-payload") << frame(
        5, le32(2) + title +
               raw(onDocument, "Document", "GetTitle", '\0' + le32(1) + '\x05' + le32(1000)));
    QTest::newRow("empty-payload") << frame(5, QByteArray());
    // A call's object can only come from a call before it.
    QTest::newRow("object-of-itself")
        << frame(5, le32(2) + title + raw('\x01' + le32(1), "Document", "GetType", noArguments));
    QTest::newRow("object-of-later-call") << frame(
        5, le32(3) + title + raw('\x01' + le32(2), "Document", "GetType", noArguments) + type);
}

void TestFramesE2e::brokenRequest()
{
    QFETCH(QByteArray, bad);
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(greeting() + request(4, {GetType})));
    QCOMPARE(describe(c.readReply()), QStringLiteral("#4 [%1]").arg(Type));
    const QStringList before = m_bus->journal();
    QCOMPARE(before, QStringList{TypeLine});

    QVERIFY(c.send(bad));
    QCOMPARE(c.waitEnded(), RawClient::Ended::Closed);
    // No call of the request ran, the first good one included.
    QCOMPARE(m_bus->journal(), before);
    checkHostServes();

    // A good request read together with the broken one still gets its answer before the end.
    RawClient both;
    QVERIFY(both.connectTo(m_address));
    const QStringList served = m_bus->journal();
    QVERIFY(both.send(greeting() + request(6, {GetTitle}) + bad));
    QCOMPARE(describe(both.readReply()), QStringLiteral("#6 [%1]").arg(Title));
    QCOMPARE(both.waitEnded(), RawClient::Ended::Closed);
    QCOMPARE(m_bus->journal(), served + QStringList{TitleLine});
}

void TestFramesE2e::clientsThatLeave_data()
{
    QTest::addColumn<QByteArray>("sent");
    const QByteArray whole = greeting() + request(9, {GetTitle, GetType});
    QTest::newRow("at-once") << QByteArray();
    QTest::newRow("after-first-byte") << whole.left(1);
    QTest::newRow("mid-greeting") << whole.left(7);
    QTest::newRow("mid-header") << whole.left(qsizetype(greeting().size()) + 5);
    QTest::newRow("mid-payload") << whole.left(whole.size() - 3);
    QTest::newRow("payload-announced-not-sent")
        << greeting() + le32(std::uint32_t(frames::MaxPayload)) + le32(9);
}

void TestFramesE2e::clientsThatLeave()
{
    QFETCH(QByteArray, sent);
    {
        RawClient c;
        QVERIFY(c.connectTo(m_address));
        if (!sent.isEmpty())
            QVERIFY(c.send(sent));
        // Let the host read it before the end comes.
        QCOMPARE(c.waitEnded(100), RawClient::Ended::StillOpen);
    }
    // What came short of a whole request ran nothing.
    QCOMPARE(m_bus->journal(), QStringList());
    checkHostServes();
}

void TestFramesE2e::silentAfterFirstByte()
{
    // The host closes a connection that says nothing in five seconds, so that no client holds a
    // descriptor for ever; one that stops after the greeting's first byte should fare no better.
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(greeting().left(1)));
    QCOMPARE(c.waitEnded(8000), RawClient::Ended::Closed);
    checkHostServes();
}

void TestFramesE2e::framesBesideTheBus()
{
    // A raw frames client beside the client on the bus and the one on the socket, each answered
    // on its own connection.
    RawClient raw;
    QVERIFY(raw.connectTo(m_address));
    QVERIFY(raw.send(greeting() + request(1, {GetTitle})));
    QCOMPARE(describe(raw.readReply()), QStringLiteral("#1 [%1]").arg(Title));

    HostConnection::Options o;
    o.timeout = std::chrono::seconds(20);
    o.frames = false;
    auto dbusPeer = connectToHost(o);
    auto attached = AttachToHost(dbusPeer);
    QVERIFY2(attached.ok(), qPrintable(attached.ok() ? QString() : attached.error().sentence));
    QVERIFY(!dbusPeer->usesFrames());

    o.frames = true;
    auto framesPeer = connectToHost(o);
    auto other = AttachToHost(framesPeer);
    QVERIFY(other.ok());
    QVERIFY(framesPeer->usesFrames());

    // Turn by turn while all three stay connected: frames, the bus, a pipelined pair on the bus,
    // frames.
    QVERIFY(raw.send(request(2, {GetType})));
    QCOMPARE(describe(raw.readReply()), QStringLiteral("#2 [%1]").arg(Type));
    auto title = attached->doc.GetTitle();
    QVERIFY(title.ok());
    QCOMPARE(*title, QStringLiteral("Gearbox.TRXASM"));
    const Call pair[] = {callOf(attached->doc.handle(), Member::DocumentGetType),
                         callOf(attached->doc.handle(), Member::DocumentGetTitle)};
    const auto results = dbusPeer->invokeAll(pair);
    QCOMPARE(results.size(), std::size_t(2));
    QVERIFY(results[0].ok() && results[1].ok());
    QCOMPARE(results[0].value(), Value(std::int32_t(DocAssembly)));
    auto type = other->doc.GetType();
    QVERIFY(type.ok());
    QCOMPARE(*type, std::int32_t(DocAssembly));
    QVERIFY(raw.send(request(3, {ActiveDoc})));
    QCOMPARE(describe(raw.readReply()), QStringLiteral("#3 [Document#1]"));
    QVERIFY(raw.nothingPending());

    const QString activeLine = QStringLiteral("Application.ActiveDoc");
    QCOMPARE(m_bus->journal(), (QStringList{TitleLine, activeLine, activeLine, TypeLine, TitleLine,
                                            TypeLine, TitleLine, TypeLine, activeLine}));
}

void TestFramesE2e::declaration_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("with-socket") << true;
    QTest::newRow("without-socket") << false;
}

void TestFramesE2e::declaration()
{
    // What a client reads once when it attaches: one GetAll of the connection interface. Read with
    // the declared types, so a property of another type fails here as it would in the client.
    QFETCH(bool, direct);
    if (!direct) {
        QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
        m_bus = std::make_unique<e2e::TestBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
        m_bus->hostOptions << QStringLiteral("--no-direct");
        QVERIFY2(m_bus->startHost(), qPrintable(m_bus->error()));
    }
    sd_bus *bus = nullptr;
    QVERIFY(sd_bus_open_user(&bus) >= 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    const int r = sd_bus_call_method(bus, "Tralvex.Application", "/Application",
                                     "org.freedesktop.DBus.Properties", "GetAll", &error, &reply,
                                     "s", "Tralvex.Connection");
    const QString errorName = QString::fromLatin1(error.name);
    sd_bus_error_free(&error);
    if (!direct) {
        // No extension at all: the client takes the plain members.
        QVERIFY(r < 0);
        QCOMPARE(errorName, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"));
        sd_bus_flush_close_unref(bus);
        return;
    }
    QVERIFY2(r >= 0, qPrintable(errorName));
    QStringList names;
    QString address;
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    QVERIFY(sd_bus_message_enter_container(reply, 'a', "{sv}") > 0);
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char *name = nullptr;
        QVERIFY(sd_bus_message_read(reply, "s", &name) > 0);
        names << QString::fromLatin1(name);
        if (names.back() == QLatin1String("Address")) {
            const char *text = nullptr;
            QVERIFY(sd_bus_message_read(reply, "v", "s", &text) > 0);
            address = QString::fromUtf8(text);
        } else {
            QVERIFY(sd_bus_message_read(reply, "v", "(uu)", &lowest, &highest) > 0);
        }
        QVERIFY(sd_bus_message_exit_container(reply) >= 0);
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("Address"), QStringLiteral("FrameVersions")}));
    QVERIFY2(address.startsWith(QLatin1String("unix:path=")), qPrintable(address));
    QCOMPARE(address, m_address);
    QCOMPARE(lowest, std::uint32_t(frames::LowestVersion));
    QCOMPARE(highest, std::uint32_t(frames::HighestVersion));
    // The address it declares takes frames.
    RawClient raw;
    QVERIFY(raw.connectTo(address));
    QVERIFY(raw.send(greeting() + request(1, {GetTitle})));
    QCOMPARE(describe(raw.readReply()), QStringLiteral("#1 [%1]").arg(Title));
}

void TestFramesE2e::replyBudget()
{
    // Calls whose answers together pass what a reply frame takes: those within the budget are
    // answered, the one that would pass it gets an error saying why, and every later one the
    // short fixed error without running. The reply stays within a frame.
    QCOMPARE(m_bus->open(m_files.filePath(QStringLiteral("Wide.TRXASM"))), QString());
    const QStringList before = m_bus->journal();
    constexpr int Calls = 400; // about 160 MB of answers
    std::vector<frames::FrameCall> framed{
        frames::frameCallOf(callOf(Handle("/Application"), Member::ApplicationActivateDoc,
                                   {QStringLiteral("Wide.TRXASM")})),
        frames::frameCallOf(onResultOf(0, Member::DocumentGetActiveConfiguration), 0),
        frames::frameCallOf(onResultOf(1, Member::ConfigurationGetRootComponent), 1)};
    while (framed.size() < std::size_t(Calls))
        framed.push_back(frames::frameCallOf(onResultOf(2, Member::ComponentGetChildren), 2));
    frames::Writer w;
    frames::writeRequest(w, 5, framed);
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(greeting() + w.data()));
    const auto got = c.readFrame(20000);
    QVERIFY(got);
    QCOMPARE(got->first, 5u);
    QVERIFY(std::size_t(got->second.size()) <= frames::MaxPayload);

    frames::Reader r(got->second.constData(), std::size_t(got->second.size()));
    QCOMPARE(r.getU32(), std::uint32_t(Calls));
    int answered = 0, why = 0;
    frames::FrameResult result;
    for (int i = 0; i < Calls; ++i) {
        QVERIFY(frames::readResult(r, result));
        if (i < 3) {
            QVERIFY(!result.error);
        } else if (!result.error) {
            QVERIFY2(why == 0, "an answer after the budget was reached");
            QCOMPARE(std::get<HandleList>(result.value).size(), qsizetype(WideChildren));
            ++answered;
        } else {
            QCOMPARE(*result.error, HostErrorCode::Failed);
            if (why++ == 0)
                QVERIFY2(result.detail.contains(QLatin1String("the reply would take")),
                         qPrintable(result.detail));
            else
                QCOMPARE(result.detail, QStringLiteral("reply full"));
        }
    }
    QVERIFY(r.atEnd());
    QVERIFY2(answered > 100, qPrintable(QString::number(answered)));
    QVERIFY(why > 1);
    // The calls after the budget was reached never ran: the journal holds the answered ones and
    // the one that passed the budget.
    const QStringList lines = m_bus->journal().mid(before.size());
    QCOMPARE(lines.size(), 3 + answered + 1);
    QCOMPARE(lines.filter(QStringLiteral(".GetChildren()")).size(), answered + 1);
    QCOMPARE(m_bus->documents().size(), 2);
    QVERIFY(m_bus->activate(QStringLiteral("Gearbox.TRXASM")));
    checkHostServes();
}

void TestFramesE2e::idlePeersClosed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("answers"); // replies that come before the host closes
    QTest::newRow("greeting-only") << greeting() << 0;
    QTest::newRow("half-a-header") << greeting() + le32(20).left(3) << 0;
    QTest::newRow("half-a-frame") << greeting() + request(3, {GetTitle}).chopped(2) << 0;
    QTest::newRow("large-frame-begun")
        << greeting() + le32(100u << 20) + le32(3) + QByteArray(1 << 20, 'x') << 0;
    QTest::newRow("answered-then-half-a-frame")
        << greeting() + request(1, {GetTitle}) + request(2, {GetType}).left(5) << 1;
}

void TestFramesE2e::idlePeersClosed()
{
    // A client that leaves a frame unfinished holds the host's memory: closed after a while.
    QFETCH(QByteArray, sent);
    QFETCH(int, answers);
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(sent));
    for (int i = 0; i < answers; ++i)
        QVERIFY(c.readReply());
    QCOMPARE(c.waitEnded(IdleMs / 2), RawClient::Ended::StillOpen);
    QCOMPARE(c.waitEnded(IdleMs * 5), RawClient::Ended::Closed);
    QCOMPARE(m_bus->journal().size(), answers);
    checkHostServes();
}

void TestFramesE2e::idleAfterAnswersKept()
{
    // A tool keeps its connection between commands: one whose every frame was whole stays open
    // however long it waits.
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(greeting() + request(1, {GetTitle})));
    QCOMPARE(describe(c.readReply()), QStringLiteral("#1 [%1]").arg(Title));
    QCOMPARE(c.waitEnded(IdleMs * 2), RawClient::Ended::StillOpen);
    QVERIFY(c.send(request(2, {GetType})));
    QCOMPARE(describe(c.readReply()), QStringLiteral("#2 [%1]").arg(Type));
}

void TestFramesE2e::peersBounded()
{
    // Beyond the connections it serves at once, the host closes a new one before its greeting
    // is answered (its client takes the bus), and takes new ones again once one has ended.
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < MaxPeers; ++i) {
        open.push_back(std::make_unique<RawClient>());
        QVERIFY(open.back()->connectTo(m_address));
        QVERIFY(open.back()->send(greeting() + request(std::uint32_t(i), {GetType})));
        QCOMPARE(describe(open.back()->readReply()), QStringLiteral("#%1 [%2]").arg(i).arg(Type));
    }
    {
        RawClient extra;
        QVERIFY(extra.connectTo(m_address));
        extra.send(greeting()); // may fail: the host may have closed it already
        QCOMPARE(extra.waitEnded(), RawClient::Ended::Closed);
        QVERIFY(!extra.hostGreeting());
    }
    QVERIFY(m_bus->hostStderr().contains(QLatin1String("direct connections are open")));
    open.pop_back();
    // The host may take the new connection before it sees the old one end: tried again a while.
    std::optional<Reply> served;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!served && std::chrono::steady_clock::now() < deadline) {
        RawClient next;
        QVERIFY(next.connectTo(m_address));
        next.send(greeting() + request(99, {GetType}));
        served = next.readReply(500);
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    QCOMPARE(describe(served), QStringLiteral("#99 [%1]").arg(Type));
}

void TestFramesE2e::largeFramesShareTheHold()
{
    // Eight clients each begin a frame of 120 MiB: the host reads two of them at once, the
    // others wait unread; a small client is served meanwhile; the unfinished ones are closed in
    // time and what they held goes back, so a large request is answered afterwards.
    const qint64 pid = m_bus->hostProcess()->processId();
    const qint64 start = residentBytes(pid);
    const std::uint32_t Announced = 120u << 20;
    const QByteArray begun =
        greeting() + le32(Announced) + le32(1) + QByteArray(Announced - 1, 'x');
    // All eight written to at once, until none of them moves for a while.
    std::vector<std::unique_ptr<RawClient>> big;
    std::vector<qsizetype> sent(8, 0);
    for (int i = 0; i < 8; ++i) {
        big.push_back(std::make_unique<RawClient>());
        QVERIFY(big.back()->connectTo(m_address));
    }
    for (auto still = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - still < std::chrono::milliseconds(150);) {
        for (int i = 0; i < 8; ++i) {
            const qsizetype was = sent[i];
            sent[i] = big[i]->sendSome(begun, sent[i]);
            if (sent[i] != was)
                still = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Counted among those the host still holds open: on a slow machine the first two may have
    // sat unfinished long enough to be closed, and two more read meanwhile.
    int readWhole = 0;
    for (int i = 0; i < 8; ++i)
        if (sent[i] == begun.size() && big[i]->waitEnded(20) != RawClient::Ended::Closed)
            ++readWhole;
    const qint64 held = residentBytes(pid) - start;
    // Each read whole holds 120 MiB; eight would hold 1 GB.
    QVERIFY2(readWhole <= 2, qPrintable(QString::number(readWhole)));
    QVERIFY2(held < (400 << 20), qPrintable(QStringLiteral("%1 bytes held").arg(held)));
    checkHostServes();
    for (const auto &c : big)
        QCOMPARE(c->waitEnded(IdleMs * 10), RawClient::Ended::Closed);

    RawClient late;
    QVERIFY(late.connectTo(m_address));
    const Call large = callOf(Handle("/Document/1"), Member::DocumentGetTitle,
                              {QString(100 << 20, QLatin1Char('t'))});
    QVERIFY(late.send(greeting() + request(2, {large})));
    QCOMPARE(describe(late.readReply(20000)), QStringLiteral("#2 [Tralvex.Error.BadArguments]"));
}

void TestFramesE2e::largeRequestsGiveMemoryBack()
{
    // After a large request is answered, its buffers go back though the connection stays.
    const qint64 pid = m_bus->hostProcess()->processId();
    const qint64 start = residentBytes(pid);
    RawClient c;
    QVERIFY(c.connectTo(m_address));
    QVERIFY(c.send(greeting()));
    const Call large = callOf(Handle("/Document/1"), Member::DocumentGetTitle,
                              {QString(100 << 20, QLatin1Char('t'))});
    const QByteArray frame = request(1, {large});
    for (int i = 0; i < 4; ++i) {
        QVERIFY(c.send(frame));
        QCOMPARE(describe(c.readReply(20000)), QStringLiteral("#1 [Tralvex.Error.BadArguments]"));
    }
    const qint64 kept = residentBytes(pid) - start;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory aside for a while: what is given back stays resident.
    Q_UNUSED(kept);
#else
    QVERIFY2(kept < (50 << 20), qPrintable(QStringLiteral("%1 bytes kept").arg(kept)));
#endif
    QVERIFY(c.send(request(2, {GetType})));
    QCOMPARE(describe(c.readReply()), QStringLiteral("#2 [%1]").arg(Type));
}

QTEST_GUILESS_MAIN(TestFramesE2e)
#include "tst_frames_e2e.moc"
