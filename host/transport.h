// The channel to a host: every call of the tools goes through one Transport.
#pragma once

#include "hostvalue.h"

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
    virtual std::vector<HostResult<Value>> invokeAll(std::span<const Call> calls);
};

} // namespace host
