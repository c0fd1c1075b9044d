// The recording fake host: calls are checked against the member table, as the real host does.
#include "fakehost.h"

#include "../signature.h"

#include <cstdio>
#include <cstdlib>

namespace host::testing {

// Answers calls from a scripted model in memory, so that code using a Transport can be tested
// without a host. A test makes objects and scripts their members by handle; both land in one hash
// keyed by object path, which invoke() searches. invoke() goes through journal, list timeout,
// object, wait and table check in that order before it gives an answer. invokeAll() sets the flags
// by which one timeout reaches the later calls of its list.
FakeHost::FakeHost()
{
    m_application = Handle(QByteArray(ApplicationPath.data(), qsizetype(ApplicationPath.size())),
                           ObjectKind::Application);
    m_objects.insert(m_application.path(), Object{ObjectKind::Application, {}, {}, {}});
}

Handle FakeHost::addObject(ObjectKind kind)
{
    const std::string_view k = kindName(kind);
    // Counted for each kind on its own and raised before use, so the first component is
    // "/Component/1" whatever other objects exist.
    const int n = ++m_counters[std::size_t(kind)];
    Handle h(QByteArray("/") + QByteArray(k.data(), qsizetype(k.size())) + QByteArray("/") +
                 QByteArray::number(n),
             kind);
    m_objects.insert(h.path(), Object{kind, {}, {}, {}});
    return h;
}

FakeHost::Object &FakeHost::objectAt(const Handle &object)
{
    auto it = m_objects.find(object.path());
    if (it == m_objects.end()) {
        // A script that names an object the fake never made is a broken test, in any build.
        std::fprintf(stderr, "FakeHost: no object %s\n", object.path().constData());
        std::abort();
    }
    return *it;
}

void FakeHost::setReply(const Handle &object, Member member, Value reply)
{
    // A fixed reply is a handler too, so setReply(), setHandler() and setFailure() replace one
    // another: the last one for a member counts.
    setHandler(object, member, [reply](const Call &) -> HostResult<Value> { return reply; });
}

void FakeHost::setHandler(const Handle &object, Member member, Handler handler)
{
    objectAt(object).handlers.insert(member, std::move(handler));
}

void FakeHost::setFailure(const Handle &object, Member member, HostErrorCode code)
{
    setHandler(object, member, [code](const Call &call) -> HostResult<Value> {
        return HostError::make(code, call, QStringLiteral("scripted failure"));
    });
}

void FakeHost::setWaiting(const Handle &object, Member member, std::chrono::milliseconds wait,
                          AfterWaiting after)
{
    // Kept apart from the handlers, so a wait that answers leaves the member's scripted reply in
    // place.
    objectAt(object).waits.insert(member, {wait, after});
}

std::optional<Value> FakeHost::propertyValue(const Handle &object, Member property) const
{
    // Finds what a PropertySet call stored, not a scripted reply, and gives nullopt for an unknown
    // object where objectAt() would abort.
    auto it = m_objects.constFind(object.path());
    if (it == m_objects.constEnd() || !it->properties.contains(property))
        return std::nullopt;
    return it->properties.value(property);
}

Handle FakeHost::addComponent(const QString &name, const HandleList &children)
{
    Handle c = addObject(ObjectKind::Component);
    setReply(c, Member::ComponentName, name);
    setReply(c, Member::ComponentGetChildren, children);
    return c;
}

Handle FakeHost::addDocument(const QString &title, std::int32_t type)
{
    Handle d = addObject(ObjectKind::Document);
    setReply(d, Member::DocumentGetTitle, title);
    setReply(d, Member::DocumentGetType, type);
    return d;
}

Handle FakeHost::addAssembly(const QString &title, const Handle &root)
{
    Handle d = addDocument(title, DocAssembly);
    Handle cfg = addObject(ObjectKind::Configuration);
    setReply(cfg, Member::ConfigurationGetRootComponent, root);
    setReply(d, Member::DocumentGetActiveConfiguration, cfg);
    return d;
}

void FakeHost::setActiveDocument(const Handle &doc)
{
    setReply(m_application, Member::ApplicationActiveDoc, doc);
}

HostResult<Handle> FakeHost::createObject(const QString &className)
{
    // Journaled before the test below, so a refused attempt is recorded too.
    if (m_journaling)
        m_journal << QStringLiteral("CreateObject(\"%1\")").arg(className);
    if (m_unreachable || className.toLatin1() != QByteArray(ApplicationClass.data()))
        return HostError::notRunning(QStringLiteral("no host on this bus"));
    return m_application;
}

HostResult<Value> FakeHost::invoke(const Call &call)
{
    if (m_journaling)
        m_journal << call.toString();
    if (m_inList && m_listTimedOut)
        return HostError::timeout(call);

    auto it = m_objects.find(call.object.path());
    if (it == m_objects.end())
        return HostError::staleObject(call, QStringLiteral("no such object"));
    Object &obj = *it;
    if (auto w = obj.waits.constFind(call.member); w != obj.waits.constEnd()) {
        const auto [wait, after] = *w;
        constexpr std::chrono::milliseconds Slice{100};
        // A wait of 250 ms runs the hook at 100 and 200; one under 100 ms does not run it.
        for (auto waited = Slice; waited <= wait; waited += Slice) {
            if (whileWaiting())
                whileWaiting()(waited);
        }
        if (after == AfterWaiting::TimesOut) {
            // A lone call leaves the flag false, so its timeout does not spill over to the next
            // call.
            m_listTimedOut = m_inList;
            return HostError::timeout(call);
        }
    }
    if (auto refused = checkCall(call, obj.kind))
        return *refused;

    // checkCall() has matched the arguments to the property's signature, so first() has one to
    // take. No handler runs for a set.
    if (call.kind == CallKind::PropertySet) {
        obj.properties.insert(call.member, call.args.first());
        return Value{Empty{}};
    }
    // A scripted answer comes before a stored value: after setReply() a get yields the reply even
    // when the property has been set since.
    if (auto h = obj.handlers.constFind(call.member); h != obj.handlers.constEnd())
        return (*h)(call);
    if (call.kind == CallKind::PropertyGet && obj.properties.contains(call.member))
        return obj.properties.value(call.member);
    const std::string_view out = call.info().out;
    if (out.empty())
        return Value{Empty{}};
    // out must be one single type that kindOfSignature() knows, as the optional is dereferenced
    // directly.
    return zeroValue(*kindOfSignature(out));
}

std::vector<HostResult<Value>> FakeHost::invokeAll(std::span<const Call> calls)
{
    if (calls.size() > 1)
        ++m_batches;
    m_inList = true;
    m_listTimedOut = false;
    auto results = Transport::invokeAll(calls);
    m_inList = false;
    m_listTimedOut = false;
    return results;
}

} // namespace host::testing
