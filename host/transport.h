// The channel to a host: every call of the tools goes through one Transport.
#pragma once

#include "hostvalue.h"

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
    // A call may take its object from an earlier call of the same list (Call::objectFrom): the
    // handle that call yields. It is sent only when that call yielded an object; otherwise it
    // gets what a call on the empty handle gets, StaleObject, and the host never sees it.
    virtual std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls);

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
    // invokeAll() over a way of sending calls that need no answer in between: the calls go in
    // runs, each ending before the first call whose object comes from a call of the same run.
    using SendRun = std::function<std::vector<HostResult<Value>>(std::span<const Call> run)>;
    static std::vector<HostResult<Value>> inRuns(std::span<const Call> calls,
                                                 const SendRun &sendRun);
};

} // namespace host
