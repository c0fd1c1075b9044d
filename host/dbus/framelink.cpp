// The client's end of the host's frames: one send per request, reads of whatever has arrived.
#include "framelink.h"

#include "../frames.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace host {

namespace {
constexpr std::uint64_t WaitSlice = 100000; // µs between runs of the waiting hook
// What one read takes at most: a scan's reply is a few hundred bytes, a page of lines more.
constexpr qsizetype ReadChunk = 64 * 1024;

std::uint64_t nowUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

std::uint64_t toUsec(std::chrono::milliseconds ms)
{
    return ms.count() <= 0 ? 1000u : std::uint64_t(ms.count()) * 1000u;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The socket path of a D-Bus address "unix:path=...", its %XX escapes undone; "" for any other.
QByteArray socketPath(const QByteArray &address)
{
    if (!address.startsWith("unix:"))
        return {};
    for (const QByteArray &pair : address.mid(5).split(',')) {
        if (!pair.startsWith("path="))
            continue;
        const QByteArray escaped = pair.mid(5);
        QByteArray out;
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            if (escaped[i] != '%') {
                out += escaped[i];
                continue;
            }
            const int hi = i + 2 < escaped.size() ? hexDigit(escaped[i + 1]) : -1;
            const int lo = hi >= 0 ? hexDigit(escaped[i + 2]) : -1;
            if (lo < 0)
                return {};
            out += char(hi * 16 + lo);
            i += 2;
        }
        return out;
    }
    return {};
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}
} // namespace

std::unique_ptr<FrameLink> FrameLink::open(const QByteArray &address,
                                           std::chrono::milliseconds timeout, QString *why)
{
    const QByteArray path = socketPath(address);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof addr.sun_path) {
        *why = QStringLiteral("not a socket address: %1").arg(QString::fromUtf8(address));
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = errnoText(errno);
        return nullptr;
    }
    std::unique_ptr<FrameLink> link(new FrameLink(fd));
    // A host that is stopped with its queue of connections full keeps connect() waiting: bounded.
    const auto ms = std::max<std::int64_t>(timeout.count(), 1);
    timeval bound{};
    bound.tv_sec = time_t(ms / 1000);
    bound.tv_usec = suseconds_t((ms % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        *why = QStringLiteral("cannot connect: %1").arg(errnoText(errno));
        return nullptr;
    }
    // The address came over the bus; the socket must still be the host of this user's session.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || cred.uid != getuid()) {
        *why = QStringLiteral("the socket's owner is not this user");
        return nullptr;
    }

    QString refused;
    if (!link->greet(timeout, &refused)) {
        *why = refused;
        return nullptr;
    }
    return link;
}

bool FrameLink::greet(std::chrono::milliseconds timeout, QString *why)
{
    const QByteArray hello = frames::clientGreeting();
    if (send(m_fd, hello.constData(), std::size_t(hello.size()), MSG_NOSIGNAL) != hello.size()) {
        *why = QStringLiteral("cannot send the greeting: %1").arg(errnoText(errno));
        return false;
    }
    const std::uint64_t deadline = nowUsec() + toUsec(timeout);
    for (;;) {
        frames::HostGreeting answer;
        std::size_t used = 0;
        switch (frames::readHostGreeting(
            std::string_view(m_in.constData(), std::size_t(m_in.size())), answer, used)) {
        case frames::Greeting::Malformed:
            *why = QStringLiteral("an unreadable answer to the greeting");
            return false;
        case frames::Greeting::Read:
            if (answer.version == 0) {
                *why = QStringLiteral("the host refused the frames: %1").arg(answer.reason);
                return false;
            }
            if (!frames::commonVersion(frames::VersionRange{},
                                       frames::VersionRange{answer.version, answer.version})) {
                *why = QStringLiteral("the host chose frame version %1").arg(answer.version);
                return false;
            }
            m_version = answer.version;
            m_in.remove(0, qsizetype(used));
            return true;
        case frames::Greeting::Incomplete:
            break;
        }
        const std::uint64_t now = nowUsec();
        if (now >= deadline) {
            *why = QStringLiteral("no answer to the greeting");
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, int((deadline - now + 999u) / 1000u)) <= 0)
            continue;
        const qsizetype had = m_in.size();
        m_in.resize(had + 256);
        const ssize_t n = recv(m_fd, m_in.data() + had, 256, MSG_DONTWAIT);
        const int e = errno;
        m_in.resize(had + std::max<qsizetype>(n, 0));
        if (n == 0 || (n < 0 && e != EAGAIN && e != EWOULDBLOCK && e != EINTR)) {
            *why = n == 0 ? QStringLiteral("the host closed the socket") : errnoText(e);
            return false;
        }
    }
}

