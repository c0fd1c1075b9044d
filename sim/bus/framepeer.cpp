// A direct connection in the host's own frames: one read and one write a round trip, within the
// bytes it may hold.
#include "framepeer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr qsizetype ReadChunk = 64 * 1024;
// Reading a large request, fewer and larger reads.
constexpr qsizetype LargeReadChunk = qsizetype(1) << 20;
constexpr auto Allowance = qsizetype(FramePeer::OwnAllowance);
} // namespace

bool SharedHold::take(std::size_t n, bool force)
{
    if (n > free() && !force)
        return false;
    m_held += n;
    return true;
}

void SharedHold::giveBack(std::size_t n)
{
    m_held -= std::min(n, m_held);
    if (n > 0)
        emit givenBack();
}

FramePeer::FramePeer(int fd, Answer answer, std::function<bool()> stop, SharedHold &hold,
                     Limits limits, QObject *parent)
    : QObject(parent), m_fd(fd), m_stop(stop), m_hold(hold), m_limits(limits),
      m_stream(
          [this, answer = std::move(answer)](host::frames::Reader &request,
                                             host::frames::Writer &reply) {
              // What the replies may take: this connection's own allowance and what the shared
              // hold has left, its own share of it included (the request's bytes go back once
              // it is answered).
              const std::size_t mine = OwnAllowance + m_hold.free() + m_charged;
              const std::size_t held = std::size_t(reply.size() - m_sent);
              const std::size_t room = mine > held ? mine - held : 0;
              return answer(request, reply, std::min(room, m_limits.replyBudget));
          },
          std::move(stop))
{
    // A client that never finishes its greeting would hold a descriptor for ever.
    m_greeting = new QTimer(this);
    m_greeting->setSingleShot(true);
    connect(m_greeting, &QTimer::timeout, this, [this] {
        if (!m_stream.greeted())
            end();
    });
    m_greeting->start(m_limits.greetingTimeoutMs);
    // One that leaves a frame half sent, or its replies untaken, would hold memory for ever.
    m_idle = new QTimer(this);
    m_idle->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this, &FramePeer::end);
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_read, &QSocketNotifier::activated, this, &FramePeer::onReadable);
    connect(m_write, &QSocketNotifier::activated, this, &FramePeer::onWritable);
    // Queued: a connection that gives bytes back is never re-entered by the one that takes them.
    connect(&m_hold, &SharedHold::givenBack, this, &FramePeer::retryAfterWaiting,
            Qt::QueuedConnection);
}

FramePeer::~FramePeer()
{
    delete m_read;
    delete m_write;
    ::close(m_fd);
    // A connection that ended gave its bytes back then: it may outlive the hold.
    if (m_charged > 0)
        m_hold.giveBack(m_charged);
}

void FramePeer::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    m_greeting->stop();
    m_idle->stop();
    m_waitingForHold = false;
    // What it held goes back now, not when the owner deletes it.
    m_in = QByteArray();
    m_out = host::frames::Writer();
    m_sent = 0;
    const std::size_t charged = m_charged;
    m_charged = 0;
    m_hold.giveBack(charged);
    emit closed();
}

std::size_t FramePeer::inputCharge() const
{
    if (!m_stream.greeted())
        return 0;
    const auto header = host::frames::peekHeader(m_in.constData(), std::size_t(m_in.size()));
    if (!header || header->size > host::frames::MaxPayload)
        return 0;
    const std::size_t whole = host::frames::HeaderSize + header->size;
    return whole > OwnAllowance ? whole - OwnAllowance : 0;
}

bool FramePeer::charge(std::size_t wanted, bool force)
{
    if (wanted > m_charged) {
        if (!m_hold.take(wanted - m_charged, force))
            return false;
        m_charged = wanted;
    } else if (wanted < m_charged) {
        const std::size_t back = m_charged - wanted;
        m_charged = wanted;
        m_hold.giveBack(back);
    }
    return true;
}

