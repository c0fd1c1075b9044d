// The tools' transport: attach through the bus, then call on the path the host declares.
#pragma once

#include "bustransport.h"
#include "frametransport.h"

#include <memory>

namespace host {

// Each createObject() attaches through the bus (BusTransport::attach) and reads what the host
// declares: a host whose direct socket is open, whose frame versions meet ours and whose socket
// belongs to this user gets its calls in frames on that socket; any other host gets them on the
// bus, without a word to the user. A host that runs but lacks a member gives that member's
// failure; only a name that no one owns and that activation could not start gives NotRunning.
class HostConnection : public Transport
{
  public:
    struct Options
    {
        // How long one call, or the calls of one invokeAll(), may wait for their answers.
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        // Take the frames where the host offers them; off, every call goes on the bus.
        bool frames = true;
    };

    HostConnection() : HostConnection(Options{}) {}
    explicit HostConnection(Options options);

    void setTimeout(std::chrono::milliseconds timeout);
    // Whether calls go in frames on the host's socket (after a successful createObject()).
    bool usesFrames() const { return m_current == m_frames.get() && m_frames; }
    // Why the last attach took the bus though the host offered its socket; "" when it did not.
    const QString &whyPlain() const { return m_whyPlain; }

    HostResult<Handle> createObject(const QString &className) override;
    HostResult<Value> invoke(const Call &call) override;
    std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls) override;
    void setWhileWaiting(WhileWaiting whileWaiting) override;

  private:
    Options m_options;
    BusTransport m_bus;
    std::unique_ptr<FrameTransport> m_frames;
    QByteArray m_framesOwner; // the unique name on the bus of the host m_frames talks to
    Transport *m_current = &m_bus;
    QString m_whyPlain;
};

// The transport the tools use.
std::shared_ptr<HostConnection> connectToHost(HostConnection::Options options = {});

} // namespace host