FrameLink::~FrameLink()
{
    close();
}

void FrameLink::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_in.clear();
    m_out.clear();
}

FrameLink::Exchanged FrameLink::exchange(const QByteArray &frame, std::uint32_t serial,
                                         std::chrono::milliseconds timeout,
                                         const WhileWaiting &whileWaiting)
{
    Exchanged result;
    if (m_fd < 0)
        return result;
    const std::uint64_t started = nowUsec();
    const std::uint64_t deadline = started + toUsec(timeout);
    std::uint64_t nextHook = started + WaitSlice;
    // Runs the hook when its time has come; false once the deadline has passed.
    auto stillWaiting = [&] {
        const std::uint64_t now = nowUsec();
        if (now >= deadline)
            return false;
        if (whileWaiting && now >= nextHook) {
            whileWaiting(std::chrono::milliseconds((now - started) / 1000u));
            nextHook = now + WaitSlice;
        }
        return true;
    };
    auto lost = [&](int error) {
        close();
        result.outcome = Outcome::Lost;
        result.error = error;
        return result;
    };
    // Reads what has arrived: false when the connection ended, with readError its errno (0 when
    // the host closed it).
    int readError = 0;
    auto readSome = [&](int flags) {
        const qsizetype had = m_in.size();
        m_in.resize(had + ReadChunk);
        const ssize_t n = recv(m_fd, m_in.data() + had, std::size_t(ReadChunk), flags);
        const int e = errno;
        m_in.resize(had + std::max<qsizetype>(n, 0));
        if (n > 0)
            return true;
        readError = n == 0 ? 0 : e;
        return n < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR);
    };

    // The request goes out whole, behind what an earlier request left unsent; the host reads
    // while it writes, so reading meanwhile keeps both sides moving.
    m_out += frame;
    qsizetype sent = 0;
    while (sent < m_out.size()) {
        const ssize_t n = send(m_fd, m_out.constData() + sent, std::size_t(m_out.size() - sent),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return lost(errno);
        if (!stillWaiting()) {
            m_out.remove(0, sent);
            result.outcome = Outcome::TimedOut;
            return result;
        }
        pollfd p{m_fd, POLLOUT | POLLIN, 0};
        const std::uint64_t now = nowUsec();
        poll(&p, 1, int(std::min(WaitSlice, deadline > now ? deadline - now : 0) / 1000u) + 1);
        if ((p.revents & POLLIN) && !readSome(MSG_DONTWAIT))
            return lost(readError);
    }
    m_out.clear();

    for (;;) {
        if (const auto header = frames::peekHeader(m_in.constData(), std::size_t(m_in.size()))) {
            if (header->size > frames::MaxPayload)
                return lost(EBADMSG);
            const qsizetype whole = qsizetype(frames::HeaderSize + header->size);
            if (m_in.size() >= whole) {
                if (header->serial == serial) {
                    result.outcome = Outcome::Answered;
                    result.payload = m_in.mid(qsizetype(frames::HeaderSize), header->size);
                    m_in.remove(0, whole);
                    return result;
                }
                m_in.remove(0, whole); // the late reply to a request that gave up
                continue;
            }
        }
        const std::uint64_t now = nowUsec();
        if (now >= deadline) {
            result.outcome = Outcome::TimedOut;
            return result;
        }
        // Waits in poll, not in a blocking read: a read also wakes whenever the host takes
        // what this side wrote, only to sleep again, which costs two context switches.
        const std::uint64_t left = std::min(deadline - now, WaitSlice);
        pollfd p{m_fd, POLLIN, 0};
        const int ready = poll(&p, 1, int((left + 999u) / 1000u));
        if (ready > 0 && !readSome(MSG_DONTWAIT))
            return lost(readError);
        if (ready <= 0 && !stillWaiting()) {
            result.outcome = Outcome::TimedOut;
            return result;
        }
    }
}

} // namespace host
