// Calls sent together: the one-at-a-time form, and runs for calls that name their object later.
#include "transport.h"

#include "signature.h"

#include <algorithm>

namespace host {

// Sends lists of calls in which a call may take its object from an earlier call's result. inRuns()
// cuts such a list into runs, passes each run to a sending function and files the answers under
// the calls' own indices. For each call objectSource() looks up the earlier result and
// withObject() turns it into a call that can be sent or an error that takes its place. invokeAll()
// uses this with one invoke() per call.
Value Transport::withResultKind(const Call &call, Value result)
{
    // resultKind() looks at the member alone, so a property set has to be left out here; its
    // result passes through unchanged.
    const std::optional<ObjectKind> kind =
        call.kind == CallKind::PropertySet ? std::nullopt : resultKind(call.member);
    if (!kind)
        return result;
    if (Handle *h = std::get_if<Handle>(&result)) {
        *h = Handle(h->path(), kind);
    } else if (HandleList *l = std::get_if<HandleList>(&result)) {
        for (Handle &e : *l)
            e = Handle(e.path(), kind);
    }
    return result;
}

std::optional<HostError> Transport::checkBeforeSending(const Call &call)
{
    return checkCall(call, call.object.kind().value_or(call.info().kind));
}

HostResult<Call> Transport::withObject(const Call &call, std::size_t index,
                                       const HostResult<Value> *from)
{
    if (!call.objectFrom)
        return call;
    if (*call.objectFrom >= index || !from)
        return HostError::badArguments(call,
                                       QStringLiteral("takes its object from no earlier call"));
    const Handle *object = from->ok() ? std::get_if<Handle>(&from->value()) : nullptr;
    // A failed call, a result that is no single handle and an empty handle all end in the same
    // error.
    if (!object || object->isEmpty())
        return HostError::staleObject(call, QStringLiteral("called on an empty object"));
    Call resolved = call;
    resolved.object = *object;
    resolved.objectFrom.reset();
    return resolved;
}

const HostResult<Value> *Transport::objectSource(const Call &call, std::size_t index,
                                                 const std::vector<HostResult<Value>> &results)
{
    if (!call.objectFrom || *call.objectFrom >= index || *call.objectFrom >= results.size())
        return nullptr;
    return &results[*call.objectFrom];
}

const HostResult<Value> *
Transport::objectSource(const Call &call, std::size_t index,
                        const std::vector<std::optional<HostResult<Value>>> &results)
{
    if (!call.objectFrom || *call.objectFrom >= index || *call.objectFrom >= results.size() ||
        !results[*call.objectFrom])
        return nullptr;
    return &*results[*call.objectFrom];
}

std::vector<HostResult<Value>> Transport::inRuns(std::span<const Call> calls,
                                                 const SendRun &sendRun)
{
    if (calls.empty())
        return {};
    const auto named = [](const Call &c) { return !c.objectFrom; };
    // With no object to wait for, the whole list is a single run.
    if (std::all_of(calls.begin(), calls.end(), named))
        return sendRun(calls);

    std::vector<HostResult<Value>> results;
    results.reserve(calls.size());
    std::vector<Call> run;
    std::vector<std::size_t> runIndex; // of each call of the run in calls
    std::size_t start = 0;             // of the run in calls
    auto flush = [&] {
        if (run.empty())
            return;
        auto answers = sendRun(run);
        // Relies on sendRun giving one answer per call, in the order of the run.
        for (std::size_t k = 0; k < run.size(); ++k)
            results[runIndex[k]] = std::move(answers[k]);
        run.clear();
        runIndex.clear();
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Only a source inside the current run forces a flush; earlier ones are answered already.
        // If calls 1 and 2 take their object from call 0, and call 3 from call 1, the runs are
        // {0}, {1, 2} and {3}.
        if (calls[i].objectFrom && *calls[i].objectFrom >= start && *calls[i].objectFrom < i) {
            flush();
            start = i;
        }
        // Stands in until the run that holds the call is answered.
        results.push_back(Value{});
        auto call = withObject(calls[i], i, objectSource(calls[i], i, results));
        if (!call) {
            // The call never joins a run, and a later call that names it fails in turn.
            results[i] = call.error();
            continue;
        }
        run.push_back(std::move(*call));
        runIndex.push_back(i);
    }
    flush();
    return results;
}

std::vector<HostResult<Value>> Transport::invokeAll(std::span<const Call> calls)
{
    return inRuns(calls, [this](std::span<const Call> run) {
        std::vector<HostResult<Value>> results;
        results.reserve(run.size());
        for (const Call &c : run)
            results.push_back(invoke(c));
        return results;
    });
}

} // namespace host
