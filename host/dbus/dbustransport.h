// The D-Bus transport: automation calls to the host over the session bus or its direct socket.
#pragma once

#include "../dbusvalue.h"
#include "../frames.h"
#include "../transport.h"
#include "framelink.h"

#include <chrono>
#include <functional>
#include <memory>

#include <systemd/sd-bus.h>

namespace host {

// Calls the host by name on the session bus. createObject() starts the host through the bus's
// activation when none runs, then, when the host offers one, switches to its direct socket, which
// saves the bus daemon's hop on every call.
//
// Failures, as HostError codes: NotRunning when there is no session bus or no host could be
// started; UnknownMember, BadArguments and StaleObject as the host answers them; Timeout when a
// call gets no answer in time; HostGone when the host went away, after which every call fails at
// once with HostGone until the next createObject(); WrongReplyType when a reply does not have the
// member's signature.
//
// invokeAll() sends its calls as one message when the host announces its batch interface (read
// once per connection, at createObject()); each call's result is then decoded into what the call
// would have got alone. Otherwise it pipelines them as separate messages. A host that also takes
// its own frames (frames.h) gets them: every call on its direct socket, and the calls sent
// together in one InvokeFrames call where the bus serves.
class DBusTransport : public Transport
{
  public:
    struct Options
    {
        // Use the host's direct socket when it offers one; off forces every call through the bus.
        bool direct = true;
        // How long one call, or one batch of invokeAll(), may wait for its answers.
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        // Send the calls of invokeAll() as one message when the host offers that; off, they are
        // always pipelined as separate messages.
        bool batch = true;
        // Send the calls in the host's own frames when it takes them; off, the direct socket
        // speaks D-Bus and the bus carries the D-Bus batch. Frames carry batches, so they need
        // batch on as well.
        bool frames = true;
    };

    DBusTransport();
    explicit DBusTransport(Options options);
    ~DBusTransport() override;
    DBusTransport(const DBusTransport &) = delete;
    DBusTransport &operator=(const DBusTransport &) = delete;

    void setTimeout(std::chrono::milliseconds timeout) { m_options.timeout = timeout; }

    // Run about every 100 ms while a call waits for its answer, with the time waited so far, so
    // that a window can keep itself painted while the host is slow or stopped. It must not call
    // the transport. Calls answered within the first 100 ms never run it. An empty function
    // (the default) leaves every call a plain blocking one.
    using WhileWaiting = std::function<void(std::chrono::milliseconds waited)>;
    void setWhileWaiting(WhileWaiting whileWaiting) { m_whileWaiting = std::move(whileWaiting); }
    // Whether calls currently go over the direct socket (after a successful createObject()).
    bool isDirect() const { return m_peer != nullptr || m_frames != nullptr; }
    // Whether calls currently go over the direct socket in the host's own frames.
    bool usesFrames() const { return m_frames != nullptr; }
    // Whether invokeAll() sends its calls as one message: the host announced that it takes them so.
    bool usesBatch() const { return m_batch; }

    HostResult<Handle> createObject(const QString &className) override;
    HostResult<Value> invoke(const Call &call) override;
    std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls) override;

  private:
    struct Prepared;
    HostResult<Value> notAttached(const Call &call) const;
    std::optional<HostError> refusal(const Call &call);
    // The same for a call on an object of that kind (nullopt: a path of no kind).
    std::optional<HostError> refusal(const Call &call, std::optional<ObjectKind> objectKind);
    std::optional<HostError> prepare(const Call &call, Prepared &out);
    HostResult<Value> finish(const Call &call, const Prepared &p, sd_bus_message *reply, int r,
                             const sd_bus_error *error);
    HostError goneFrom(const Call &call, QString detail);
    // Sends the calls, then waits for all their answers.
    std::vector<HostResult<Value>> sendAndWait(std::span<const Call> calls);
    // Processes the bus until done() or the timeout (µs), running the waiting hook meanwhile.
    // Returns 0, or the bus's error when the connection broke.
    int waitUntil(sd_bus *bus, const std::function<bool()> &done, std::uint64_t timeout);
    // sd_bus_call through waitUntil: the same results, -ETIMEDOUT with no error set when the
    // bound passed.
    int callWaiting(sd_bus *bus, sd_bus_message *message, sd_bus_error *error,
                    sd_bus_message **reply);
    void disconnect();
    void learnBatch();
    std::vector<HostResult<Value>> invokeBatch(std::span<const Call> calls);
    std::vector<HostResult<Value>> invokeFrames(std::span<const Call> calls);
    // What a call of a batch gets for its result in the reply.
    HostResult<Value> resultOf(const Call &call, const dbus::BatchResult &result);
    HostResult<Value> resultOfFrame(const Call &call, const frames::FrameResult &result);

    Options m_options;
    sd_bus *m_bus = nullptr;  // the session bus
    sd_bus *m_peer = nullptr; // the host's direct socket, when used
    QByteArray m_owner;       // the host's unique name on the bus
    QByteArray m_peerAddress;
    bool m_gone = false;
    WhileWaiting m_whileWaiting;
    std::unique_ptr<FrameLink> m_frames; // the host's direct socket in frames, when used
    bool m_batch = false;         // whether the host in use takes calls together in one message
    bool m_framesOffered = false; // whether its direct socket takes frames
    QByteArray m_batchLearnt;     // the bus name m_batch was learnt from
    frames::Writer m_out;         // the request frame being sent, its memory kept
};

// The transport the tools use: D-Bus with the default options.
std::shared_ptr<Transport> connectToHost();

} // namespace host
