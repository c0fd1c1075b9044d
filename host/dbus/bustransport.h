// The plain path: every call one D-Bus method call or property access on the session bus.
#pragma once

#include "../transport.h"

#include <chrono>
#include <cstdint>

#include <systemd/sd-bus.h>

namespace host {

// What a host declared when the client attached: the extension "Tralvex.Connection" of
// "/Application", when it has one.
struct Declaration
{
    QByteArray owner;   // the host's unique name on the bus
    QByteArray address; // "unix:path=..." of its direct socket, "" when it offers none
    std::uint32_t lowestFrames = 0;
    std::uint32_t highestFrames = 0; // the frame versions it speaks; 0 and 0 for none
};

// Calls the host by name on the session bus, with the members' own interfaces and signatures, and
// nothing of the host beyond them. Calls that need no answer in between (invokeAll()) are sent
// back to back without waiting for replies, up to 64 waiting for theirs at once: the bus daemon
// refuses calls beyond its limit of pending replies.
//
// Failures, as HostError codes: NotRunning when there is no session bus, or no one owns the name
// and activation could not start a host; UnknownMember, BadArguments and StaleObject as the host
// answers them; Timeout when a call gets no answer in time; HostGone when the host went away,
// after which every call fails at once with HostGone until the next attach; WrongReplyType when a
// reply does not have the member's signature.
class BusTransport : public Transport
{
  public:
    explicit BusTransport(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~BusTransport() override;
    BusTransport(const BusTransport &) = delete;
    BusTransport &operator=(const BusTransport &) = delete;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Attaches to the host that owns "Tralvex.Application", starting one through the bus's
    // activation when none does: one call, GetAll of "Tralvex.Connection" on "/Application". Any
    // answer from an owner, an error included, means a host runs; its calls then go to that
    // owner. What it declares of the extension, unreadable parts left empty.
    HostResult<Declaration> attach(const QString &className);

    // attach(), and the application object.
    HostResult<Handle> createObject(const QString &className) override;
    HostResult<Value> invoke(const Call &call) override;
    std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls) override;

  private:
    struct Prepared;
    std::optional<HostError> refusal(const Call &call);
    std::optional<HostError> prepare(const Call &call, Prepared &out);
    HostResult<Value> finish(const Call &call, const Prepared &p, sd_bus_message *reply, int r,
                             const sd_bus_error *error);
    HostError goneFrom(const Call &call, QString detail);
    // Sends the calls, then waits for all their answers.
    std::vector<HostResult<Value>> sendAndWait(std::span<const Call> calls);
    // Processes the bus until done() or the timeout (µs), running the waiting hook meanwhile.
    // Returns 0, or the bus's error when the connection broke.
    int waitUntil(const std::function<bool()> &done, std::uint64_t timeout);

    std::chrono::milliseconds m_timeout;
    sd_bus *m_bus = nullptr;
    QByteArray m_owner; // the host's unique name, once attached
    bool m_gone = false;
};

} // namespace host
