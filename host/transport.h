// The channel to a host: every call of the tools goes through one Transport.
#pragma once

#include "hostvalue.h"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace host {

class Transport
{
  public:
    virtual ~Transport() = default;

    // Creates the application object of a registered class ("Tralvex.Application"), starting the
    // host when none runs. Fails with NotRunning when there is no host and none can be started.
    virtual HostResult<Handle> createObject(const QString &className) = 0;

    // Invokes one member. A failure of any kind (unknown member, wrong arguments, the host gone, no
    // answer in time) comes back as the HostError; the transport never throws.
    virtual HostResult<Value> invoke(const Call &call) = 0;

    // Invokes calls that need no answer in between, in order, and returns one result per call. A
    // transport may send them all before reading any reply; the host still receives them in this
    // order. Only for calls without side effects on one another.
    //
    // A call may take its object from an earlier call of the same list (Call::objectFrom, which
    // host::Together sets): the handle that call yields. It is sent only when that call yielded
    // an object; otherwise it gets what a call on the empty handle gets, StaleObject, and the
    // host never sees it.
    virtual std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls);

    // Run about every 100 ms while a call waits for its answer, with the time waited so far, so
    // that a window can keep itself painted while the host is slow or stopped. It must not call
    // the transport. Calls answered within the first 100 ms never run it; a transport that never
    // waits never runs it. An empty function (the default) leaves every call a plain blocking one.
    using WhileWaiting = std::function<void(std::chrono::milliseconds waited)>;
    virtual void setWhileWaiting(WhileWaiting whileWaiting)
    {
        m_whileWaiting = std::move(whileWaiting);
    }

    // The call at that index with the object it takes from the result of the earlier call it
    // names (from: that result, null when it names none), or why it cannot be sent: that result
    // is no object, or the call names no earlier call.
    static HostResult<Call> withObject(const Call &call, std::size_t index,
                                       const HostResult<Value> *from);
    // The result a call at that index takes its object from, among the results so far; null when
    // it names no earlier call that has one.
    static const HostResult<Value> *objectSource(const Call &call, std::size_t index,
                                                 const std::vector<HostResult<Value>> &results);
    static const HostResult<Value> *
    objectSource(const Call &call, std::size_t index,
                 const std::vector<std::optional<HostResult<Value>>> &results);

  protected:
    const WhileWaiting &whileWaiting() const { return m_whileWaiting; }

    // The kind a call's resulting handles are of: the member's result kind.
    static Value withResultKind(const Call &call, Value result);
    // What a transport checks before it sends a call: the member table's check, against the
    // object's kind where the handle knows it; a handle of unknown kind is the host's to judge.
    static std::optional<HostError> checkBeforeSending(const Call &call);

    // invokeAll() over a way of sending calls that need no answer in between: the calls go in
    // runs, each ending before the first call whose object comes from a call of the same run.
    using SendRun = std::function<std::vector<HostResult<Value>>(std::span<const Call> run)>;
    static std::vector<HostResult<Value>> inRuns(std::span<const Call> calls,
                                                 const SendRun &sendRun);

  private:
    WhileWaiting m_whileWaiting;
};

} // namespace host
