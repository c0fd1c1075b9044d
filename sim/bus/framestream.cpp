// The host's end of the frames: the greeting, the requests, their calls run on the SimHost.
#include "framestream.h"

#include "signature.h"
#include "simhost.h"

#include <algorithm>
#include <unordered_map>

namespace sim {

namespace {
// One call of a request in frames, refused as the bus refuses a lone call before it reaches the
// host, or run by the host. A refused method call is journaled as the bus layer journals a lone
// one it refuses.
host::HostResult<host::Value> runFramed(SimHost &host, const host::frames::FrameCall &in)
{
    using host::HostErrorCode;
    const QByteArray &path = in.object.path();
    const auto object = [&] { return in.object.displayName(); };
    const auto name = [&] { return QString::fromStdString(in.member); };
    const std::string_view pathView(path.constData(), std::size_t(path.size()));
    const bool exists = host.hasObject(pathView);
    const host::MemberInfo *m = host::frames::memberOf(in);
    // The member's kind is the interface it was called on: an object of another kind has none.
    const bool known = m && kindOfPath(pathView) == m->kind;
    if (in.callKind == host::CallKind::Method &&
        (!exists || !known || m->isProperty || !host::argumentsMatch(m->in, in.args)))
        host.recordRefused(path, in.member, in.args);
    if (!exists)
        return host::HostError::make(
            HostErrorCode::StaleObject, object(), name(),
            QStringLiteral("no object at %1").arg(QString::fromUtf8(path)));
    if (!known)
        return host::HostError::make(HostErrorCode::UnknownMember, object(), name(),
                                     QStringLiteral("no member \"%1\"").arg(name()));
    const host::Call call{in.object, m->id, in.args, in.callKind};
    if (auto refused = host::checkCall(call, m->kind))
        return *refused;
    return host.invoke(call);
}
} // namespace

namespace {
// What every call after the budget is reached gets: short and fixed, so that a reply of
// nothing else is never larger than its request (every call takes at least 18 bytes in one).
const QString ReplyFull = QStringLiteral("reply full");
constexpr std::size_t ReplyFullSize = 1 + 1 + 4 + 10; // form, code, size, text
constexpr std::size_t MinCallSize = 18;
static_assert(ReplyFullSize <= MinCallSize);

// The calls of a request read once without keeping them, to refuse an unreadable request before
// any of its calls runs; referenced: the calls whose object a later call takes.
bool checkRequest(host::frames::Reader request, std::uint32_t &count, std::vector<bool> &referenced)
{
    count = request.getU32();
    if (!request.ok() || count > request.bytesLeft() / MinCallSize)
        return false;
    referenced.assign(count, false);
    host::frames::FrameCall call;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!host::frames::readCall(request, call))
            return false;
        if (call.objectFrom) {
            if (*call.objectFrom >= i)
                return false;
            referenced[*call.objectFrom] = true;
        }
    }
    return request.atEnd();
}
} // namespace

