// The recording fake host: member lookup and argument checks follow the real member table.
#include "fakehost.h"

#include "../members.h"
#include "../signature.h"

namespace host::testing {

FakeHost::FakeHost()
{
    m_application = Handle(QByteArray(ApplicationPath.data(), qsizetype(ApplicationPath.size())));
    m_objects.insert(m_application.path(), Object{QByteArray(KindApplication.data()), {}, {}});
}

Handle FakeHost::addObject(std::string_view kind)
{
    QByteArray k(kind.data(), qsizetype(kind.size()));
    int n = ++m_counters[k];
    Handle h(QByteArray("/") + k + QByteArray("/") + QByteArray::number(n));
    m_objects.insert(h.path(), Object{k, {}, {}});
    return h;
}

void FakeHost::setReply(const Handle &object, const QString &member, Value reply)
{
    setHandler(object, member, [reply](const Call &) -> HostResult<Value> { return reply; });
}

void FakeHost::setHandler(const Handle &object, const QString &member, Handler handler)
{
    Q_ASSERT(m_objects.contains(object.path()));
    m_objects[object.path()].handlers.insert(member, std::move(handler));
}

void FakeHost::setFailure(const Handle &object, const QString &member, HostErrorCode code)
{
    setHandler(object, member, [code](const Call &call) -> HostResult<Value> {
        return HostError::make(code, call, QStringLiteral("scripted failure"));
    });
}

std::optional<Value> FakeHost::propertyValue(const Handle &object, const QString &property) const
{
    auto it = m_objects.constFind(object.path());
    if (it == m_objects.constEnd() || !it->properties.contains(property))
        return std::nullopt;
    return it->properties.value(property);
}

Handle FakeHost::addComponent(const QString &name, const HandleList &children)
{
    Handle c = addObject(KindComponent);
    setReply(c, QStringLiteral("Name"), name);
    setReply(c, QStringLiteral("GetChildren"), children);
    return c;
}

Handle FakeHost::addDocument(const QString &title, std::int32_t type)
{
    Handle d = addObject(KindDocument);
    setReply(d, QStringLiteral("GetTitle"), title);
    setReply(d, QStringLiteral("GetType"), type);
    return d;
}

Handle FakeHost::addAssembly(const QString &title, const Handle &root)
{
    Handle d = addDocument(title, DocAssembly);
    Handle cfg = addObject(KindConfiguration);
    setReply(cfg, QStringLiteral("GetRootComponent"), root);
    setReply(d, QStringLiteral("GetActiveConfiguration"), cfg);
    return d;
}

void FakeHost::setActiveDocument(const Handle &doc)
{
    setReply(m_application, QStringLiteral("ActiveDoc"), doc);
}

HostResult<Handle> FakeHost::createObject(const QString &className)
{
    if (m_journaling)
        m_journal << QStringLiteral("CreateObject(\"%1\")").arg(className);
    if (m_unreachable || className.toLatin1() != QByteArray(ApplicationClass.data()))
        return HostError{HostErrorCode::NotRunning, QString(), QString(),
                         QStringLiteral("scripted"),
                         HostError::sentenceFor(HostErrorCode::NotRunning, QString(),
                                                QStringLiteral("no host on this bus"))};
    return m_application;
}

HostResult<Value> FakeHost::invoke(const Call &call)
{
    if (m_journaling)
        m_journal << call.toString();

    auto it = m_objects.find(call.object.path());
    if (it == m_objects.end())
        return HostError::make(HostErrorCode::StaleObject, call, QStringLiteral("no such object"));
    Object &obj = *it;

    const QByteArray member = call.member.toLatin1();
    const MemberInfo *memberInfo =
        findMember(std::string_view(obj.kind.constData(), std::size_t(obj.kind.size())),
                   std::string_view(member.constData(), std::size_t(member.size())));
    const bool property = call.kind != CallKind::Method;
    if (!memberInfo || memberInfo->isProperty != property ||
        (call.kind == CallKind::PropertySet && !memberInfo->writable))
        return HostError::make(
            HostErrorCode::UnknownMember, call,
            QStringLiteral("no such member of %1").arg(QString::fromLatin1(obj.kind)));
    const std::string_view in =
        call.kind == CallKind::PropertySet ? memberInfo->out : memberInfo->in;
    if (!argumentsMatch(in, call.args))
        return HostError::make(HostErrorCode::BadArguments, call,
                               QStringLiteral("expected (%1)")
                                   .arg(QString::fromLatin1(in.data(), qsizetype(in.size()))));

    if (call.kind == CallKind::PropertySet) {
        obj.properties.insert(call.member, call.args.first());
        return Value{Empty{}};
    }
    if (auto h = obj.handlers.constFind(call.member); h != obj.handlers.constEnd())
        return (*h)(call);
    if (call.kind == CallKind::PropertyGet && obj.properties.contains(call.member))
        return obj.properties.value(call.member);
    if (memberInfo->out.empty())
        return Value{Empty{}};
    return zeroValue(*kindOfSignature(memberInfo->out));
}

std::vector<HostResult<Value>> FakeHost::invokeAll(std::span<const Call> calls)
{
    if (calls.size() > 1)
        ++m_batches;
    return Transport::invokeAll(calls);
}

} // namespace host::testing
