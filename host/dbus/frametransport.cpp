// The fast path: requests of calls in frames, one exchange each.
#include "frametransport.h"

#include "../members.h"
#include "../signature.h"

#include <cstring>

namespace host {

namespace {
// The results of calls sent together, each filled in by then.
std::vector<HostResult<Value>> collected(std::vector<std::optional<HostResult<Value>>> &results)
{
    std::vector<HostResult<Value>> out;
    out.reserve(results.size());
    for (auto &r : results)
        out.push_back(std::move(*r));
    return out;
}
} // namespace

std::unique_ptr<FrameTransport>
FrameTransport::open(const QByteArray &address, std::chrono::milliseconds timeout, QString *why)
{
    auto link = FrameLink::open(address, timeout, why);
    if (!link)
        return nullptr;
    return std::unique_ptr<FrameTransport>(new FrameTransport(std::move(link), address, timeout));
}

FrameTransport::FrameTransport(std::unique_ptr<FrameLink> link, QByteArray address,
                               std::chrono::milliseconds timeout)
    : m_link(std::move(link)), m_address(std::move(address)), m_timeout(timeout)
{
}

HostResult<Handle> FrameTransport::createObject(const QString &className)
{
    if (!isOpen())
        return HostError::make(HostErrorCode::NotRunning, className, QString(),
                               QStringLiteral("the host's socket is closed"));
    return Handle(QByteArray(ApplicationPath.data(), qsizetype(ApplicationPath.size())),
                  ObjectKind::Application);
}

HostError FrameTransport::goneFrom(const Call &call, QString detail)
{
    m_gone = true;
    return HostError::gone(call, std::move(detail));
}

std::optional<HostError> FrameTransport::refusal(const Call &call) const
{
    if (m_gone || !m_link->isOpen())
        return HostError::gone(call, QStringLiteral("the host went away earlier"));
    if (call.object.isEmpty())
        return HostError::staleObject(call, QStringLiteral("called on an empty object"));
    return checkBeforeSending(call);
}

HostResult<Value> FrameTransport::resultOf(const Call &call, const frames::FrameResult &got)
{
    if (got.error) {
        if (*got.error == HostErrorCode::HostGone)
            return goneFrom(call, got.detail);
        // The host's text stays in the detail; the user reads our own sentence for the code.
        return HostError::make(*got.error, call, got.detail);
    }
    const std::string_view expected =
        call.kind == CallKind::PropertySet ? std::string_view() : call.info().out;
    const ValueKind wanted = expected.empty() ? ValueKind::Empty : *kindOfSignature(expected);
    if (kindOf(got.value) != wanted)
        return HostError::wrongReplyType(call,
                                         QStringLiteral("expected %1, got %2")
                                             .arg(kindName(wanted), kindName(kindOf(got.value))));
    return withResultKind(call, got.value);
}

HostResult<Value> FrameTransport::invoke(const Call &call)
{
    return std::move(invokeAll(std::span<const Call>(&call, 1)).front());
}

std::vector<HostResult<Value>> FrameTransport::invokeAll(std::span<const Call> calls)
{
    const std::size_t n = calls.size();
    std::vector<std::optional<HostResult<Value>>> results(n);
    std::vector<std::size_t> sent;
    // Per call, its place in the request, for the calls that take their object from it.
    std::vector<std::optional<std::uint32_t>> placeOf(n);
    std::vector<frames::FrameCall> request;
    sent.reserve(n);
    request.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Call &call = calls[i];
        std::optional<std::uint32_t> from;
        if (call.objectFrom) {
            // Its object is known only to the host: the checks that need it are made there.
            const std::size_t k = *call.objectFrom;
            if (k >= i)
                results[i] = HostError::badArguments(
                    call, QStringLiteral("takes its object from no earlier call"));
            else if (!placeOf[k])
                results[i] =
                    HostError::staleObject(call, QStringLiteral("called on an empty object"));
            else if (m_gone || !m_link->isOpen())
                results[i] = HostError::gone(call, QStringLiteral("the host went away earlier"));
            else if (auto refused = checkCall(call, call.info().kind))
                results[i] = *refused;
            from = k < i ? placeOf[k] : std::nullopt;
        } else if (auto refused = refusal(call)) {
            results[i] = *refused;
        }
        if (results[i])
            continue;
        placeOf[i] = std::uint32_t(sent.size());
        sent.push_back(i);
        request.push_back(frames::frameCallOf(call, from));
    }

    if (sent.empty())
        return collected(results);

    const std::uint32_t serial = m_link->nextSerial();
    m_out.clear();
    frames::writeRequest(m_out, serial, request);
    const FrameLink::Exchanged answer =
        m_link->exchange(m_out.data(), serial, m_timeout, whileWaiting());
    if (answer.outcome != FrameLink::Outcome::Answered) {
        const QString why = answer.error ? QString::fromLocal8Bit(std::strerror(answer.error))
                                         : QStringLiteral("the host closed its socket");
        for (std::size_t i : sent)
            results[i] = answer.outcome == FrameLink::Outcome::TimedOut
                             ? HostError::timeout(calls[i])
                             : goneFrom(calls[i], why);
        return collected(results);
    }

    // One result per call, in order; a reply that does not read answers none of them.
    frames::Reader reply(answer.payload.constData(), std::size_t(answer.payload.size()));
    std::vector<frames::FrameResult> got;
    const bool readable = frames::readReply(reply, sent.size(), got);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const std::size_t i = sent[k];
        // A call whose object came from an earlier one answers as the same call sent with that
        // object would: the client's own refusals first, then the host's answer.
        HostResult<Call> call = calls[i];
        if (calls[i].objectFrom) {
            // Every earlier call has its result by now: refused, or read from the reply.
            call = withObject(calls[i], i, objectSource(calls[i], i, results));
            if (call)
                if (auto refused = refusal(*call))
                    call = *refused;
        }
        if (!call)
            results[i] = call.error();
        else if (!readable)
            results[i] = HostError::wrongReplyType(
                *call, QStringLiteral("a reply without this call's result"));
        else
            results[i] = resultOf(*call, got[k]);
    }
    return collected(results);
}

} // namespace host