qsizetype FramePeer::readRoom()
{
    const std::size_t out = unsent() > OwnAllowance ? unsent() - OwnAllowance : 0;
    if (out > 0)
        return 0; // the client takes its replies first
    const std::size_t in = inputCharge();
    // A large request is read only when all of it may be held, so that two half-read ones
    // never wait for each other.
    if (!charge(in + out)) {
        m_waitingForHold = true;
        return 0;
    }
    const qsizetype cap = Allowance + qsizetype(in);
    if (in > 0 && m_in.capacity() < cap)
        m_in.reserve(cap); // exactly the frame: no doubling
    return std::max<qsizetype>(cap - m_in.size(), 0);
}

void FramePeer::retryAfterWaiting()
{
    if (!m_waitingForHold || m_ended)
        return;
    m_waitingForHold = false;
    m_read->setEnabled(true);
    onReadable();
}

void FramePeer::updateIdle(bool progress)
{
    if (m_ended)
        return;
    // The host's own wait for room is not the client's silence.
    const bool busy = m_stream.greeted() && !m_waitingForHold &&
                      (!m_in.isEmpty() || unsent() > 0 || !m_sentFrame);
    if (!busy)
        m_idle->stop();
    else if (progress || !m_idle->isActive())
        m_idle->start(m_limits.idleTimeoutMs);
}

void FramePeer::shrinkBuffers()
{
    if (m_in.capacity() > 2 * Allowance && m_in.size() <= Allowance)
        m_in.squeeze();
    if (m_out.size() == 0 && m_out.data().capacity() > 2 * Allowance)
        m_out = host::frames::Writer();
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
        const qsizetype room = readRoom();
        if (room == 0)
            break;
        const qsizetype chunk = std::min(room, inputCharge() > 0 ? LargeReadChunk : ReadChunk);
        const qsizetype had = m_in.size();
        m_in.resize(had + chunk);
        const ssize_t n = recv(m_fd, m_in.data() + had, std::size_t(chunk), MSG_DONTWAIT);
        const int e = errno;
        m_in.resize(had + std::max<qsizetype>(n, 0));
        if (n == 0 || (n < 0 && e != EAGAIN && e != EWOULDBLOCK && e != EINTR)) {
            end();
            return;
        }
        if (n < chunk)
            break;
    }
    const std::uint64_t before = m_stream.framesAnswered();
    if (!answerFrames()) {
        // The answers to the requests before the broken one still go out, as far as they can.
        writeOut();
        end();
        return;
    }
    const bool answered = m_stream.framesAnswered() > before;
    if (answered)
        m_sentFrame = true;
    // The answered requests' bytes go back, the one still being read keeps its share, and the
    // replies not yet sent take their place (the budget of each kept it within what was free).
    const std::size_t out = unsent() > OwnAllowance ? unsent() - OwnAllowance : 0;
    charge(std::min(m_charged, inputCharge()) + out, true);
    shrinkBuffers();
    writeOut();
    if (m_ended)
        return;
    updateIdle(answered);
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
    const qsizetype had = m_sent;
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
        shrinkBuffers();
    }
    if (m_sent != had || m_out.size() == 0) {
        // What the client took goes back to the shared hold.
        const std::size_t out = unsent() > OwnAllowance ? unsent() - OwnAllowance : 0;
        const std::size_t wanted = std::min(m_charged, inputCharge() + out);
        charge(wanted);
    }
    const bool pending = m_sent < m_out.size();
    m_write->setEnabled(pending);
    m_read->setEnabled(unsent() <= OwnAllowance && !m_waitingForHold && !(m_stop && m_stop()));
    if (m_sent != had)
        updateIdle(true);
}

void FramePeer::onWritable()
{
    if (m_ended)
        return;
    const bool wasPaused = !m_read->isEnabled();
    writeOut();
    // Requests that arrived while reading paused are read and answered now.
    if (wasPaused && m_read->isEnabled())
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
