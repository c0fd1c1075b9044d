// Typed wrappers: argument packing and result checks for each host member.
#include "hostobjects.h"

namespace host {

Call HostObject::method(const char *member, QList<Value> args) const
{
    return Call{m_handle, QString::fromLatin1(member), std::move(args), CallKind::Method};
}

HostResult<Value> HostObject::invoke(const char *member, QList<Value> args) const
{
    return m_transport->invoke(method(member, std::move(args)));
}

HostResult<Value> HostObject::get(const char *property) const
{
    return m_transport->invoke(
        Call{m_handle, QString::fromLatin1(property), {}, CallKind::PropertyGet});
}

HostStatus HostObject::set(const char *property, Value value) const
{
    auto r = m_transport->invoke(
        Call{m_handle, QString::fromLatin1(property), {std::move(value)}, CallKind::PropertySet});
    if (!r)
        return r.error();
    return Done{};
}

static HostError wrongKind(const Call &call, const Value &got, ValueKind wanted)
{
    return HostError::make(
        HostErrorCode::WrongReplyType, call,
        QStringLiteral("expected %1, got %2").arg(kindName(wanted), kindName(kindOf(got))));
}

template <typename T>
static HostResult<T> expect(const Call &call, HostResult<Value> r, ValueKind wanted)
{
    if (!r)
        return r.error();
    if (const T *v = std::get_if<T>(&r.value()))
        return *v;
    return wrongKind(call, r.value(), wanted);
}

HostResult<QString> asText(const Call &call, HostResult<Value> r)
{
    return expect<QString>(call, std::move(r), ValueKind::Text);
}

HostResult<std::int32_t> asInteger(const Call &call, HostResult<Value> r)
{
    if (r)
        if (const auto *i = std::get_if<std::int16_t>(&r.value()))
            return std::int32_t(*i);
    return expect<std::int32_t>(call, std::move(r), ValueKind::Int32);
}

HostResult<bool> asBool(const Call &call, HostResult<Value> r)
{
    return expect<bool>(call, std::move(r), ValueKind::Bool);
}

HostResult<Handle> asHandle(const Call &call, HostResult<Value> r)
{
    if (r && std::holds_alternative<Empty>(r.value()))
        return Handle{};
    return expect<Handle>(call, std::move(r), ValueKind::Handle);
}

HostResult<HandleList> asHandles(const Call &call, HostResult<Value> r)
{
    return expect<HandleList>(call, std::move(r), ValueKind::HandleArray);
}

HostResult<DoubleList> asDoubles(const Call &call, HostResult<Value> r)
{
    if (r && std::holds_alternative<Empty>(r.value()))
        return DoubleList{};
    return expect<DoubleList>(call, std::move(r), ValueKind::DoubleArray);
}

// Runs a call and keeps only whether it went through: for members whose result is ignored.
static HostStatus status(HostResult<Value> r)
{
    if (!r)
        return r.error();
    return Done{};
}

template <typename Wrapper>
static HostResult<Wrapper> object(const HostObject &from, const Call &call, HostResult<Value> r)
{
    auto h = asHandle(call, std::move(r));
    if (!h)
        return h.error();
    return Wrapper(from.transport(), std::move(h).value());
}

// --- Parameter, Selection, Feature, Component, Configuration

HostStatus HostParameter::setSystemValue(double value) const
{
    return set("SystemValue", value);
}

HostResult<DoubleList> HostSelection::GetSelectionPointInSketchSpace(std::int32_t index) const
{
    Call c = method("GetSelectionPointInSketchSpace", {index});
    return asDoubles(c, m_transport->invoke(c));
}

HostResult<std::int32_t> HostSelection::GetSelectedObjectCount() const
{
    Call c = method("GetSelectedObjectCount");
    return asInteger(c, m_transport->invoke(c));
}

HostResult<QString> HostFeature::Name() const
{
    Call c = method("Name");
    return asText(c, m_transport->invoke(c));
}

HostResult<HostFeature> HostFeature::GetNextFeature() const
{
    Call c = method("GetNextFeature");
    return object<HostFeature>(*this, c, m_transport->invoke(c));
}

HostResult<QString> HostComponent::Name() const
{
    Call c = method("Name");
    return asText(c, m_transport->invoke(c));
}

static HostResult<QList<HostComponent>> components(const HostObject &from, const Call &call,
                                                   HostResult<Value> r)
{
    auto handles = asHandles(call, std::move(r));
    if (!handles)
        return handles.error();
    QList<HostComponent> out;
    out.reserve(handles->size());
    for (const Handle &h : *handles)
        out.emplace_back(from.transport(), h);
    return out;
}

HostResult<QList<HostComponent>> HostComponent::GetChildren() const
{
    Call c = method("GetChildren");
    return components(*this, c, m_transport->invoke(c));
}

HostResult<HostComponent::NameAndChildren> HostComponent::NameThenChildren() const
{
    const Call calls[] = {method("Name"), method("GetChildren")};
    auto results = m_transport->invokeAll(calls);
    auto name = asText(calls[0], std::move(results[0]));
    if (!name)
        return name.error();
    auto children = components(*this, calls[1], std::move(results[1]));
    if (!children)
        return children.error();
    return NameAndChildren{std::move(name).value(), std::move(children).value()};
}

HostResult<HostComponent> HostConfiguration::GetRootComponent() const
{
    Call c = method("GetRootComponent");
    return object<HostComponent>(*this, c, m_transport->invoke(c));
}

// --- Document

HostResult<QString> HostDocument::GetTitle() const
{
    Call c = method("GetTitle");
    return asText(c, m_transport->invoke(c));
}

HostResult<std::int32_t> HostDocument::GetType() const
{
    Call c = method("GetType");
    return asInteger(c, m_transport->invoke(c));
}

HostResult<HostConfiguration> HostDocument::GetActiveConfiguration() const
{
    Call c = method("GetActiveConfiguration");
    return object<HostConfiguration>(*this, c, m_transport->invoke(c));
}

HostResult<HostSelection> HostDocument::SelectionManager() const
{
    Call c{m_handle, QStringLiteral("SelectionManager"), {}, CallKind::PropertyGet};
    return object<HostSelection>(*this, c, m_transport->invoke(c));
}

HostStatus HostDocument::SetAddToDB(bool on) const
{
    return status(invoke("SetAddToDB", {on}));
}

HostStatus HostDocument::CreateLineVB(double x1, double y1, double z1, double x2, double y2,
                                      double z2) const
{
    return status(invoke("CreateLineVB", {x1, y1, z1, x2, y2, z2}));
}

HostStatus HostDocument::CreateCircleVB(double xc, double yc, double zc, double radius) const
{
    return status(invoke("CreateCircleVB", {xc, yc, zc, radius}));
}

HostStatus HostDocument::CreateText(const QString &text, double x, double y, double z,
                                    double height, double angle) const
{
    return status(invoke("CreateText", {text, x, y, z, height, angle}));
}

HostResult<HostFeature> HostDocument::FirstFeature() const
{
    Call c = method("FirstFeature");
    return object<HostFeature>(*this, c, m_transport->invoke(c));
}

HostStatus HostDocument::SelectByID(const QString &name, const QString &type, double x, double y,
                                    double z) const
{
    return status(invoke("SelectByID", {name, type, x, y, z}));
}

HostStatus HostDocument::EditSuppress() const
{
    return status(invoke("EditSuppress"));
}
HostStatus HostDocument::EditUnSuppress() const
{
    return status(invoke("EditUnSuppress"));
}
HostStatus HostDocument::EditUnsuppressDependent() const
{
    return status(invoke("EditUnsuppressDependent"));
}
HostStatus HostDocument::EditRebuild() const
{
    return status(invoke("EditRebuild"));
}

HostResult<HostParameter> HostDocument::Parameter(const QString &name) const
{
    Call c = method("Parameter", {name});
    return object<HostParameter>(*this, c, m_transport->invoke(c));
}

HostStatus HostDocument::Save() const
{
    return status(invoke("Save"));
}

// --- Application

HostResult<HostDocument> HostApplication::ActiveDoc() const
{
    Call c{m_handle, QStringLiteral("ActiveDoc"), {}, CallKind::PropertyGet};
    return object<HostDocument>(*this, c, m_transport->invoke(c));
}

HostStatus HostApplication::SendMsgToUser(const QString &text) const
{
    return status(invoke("SendMsgToUser", {text}));
}

HostResult<HostDocument> HostApplication::OpenDoc(const QString &path, std::int16_t type) const
{
    Call c = method("OpenDoc", {path, type});
    return object<HostDocument>(*this, c, m_transport->invoke(c));
}

HostResult<HostDocument> HostApplication::ActivateDoc(const QString &name) const
{
    Call c = method("ActivateDoc", {name});
    return object<HostDocument>(*this, c, m_transport->invoke(c));
}

HostStatus HostApplication::CloseDoc(const QString &name) const
{
    return status(invoke("CloseDoc", {name}));
}

HostStatus HostApplication::ExitApp() const
{
    return status(invoke("ExitApp"));
}

HostResult<HostApplication> CreateHostApplication(const std::shared_ptr<Transport> &transport)
{
    auto h = transport->createObject(
        QString::fromLatin1(ApplicationClass.data(), qsizetype(ApplicationClass.size())));
    if (!h)
        return h.error();
    return HostApplication(transport, std::move(h).value());
}

HostResult<Attached> AttachToHost(const std::shared_ptr<Transport> &transport)
{
    auto app = CreateHostApplication(transport);
    if (!app)
        return app.error();
    auto doc = app->ActiveDoc();
    if (!doc)
        return doc.error();
    return Attached{std::move(app).value(), std::move(doc).value()};
}

QString SignedText(long long n)
{
    return n < 0 ? QString::number(n) : QLatin1Char(' ') + QString::number(n);
}

} // namespace host