bool answerRequest(SimHost &host, host::frames::Reader &request, host::frames::Writer &reply,
                   std::size_t budget)
{
    using host::HostErrorCode;
    // Read twice, the second time call by call as each runs: a request of millions of calls is
    // never held a second time in parsed form.
    std::uint32_t count = 0;
    std::vector<bool> referenced;
    if (!checkRequest(request, count, referenced))
        return false;
    request.getU32();

    // Room is kept for every call still to come to be answered ReplyFull, so the reply stays
    // within the budget whatever the answers; a reply of nothing but those always fits a frame.
    budget = std::max(budget, 4 + std::size_t(count) * ReplyFullSize);
    // The handles the calls yield, for the calls that take their object from them.
    std::unordered_map<std::uint32_t, host::Handle> yielded;
    const qsizetype begin = reply.size();
    host::frames::beginReply(reply, count);
    bool full = false;
    host::frames::FrameCall in;
    for (std::uint32_t i = 0; i < count; ++i) {
        host::frames::readCall(request, in);
        const std::size_t later = std::size_t(count - i - 1) * ReplyFullSize;
        const auto used = [&] { return std::size_t(reply.size() - begin); };
        if (full) {
            // Not run: the client learns that its answer could not come.
            host::frames::appendError(reply, HostErrorCode::Failed, ReplyFull);
            continue;
        }
        const qsizetype start = reply.size();
        // Answered in place; measured against the budget below, whatever the answer.
        [&] {
            if (in.objectFrom) {
                // What the client checks before it sends a call, checked here for it: such a call
                // is not journaled, as the client's own refusals never reach the host.
                const auto found = yielded.find(*in.objectFrom);
                const host::Handle object = found == yielded.end() ? host::Handle() : found->second;
                if (object.isEmpty()) {
                    host::frames::appendError(reply, HostErrorCode::StaleObject,
                                              QStringLiteral("called on an empty object"));
                    return;
                }
                const host::MemberInfo *m = host::frames::memberOf(in);
                const std::string_view path(object.path().constData(),
                                            std::size_t(object.path().size()));
                if (m && kindOfPath(path) != m->kind) {
                    host::frames::appendError(
                        reply, HostErrorCode::UnknownMember,
                        QStringLiteral("%1 has no member \"%2\"")
                            .arg(object.displayName(), QString::fromStdString(in.member)));
                    return;
                }
                in.object = object;
            }
            // After ExitApp the host answers nothing more: the rest is lost with it, as pipelined
            // calls behind ExitApp are.
            if (host.exitRequested()) {
                host::frames::appendError(reply, HostErrorCode::HostGone,
                                          QStringLiteral("Tralvex is shutting down."));
                return;
            }
            const host::HostResult<host::Value> answer = runFramed(host, in);
            if (!answer) {
                host::frames::appendError(reply, answer.error().code, answer.error().sentence);
            } else {
                host::frames::appendResult(reply, answer.value());
                if (const auto *handle = std::get_if<host::Handle>(&answer.value());
                    handle && referenced[i])
                    yielded[i] = *handle;
            }
        }();
        if (used() + later <= budget)
            continue;
        // A reply beyond the budget would be lost whole, or hold the host's memory: this answer
        // gives way to an error saying why, and no later call runs.
        const std::size_t size = used() - std::size_t(start - begin);
        reply.truncate(start);
        yielded.erase(i);
        full = true;
        const QString why =
            QStringLiteral("Tralvex cannot send its answer to \"%1\": the reply would take "
                           "%2 bytes more; at most %3 in all")
                .arg(QString::fromStdString(in.member))
                .arg(size)
                .arg(budget);
        if (used() + 6 + std::size_t(why.toUtf8().size()) + later <= budget)
            host::frames::appendError(reply, HostErrorCode::Failed, why);
        else
            host::frames::appendError(reply, HostErrorCode::Failed, ReplyFull);
    }
    return true;
}

bool FrameStream::answer(QByteArray &in, host::frames::Writer &out)
{
    using namespace host::frames;
    qsizetype at = 0;
    if (!m_greeted) {
        VersionRange theirs;
        std::size_t used = 0;
        switch (readClientGreeting(std::string_view(in.constData(), std::size_t(in.size())), theirs,
                                   used)) {
        case Greeting::Incomplete:
            return true;
        case Greeting::Malformed:
            return false;
        case Greeting::Read:
            break;
        }
        const std::optional<std::uint16_t> version = commonVersion(theirs, VersionRange{});
        if (!version) {
            // Told why before the connection ends.
            out.putRaw(refuseGreeting(
                QStringLiteral("this host speaks frame versions %1 to %2, the client %3 to %4")
                    .arg(LowestVersion)
                    .arg(HighestVersion)
                    .arg(theirs.lowest)
                    .arg(theirs.highest)));
            in.clear();
            return false;
        }
        out.putRaw(acceptGreeting(*version));
        m_greeted = true;
        at = qsizetype(used);
    }
    while (!(m_stop && m_stop())) {
        const auto header = peekHeader(in.constData() + at, std::size_t(in.size() - at));
        if (!header)
            break;
        if (header->size > MaxPayload)
            return false;
        const qsizetype whole = qsizetype(HeaderSize) + qsizetype(header->size);
        if (in.size() - at < whole)
            break;
        Reader request(in.constData() + at + qsizetype(HeaderSize), header->size);
        const qsizetype frameStart = out.size();
        out.beginFrame(header->serial);
        if (!m_answer(request, out)) {
            out.truncate(frameStart);
            return false;
        }
        out.endFrame();
        ++m_answered;
        at += whole;
    }
    in.remove(0, at);
    return true;
}

} // namespace sim
