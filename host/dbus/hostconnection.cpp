// Choosing the path at each attach: the frames where the host declares them, the bus otherwise.
#include "hostconnection.h"

#include "../frames.h"
#include "../members.h"

namespace host {

HostConnection::HostConnection(Options options) : m_options(options), m_bus(options.timeout) {}

void HostConnection::setTimeout(std::chrono::milliseconds timeout)
{
    m_options.timeout = timeout;
    m_bus.setTimeout(timeout);
    if (m_frames)
        m_frames->setTimeout(timeout);
}

void HostConnection::setWhileWaiting(WhileWaiting whileWaiting)
{
    m_bus.setWhileWaiting(whileWaiting);
    if (m_frames)
        m_frames->setWhileWaiting(whileWaiting);
    Transport::setWhileWaiting(std::move(whileWaiting));
}

namespace {
// Whether the frame versions a host declares meet ours.
bool speaksOurFrames(const Declaration &d)
{
    if (d.lowestFrames == 0 || d.lowestFrames > d.highestFrames || d.lowestFrames > 0xffff)
        return false;
    const frames::VersionRange theirs{
        std::uint16_t(d.lowestFrames),
        std::uint16_t(std::min<std::uint32_t>(d.highestFrames, 0xffff))};
    return frames::commonVersion(frames::VersionRange{}, theirs).has_value();
}
} // namespace

HostResult<Handle> HostConnection::createObject(const QString &className)
{
    m_current = &m_bus;
    m_whyPlain.clear();
    auto declared = m_bus.attach(className);
    if (!declared)
        return declared.error();
    const Handle application(QByteArray(ApplicationPath.data(), qsizetype(ApplicationPath.size())),
                             ObjectKind::Application);
    if (!m_options.frames || declared->address.isEmpty() || !speaksOurFrames(*declared)) {
        m_frames.reset();
        return application;
    }
    // A socket of an earlier host, even at the same address, belongs to a host that has gone.
    if (!m_frames || !m_frames->isOpen() || m_frames->address() != declared->address ||
        m_framesOwner != declared->owner) {
        m_frames.reset();
        // The socket's owner is checked, and a version agreed, before any call goes there.
        m_frames = FrameTransport::open(declared->address, m_options.timeout, &m_whyPlain);
        if (!m_frames)
            return application;
        m_framesOwner = declared->owner;
        m_frames->setWhileWaiting(whileWaiting());
    }
    m_current = m_frames.get();
    return application;
}

HostResult<Value> HostConnection::invoke(const Call &call)
{
    return m_current->invoke(call);
}

std::vector<HostResult<Value>> HostConnection::invokeAll(std::span<const Call> calls)
{
    return m_current->invokeAll(calls);
}

std::shared_ptr<HostConnection> connectToHost(HostConnection::Options options)
{
    return std::make_shared<HostConnection>(options);
}

} // namespace host
