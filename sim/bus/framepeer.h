// One direct connection in the host's own frames, driven from the Qt event loop, and the bytes
// all such connections hold together.
#pragma once

#include "frames.h"
#include "framestream.h"

#include <QObject>

#include <cstddef>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace sim {

// The bytes the connections of one socket hold beyond each one's own small allowance: large
// requests being read and large replies not yet taken by their clients.
class SharedHold : public QObject
{
    Q_OBJECT
  public:
    explicit SharedHold(std::size_t limit, QObject *parent = nullptr)
        : QObject(parent), m_limit(limit)
    {
    }

    // Takes n bytes when they fit, all or nothing; forced, even when they do not.
    bool take(std::size_t n, bool force = false);
    void giveBack(std::size_t n);
    std::size_t free() const { return m_held < m_limit ? m_limit - m_held : 0; }
    std::size_t held() const { return m_held; }

  signals:
    // Bytes came back: connections that waited for them try again.
    void givenBack();

  private:
    std::size_t m_limit;
    std::size_t m_held = 0;
};

// Reads the client's greeting, then answers its request frames in order: all that one read
// brought, answered with one write. A connection holds up to OwnAllowance bytes of requests and
// as much of replies on its own; a larger request is read only once the shared hold grants all
// of it, and a larger reply is charged to it. Replies the client leaves unread stop the reading
// of its requests.
class FramePeer : public QObject
{
    Q_OBJECT
  public:
    // Writes the reply payload of one request payload, at most budget bytes; false for an
    // unreadable request, which ends the connection.
    using Answer =
        std::function<bool(host::frames::Reader &, host::frames::Writer &, std::size_t budget)>;
    static constexpr std::size_t OwnAllowance = std::size_t(1) << 20;

    struct Limits
    {
        // A client that has not sent its whole greeting by then is dropped.
        int greetingTimeoutMs = 5000;
        // A client that leaves a frame unfinished, sends none after its greeting, or takes no
        // byte of its replies for that long is dropped.
        int idleTimeoutMs = 30000;
        // The largest reply payload.
        std::size_t replyBudget = host::frames::MaxPayload;
    };

    // Takes the connected socket. stop() tells it to leave requests unread.
    FramePeer(int fd, Answer answer, std::function<bool()> stop, SharedHold &hold, Limits limits,
              QObject *parent = nullptr);
    ~FramePeer() override;

    // Sends what is queued, waiting for the client at most that long.
    void flush(int timeoutMs);

  signals:
    // The connection is gone; the owner drops it.
    void closed();
    // Requests were answered: the owner looks at what they asked for.
    void processed();

  private:
    void onReadable();
    void onWritable();
    // Answers the complete frames read so far; false when the client broke the framing.
    bool answerFrames();
    void writeOut();
    void end();
    // How many more bytes of requests may be read now; 0 while the shared hold has no room.
    qsizetype readRoom();
    // Holds what is charged to the shared hold at what this connection holds now.
    bool charge(std::size_t wanted, bool force = false);
    std::size_t unsent() const { return std::size_t(m_out.size() - m_sent); }
    // The shared-hold bytes the request now being read needs.
    std::size_t inputCharge() const;
    // Starts, restarts or stops the idle timer after a change of what the connection holds.
    void updateIdle(bool progress);
    // Gives memory back after a large frame.
    void shrinkBuffers();
    void retryAfterWaiting();

    int m_fd;
    std::function<bool()> m_stop;
    SharedHold &m_hold;
    Limits m_limits;
    FrameStream m_stream;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer *m_greeting = nullptr;
    QTimer *m_idle = nullptr;
    QByteArray m_in;
    host::frames::Writer m_out;
    qsizetype m_sent = 0;      // of m_out
    std::size_t m_charged = 0; // taken from m_hold
    bool m_waitingForHold = false;
    bool m_sentFrame = false;
    bool m_ended = false;
};

} // namespace sim
