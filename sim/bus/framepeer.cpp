// A direct connection in the host's own frames: one read and one write a round trip.
#include "framepeer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr qsizetype ReadChunk = 64 * 1024;
// Replies the client leaves unread beyond this stop the reading of its requests.
constexpr qsizetype OutputHighWater = qsizetype(64) << 20;
} // namespace

FramePeer::FramePeer(int fd, Answer answer, std::function<bool()> stop, int greetingTimeoutMs,
                     QObject *parent)
    : QObject(parent), m_fd(fd), m_stop(stop), m_stream(std::move(answer), std::move(stop))
{
    // A client that never finishes its greeting would hold a descriptor for ever.
    m_greeting = new QTimer(this);
    m_greeting->setSingleShot(true);
    connect(m_greeting, &QTimer::timeout, this, [this] {
        if (!m_stream.greeted())
            end();
    });
    m_greeting->start(greetingTimeoutMs);
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_read, &QSocketNotifier::activated, this, &FramePeer::onReadable);
    connect(m_write, &QSocketNotifier::activated, this, &FramePeer::onWritable);
}

FramePeer::~FramePeer()
{
    delete m_read;
    delete m_write;
    ::close(m_fd);
}

void FramePeer::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    emit closed();
}

void FramePeer::onReadable()
{
    if (m_ended)
        return;
    if (m_stop && m_stop()) {
        // Leaving for good: what is still unread stays so.
        m_read->setEnabled(false);
        return;
    }
    // A read that fills the chunk may have left more behind; a shorter one took all there was.
    for (;;) {
        const qsizetype had = m_in.size();
        m_in.resize(had + ReadChunk);
        const ssize_t n = recv(m_fd, m_in.data() + had, std::size_t(ReadChunk), MSG_DONTWAIT);
        const int e = errno;
        m_in.resize(had + std::max<qsizetype>(n, 0));
        if (n == 0 || (n < 0 && e != EAGAIN && e != EWOULDBLOCK && e != EINTR)) {
            end();
            return;
        }
        if (n < ReadChunk)
            break;
    }
    if (!answerFrames()) {
        // The answers to the requests before the broken one still go out, as far as they can.
        writeOut();
        end();
        return;
    }
    writeOut();
    if (!m_ended)
        emit processed();
}

bool FramePeer::answerFrames()
{
    const bool wasGreeted = m_stream.greeted();
    const bool ok = m_stream.answer(m_in, m_out);
    if (m_stream.greeted() && !wasGreeted)
        m_greeting->stop();
    return ok;
}

void FramePeer::writeOut()
{
    while (m_sent < m_out.size()) {
        const ssize_t n = send(m_fd, m_out.data().constData() + m_sent,
                               std::size_t(m_out.size() - m_sent), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        end();
        return;
    }
    if (m_sent == m_out.size()) {
        m_out.clear();
        m_sent = 0;
    }
    const bool pending = m_sent < m_out.size();
    m_write->setEnabled(pending);
    m_read->setEnabled(m_out.size() - m_sent < OutputHighWater && !(m_stop && m_stop()));
}

void FramePeer::onWritable()
{
    if (m_ended)
        return;
    const bool wasPaused = !m_read->isEnabled();
    writeOut();
    // Requests that arrived while reading paused are answered now.
    if (wasPaused && m_read->isEnabled() && !m_in.isEmpty())
        onReadable();
}

void FramePeer::flush(int timeoutMs)
{
    for (int waited = 0; !m_ended && m_sent < m_out.size() && waited < timeoutMs; waited += 10) {
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, 10) > 0)
            writeOut();
    }
}

} // namespace sim
