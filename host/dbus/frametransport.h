// The fast path: the calls in the host's frames on its direct socket.
#pragma once

#include "../frames.h"
#include "../transport.h"
#include "framelink.h"

#include <chrono>
#include <memory>

namespace host {

// Calls a host on its direct socket, in frames (frames.h): one exchange a call, or one for all
// the calls of invokeAll(), including those whose object an earlier call of them yields. It is
// made only once the socket's owner is known to be this user and a frame version is agreed.
//
// Failures as for the bus (BusTransport): the host's own answers by their code, Timeout when an
// exchange gets no answer in time, HostGone when the socket broke, after which every call fails
// at once with HostGone; WrongReplyType when a result is not of the member's kind.
class FrameTransport : public Transport
{
  public:
    // Opens the socket at that address; nullptr, and why, when it cannot be used.
    static std::unique_ptr<FrameTransport> open(const QByteArray &address,
                                                std::chrono::milliseconds timeout, QString *why);

    const QByteArray &address() const { return m_address; }
    // Whether the socket still serves: false once the host went away.
    bool isOpen() const { return !m_gone && m_link->isOpen(); }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // The application object, on a socket that serves.
    HostResult<Handle> createObject(const QString &className) override;
    HostResult<Value> invoke(const Call &call) override;
    std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls) override;

  private:
    FrameTransport(std::unique_ptr<FrameLink> link, QByteArray address,
                   std::chrono::milliseconds timeout);
    std::optional<HostError> refusal(const Call &call) const;
    HostError goneFrom(const Call &call, QString detail);
    HostResult<Value> resultOf(const Call &call, const frames::FrameResult &got);

    std::unique_ptr<FrameLink> m_link;
    QByteArray m_address;
    std::chrono::milliseconds m_timeout;
    bool m_gone = false;
    frames::Writer m_out; // the request frame being sent, its memory kept
};

} // namespace host
