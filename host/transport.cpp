// The default, one-at-a-time form of pipelined calls.
#include "transport.h"

namespace host {

std::vector<HostResult<Value>> Transport::invokeAll(std::span<const Call> calls)
{
    std::vector<HostResult<Value>> results;
    results.reserve(calls.size());
    for (const Call &c : calls)
        results.push_back(invoke(c));
    return results;
}

} // namespace host
