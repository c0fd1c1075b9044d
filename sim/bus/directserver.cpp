// The direct socket: a folder of our own, peers of our own uid, the host's frames on each.
#include "directserver.h"

#include "dbusvalue.h"
#include "dispatcher.h"
#include "framepeer.h"
#include "framestream.h"
#include "simhost.h"
#include "stalesockets.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {
// A client that has not sent its whole greeting by then is dropped.
constexpr int GreetingTimeoutMs = 5000;
// A client that leaves a frame unfinished (or its replies untaken) that long is dropped; the
// environment variable shortens it for tests.
constexpr int IdleTimeoutMs = 30000;
constexpr const char *IdleTimeoutVariable = "TRALVEX_SIM_IDLE_TIMEOUT_MS";
// Connections served at once; one more is closed as soon as it is accepted, and its client takes
// the bus.
constexpr std::size_t MaxPeers = 32;
// What all connections together may hold beyond each one's own allowance (FramePeer): two of the
// largest requests being read at once.
constexpr std::size_t SharedHoldLimit = std::size_t(256) << 20;
// Out of file descriptors, new direct connections wait this long before the next accept.
constexpr int AcceptPauseMs = 250;
// What a frame's header and the request's count leave of the largest payload.
constexpr std::size_t HeaderAllowance = std::size_t(64) << 10;

void log(const QString &text)
{
    std::fprintf(stderr, "tralvex-sim: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The D-Bus address form of a path: bytes outside the safe set are %-escaped.
QString addressEscaped(const QByteArray &path)
{
    static const char *hex = "0123456789abcdef";
    QString out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            std::strchr("-_/.\\*", c)) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}
} // namespace

DirectServer::DirectServer(SimHost &host, std::function<bool()> stopping, QObject *parent)
    : QObject(parent), m_host(host), m_stopping(std::move(stopping)),
      m_hold(new SharedHold(SharedHoldLimit, this))
{
    bool ok = false;
    const int idle = qEnvironmentVariableIntValue(IdleTimeoutVariable, &ok);
    m_idleTimeoutMs = ok && idle > 0 ? idle : IdleTimeoutMs;
    // Read by GetAll when a client attaches: neither property is explicit.
    m_declaration = {
        vtables::start(),
        SD_BUS_PROPERTY(connection::AddressProperty, "s", &DirectServer::onAddress, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY(connection::FrameVersionsProperty, "(uu)", &DirectServer::onFrameVersions,
                        0, SD_BUS_VTABLE_PROPERTY_CONST),
        vtables::end(),
    };
}

int DirectServer::registerDeclaration(sd_bus *bus)
{
    return sd_bus_add_object_vtable(bus, nullptr, host::ApplicationPath.data(),
                                    connection::Interface, m_declaration.data(), this);
}

int DirectServer::onAddress(sd_bus *, const char *, const char *, const char *,
                            sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    const QByteArray address = static_cast<DirectServer *>(userdata)->m_address.toUtf8();
    return sd_bus_message_append(reply, "s", address.constData());
}

int DirectServer::onFrameVersions(sd_bus *, const char *, const char *, const char *,
                                  sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "(uu)", std::uint32_t(host::frames::LowestVersion),
                                 std::uint32_t(host::frames::HighestVersion));
}

DirectServer::~DirectServer()
{
    close();
    for (FramePeer *p : m_framePeers)
        delete p;
    m_framePeers.clear();
}

void DirectServer::flush()
{
    for (FramePeer *p : m_framePeers)
        p->flush(1000);
}

QString DirectServer::open()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QStringLiteral("XDG_RUNTIME_DIR is not set");
    const QByteArray dir = runtime + "/tralvex-sim";
    if (mkdir(dir.constData(), 0700) < 0 && errno != EEXIST)
        return QStringLiteral("cannot create %1: %2")
            .arg(QString::fromLocal8Bit(dir), host::dbus::errnoText(errno));
    // Only a folder of our own that nobody else may enter keeps the socket ours.
    struct stat st
    {
    };
    if (lstat(dir.constData(), &st) < 0)
        return QStringLiteral("cannot read %1").arg(QString::fromLocal8Bit(dir));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(QString::fromLocal8Bit(dir));
    if (st.st_uid != getuid())
        return QStringLiteral("%1 belongs to another user").arg(QString::fromLocal8Bit(dir));
    if (st.st_mode & 077)
        return QStringLiteral("%1 is open to other users").arg(QString::fromLocal8Bit(dir));
    // Hosts killed before they could clean up would otherwise fill the folder over time.
    removeStaleSockets(dir);

    const QByteArray path = dir + "/automation-" + QByteArray::number(qint64(getpid())) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof addr.sun_path)
        return QStringLiteral("the socket path %1 is too long").arg(QString::fromLocal8Bit(path));
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return host::dbus::errnoText(errno);
    unlink(path.constData()); // left by an earlier process of the same id
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd, 64) < 0) {
        const int e = errno;
        ::close(fd);
        return QStringLiteral("cannot listen on %1: %2")
            .arg(QString::fromLocal8Bit(path), host::dbus::errnoText(e));
    }
    m_listenFd = fd;
    m_socketPath = QString::fromLocal8Bit(path);
    m_address = QStringLiteral("unix:path=") + addressEscaped(path);
    m_listen = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listen, &QSocketNotifier::activated, this, &DirectServer::acceptPeers);
    return {};
}

void DirectServer::close()
{
    delete m_listen;
    m_listen = nullptr;
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        unlink(QFile::encodeName(m_socketPath).constData());
    }
    m_address.clear();
}

void DirectServer::acceptPeers()
{
    for (;;) {
        if (m_listenFd < 0)
            return;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                // The connection stays queued and the socket readable: wait rather than spin.
                if (!m_acceptPaused)
                    log(QStringLiteral("cannot accept a direct connection (%1); trying again "
                                       "every %2 ms")
                            .arg(host::dbus::errnoText(e))
                            .arg(AcceptPauseMs));
                m_acceptPaused = true;
                m_listen->setEnabled(false);
                QTimer::singleShot(AcceptPauseMs, this, [this] {
                    if (m_listen)
                        m_listen->setEnabled(true);
                    acceptPeers();
                });
            }
            return; // EAGAIN: all taken; anything else: try again on the next wake-up
        }
        m_acceptPaused = false;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || cred.uid != getuid()) {
            ::close(fd);
            continue;
        }
        if (m_framePeers.size() >= MaxPeers) {
            if (!m_peersFull)
                log(QStringLiteral("%1 direct connections are open; closing new ones until one "
                                   "ends")
                        .arg(MaxPeers));
            m_peersFull = true;
            ::close(fd);
            continue;
        }
        m_peersFull = false;
        startFramePeer(fd);
    }
}

void DirectServer::startFramePeer(int fd)
{
    FramePeer::Limits limits;
    limits.greetingTimeoutMs = GreetingTimeoutMs;
    limits.idleTimeoutMs = m_idleTimeoutMs;
    limits.replyBudget = host::frames::MaxPayload - HeaderAllowance;
    auto *p = new FramePeer(
        fd,
        [this](host::frames::Reader &request, host::frames::Writer &reply, std::size_t budget) {
            return answerRequest(m_host, request, reply, budget);
        },
        m_stopping, *m_hold, limits);
    m_framePeers.push_back(p);
    connect(p, &FramePeer::processed, this, &DirectServer::processed);
    connect(p, &FramePeer::closed, this, [this, p] {
        std::erase(m_framePeers, p);
        p->deleteLater();
    });
}

} // namespace sim
