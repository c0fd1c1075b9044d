// The client's end of the host's direct socket when it speaks the host's own frames (frames.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace host {

// One connection, one request at a time. A request is written at once, without waiting; its
// reply is read in as few reads as the socket allows. Replies to earlier requests that gave up
// waiting arrive late and are dropped by their serial.
class FrameLink
{
  public:
    // Run about every 100 ms while a request waits, with the time waited so far; never within
    // the first 100 ms.
    using WhileWaiting = std::function<void(std::chrono::milliseconds waited)>;

    // Connects to a "unix:path=..." address, checks that the host at the other end runs as this
    // user, and agrees a frame version with it. nullptr, and why, otherwise.
    static std::unique_ptr<FrameLink> open(const QByteArray &address,
                                           std::chrono::milliseconds timeout, QString *why);
    ~FrameLink();
    FrameLink(const FrameLink &) = delete;
    FrameLink &operator=(const FrameLink &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The frame version agreed in the greeting.
    std::uint16_t version() const { return m_version; }
    // The serial for the next request frame.
    std::uint32_t nextSerial() { return ++m_serial; }

    enum class Outcome { Answered, TimedOut, Lost };
    struct Exchanged
    {
        Outcome outcome = Outcome::Lost;
        QByteArray payload; // the reply's, when answered
        int error = 0;      // the errno, when lost; 0 when the host closed the socket
    };
    // Sends a whole request frame of that serial and waits up to timeout for its reply. Lost
    // closes the connection: the host went away, or broke the framing.
    Exchanged exchange(const QByteArray &frame, std::uint32_t serial,
                       std::chrono::milliseconds timeout, const WhileWaiting &whileWaiting);

  private:
    explicit FrameLink(int fd) : m_fd(fd) {}
    bool greet(std::chrono::milliseconds timeout, QString *why);
    void close();

    int m_fd = -1;
    std::uint32_t m_serial = 0;
    std::uint16_t m_version = 0;
    QByteArray m_in;  // read, not yet taken: the start of a frame or a late reply
    QByteArray m_out; // written by a request that gave up before all of it went out
};

} // namespace host
