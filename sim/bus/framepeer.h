// One direct connection in the host's own frames, driven from the Qt event loop.
#pragma once

#include "frames.h"
#include "framestream.h"

#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace sim {

// Reads the client's greeting, then answers its request frames in order: all that one read
// brought, answered with one write. Output that the client does not take pauses reading.
class FramePeer : public QObject
{
    Q_OBJECT
  public:
    // Writes the reply payload of one request payload; false for an unreadable request, which
    // ends the connection.
    using Answer = FrameStream::Answer;
    // Takes the connected socket. stop() tells it to leave requests unread. A client that has
    // not sent its whole greeting within greetingTimeoutMs is dropped.
    FramePeer(int fd, Answer answer, std::function<bool()> stop, int greetingTimeoutMs,
              QObject *parent = nullptr);
    ~FramePeer() override;

    // Sends what is queued, waiting for the client at most that long.
    void flush(int timeoutMs);

  signals:
    // The connection is gone; the owner drops it.
    void closed();
    // Requests were answered: the owner looks at what the calls asked for.
    void processed();

  private:
    void onReadable();
    void onWritable();
    // Answers the complete frames read so far; false when the client broke the framing.
    bool answerFrames();
    void writeOut();
    void end();

    int m_fd;
    std::function<bool()> m_stop;
    FrameStream m_stream;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer *m_greeting = nullptr;
    QByteArray m_in;
    host::frames::Writer m_out;
    qsizetype m_sent = 0; // of m_out
    bool m_ended = false;
};

} // namespace sim
