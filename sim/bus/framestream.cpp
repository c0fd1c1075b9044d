// The host's end of the frames: the greeting, the requests, their calls run on the SimHost.
#include "framestream.h"

#include "signature.h"
#include "simhost.h"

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

bool answerRequest(SimHost &host, host::frames::Reader &request, host::frames::Writer &reply,
                   std::size_t budget)
{
    using host::HostErrorCode;
    std::vector<host::frames::FrameCall> calls;
    if (!host::frames::readRequest(request, calls))
        return false;

    // The handles the calls yield, for the calls that take their object from them.
    const auto count = std::uint32_t(calls.size());
    std::vector<host::Handle> yielded(count);
    const qsizetype begin = reply.size();
    host::frames::beginReply(reply, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        host::frames::FrameCall &in = calls[i];
        const qsizetype start = reply.size();
        if (in.objectFrom) {
            // What the client checks before it sends a call, checked here for it: such a call
            // is not journaled, as the client's own refusals never reach the host.
            const host::Handle &object = yielded[*in.objectFrom];
            if (object.isEmpty()) {
                host::frames::appendError(reply, HostErrorCode::StaleObject,
                                          QStringLiteral("called on an empty object"));
                continue;
            }
            const host::MemberInfo *m = host::frames::memberOf(in);
            const std::string_view path(object.path().constData(),
                                        std::size_t(object.path().size()));
            if (m && kindOfPath(path) != m->kind) {
                host::frames::appendError(
                    reply, HostErrorCode::UnknownMember,
                    QStringLiteral("%1 has no member \"%2\"")
                        .arg(object.displayName(), QString::fromStdString(in.member)));
                continue;
            }
            in.object = object;
        }
        // After ExitApp the host answers nothing more: the rest is lost with it, as pipelined
        // calls behind ExitApp are.
        if (host.exitRequested()) {
            host::frames::appendError(reply, HostErrorCode::HostGone,
                                      QStringLiteral("Tralvex is shutting down."));
            continue;
        }
        const host::HostResult<host::Value> answer = runFramed(host, in);
        if (!answer) {
            host::frames::appendError(reply, answer.error().code, answer.error().sentence);
        } else {
            host::frames::appendResult(reply, answer.value());
            if (const auto *handle = std::get_if<host::Handle>(&answer.value()))
                yielded[i] = *handle;
        }
        // A reply beyond what the socket takes would be lost whole: this answer gives way to an
        // error.
        const std::size_t size = std::size_t(reply.size() - begin);
        if (size > budget) {
            reply.truncate(start);
            yielded[i] = host::Handle();
            host::frames::appendError(
                reply, HostErrorCode::Failed,
                QStringLiteral("Tralvex cannot send its answer to \"%1\": the reply would take "
                               "%2 bytes; at most %3")
                    .arg(QString::fromStdString(in.member))
                    .arg(size)
                    .arg(budget));
        }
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
        at += whole;
    }
    in.remove(0, at);
    return true;
}

} // namespace sim
