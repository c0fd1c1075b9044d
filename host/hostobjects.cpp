// Typed wrappers: argument packing and result checks for each host member.
#include "hostobjects.h"

#include "together.h"

namespace host {

// Builds the call for this object's handle without sending it. Methods that check the reply's type
// keep the Call, because a wrong-type error is built from it; the others go through invoke().
Call HostObject::call(Member member, QList<Value> args) const
{
    return callOf(m_handle, member, std::move(args));
}

// Returns the reply as it came, with no check of its type. Callers here pass it to status(), which
// drops the value.
HostResult<Value> HostObject::invoke(Member member, QList<Value> args) const
{
    return m_transport->invoke(call(member, std::move(args)));
}

HostStatus HostObject::set(Member property, Value value) const
{
    // The Call is put together here rather than by call(), with CallKind::PropertySet stated and
    // the new value as its single argument.
    auto r =
        m_transport->invoke(Call{m_handle, property, {std::move(value)}, CallKind::PropertySet});
    if (!r)
        return r.error();
    return Done{};
}

static HostError wrongKind(const Call &call, const Value &got, ValueKind wanted)
{
    return HostError::wrongReplyType(
        call, QStringLiteral("expected %1, got %2").arg(kindName(wanted), kindName(kindOf(got))));
}

// Passes an error through, else takes the value only when it holds exactly T; nothing is
// converted. T and wanted have to name the same type, since T decides the check and wanted appears
// only in the error text.
template <typename T>
static HostResult<T> expect(const Call &call, HostResult<Value> r, ValueKind wanted)
{
    if (!r)
        return r.error();
    if (T *v = std::get_if<T>(&r.value()))
        return std::move(*v);
    // The lookup failed, so nothing was moved out of r and its actual kind can still be read for
    // the message.
    return wrongKind(call, r.value(), wanted);
}

HostResult<QString> asText(const Call &call, HostResult<Value> r)
{
    return expect<QString>(call, std::move(r), ValueKind::Text);
}

// Accepts a 16-bit reply as well as a 32-bit one: an Int16 of -3 comes back as the 32-bit -3. Any
// other kind ends as a wrong-type error in expect().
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

// An Empty reply counts as success and gives a default Handle. Callers that need a real object
// must therefore look at the handle too, not just at the error.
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
    // Empty becomes a list of no elements, so a caller cannot tell it from an empty array and
    // should check the size before indexing.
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

// Wraps a returned handle in its class, on the same transport as the object it came from. Because
// asHandle() lets Empty through, the wrapper may hold a default Handle.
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
    return set(Member::ParameterSystemValue, value);
}

HostResult<DoubleList> HostSelection::GetSelectionPointInSketchSpace(std::int32_t index) const
{
    Call c = call(Member::SelectionGetSelectionPointInSketchSpace, {index});
    // The call is passed as it is, not moved: asDoubles() takes a reference to the same Call and
    // needs it whole if it has to report a wrong type.
    return asDoubles(c, m_transport->invoke(c));
}

HostResult<std::int32_t> HostSelection::GetSelectedObjectCount() const
{
    Call c = call(Member::SelectionGetSelectedObjectCount);
    return asInteger(c, m_transport->invoke(c));
}

HostResult<QString> HostFeature::Name() const
{
    Call c = call(Member::FeatureName);
    return asText(c, m_transport->invoke(c));
}

// Walks on from FirstFeature(), one call per step. An Empty reply is a success holding a default
// Handle, so a loop that tests only for errors would miss it.
HostResult<HostFeature> HostFeature::GetNextFeature() const
{
    Call c = call(Member::FeatureGetNextFeature);
    return object<HostFeature>(*this, c, m_transport->invoke(c));
}

HostResult<QString> HostComponent::Name() const
{
    Call c = call(Member::ComponentName);
    return asText(c, m_transport->invoke(c));
}

// Wraps the handles in the order the host listed them. This makes no further calls; each component
// shares the transport of the object asked.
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
    Call c = call(Member::ComponentGetChildren);
    return components(*this, c, m_transport->invoke(c));
}

// Puts both calls into one Together and sends them with a single send(), then reads the results.
// It is all or nothing: a failed name is returned before the children are looked at, and failed
// children discard the name.
HostResult<HostComponent::NameAndChildHandles> HostComponent::nameThenChildHandles() const
{
    Together together(m_transport);
    const auto name = together.call<QString>(*this, Member::ComponentName);
    const auto children = together.call<HandleList>(*this, Member::ComponentGetChildren);
    together.send();
    auto nameResult = together.result(name);
    if (!nameResult)
        return nameResult.error();
    auto childrenResult = together.result(children);
    if (!childrenResult)
        return childrenResult.error();
    return NameAndChildHandles{std::move(nameResult).value(), std::move(childrenResult).value()};
}

HostResult<HostComponent::NameAndChildren> HostComponent::nameThenChildren() const
{
    auto got = nameThenChildHandles();
    if (!got)
        return got.error();
    // Only the name is moved out of the result; the child handles stay in place for the loop
    // below.
    NameAndChildren out{std::move(got.value().name), {}};
    out.children.reserve(got.value().children.size());
    for (const Handle &h : got.value().children)
        out.children.emplace_back(m_transport, h);
    return out;
}

HostResult<HostComponent> HostConfiguration::GetRootComponent() const
{
    Call c = call(Member::ConfigurationGetRootComponent);
    return object<HostComponent>(*this, c, m_transport->invoke(c));
}

// --- Document

HostResult<QString> HostDocument::GetTitle() const
{
    Call c = call(Member::DocumentGetTitle);
    return asText(c, m_transport->invoke(c));
}

HostResult<std::int32_t> HostDocument::GetType() const
{
    Call c = call(Member::DocumentGetType);
    return asInteger(c, m_transport->invoke(c));
}

HostResult<HostConfiguration> HostDocument::GetActiveConfiguration() const
{
    Call c = call(Member::DocumentGetActiveConfiguration);
    return object<HostConfiguration>(*this, c, m_transport->invoke(c));
}

HostResult<HostSelection> HostDocument::SelectionManager() const
{
    Call c = call(Member::DocumentSelectionManager);
    return object<HostSelection>(*this, c, m_transport->invoke(c));
}

HostStatus HostDocument::SetAddToDB(bool on) const
{
    return status(invoke(Member::DocumentSetAddToDB, {on}));
}

HostStatus HostDocument::CreateLineVB(double x1, double y1, double z1, double x2, double y2,
                                      double z2) const
{
    return status(invoke(Member::DocumentCreateLineVB, {x1, y1, z1, x2, y2, z2}));
}

HostStatus HostDocument::CreateCircleVB(double xc, double yc, double zc, double radius) const
{
    return status(invoke(Member::DocumentCreateCircleVB, {xc, yc, zc, radius}));
}

HostStatus HostDocument::CreateText(const QString &text, double x, double y, double z,
                                    double height, double angle) const
{
    return status(invoke(Member::DocumentCreateText, {text, x, y, z, height, angle}));
}

HostResult<HostFeature> HostDocument::FirstFeature() const
{
    Call c = call(Member::DocumentFirstFeature);
    return object<HostFeature>(*this, c, m_transport->invoke(c));
}

HostStatus HostDocument::SelectByID(const QString &name, const QString &type, double x, double y,
                                    double z) const
{
    // Whatever value comes back is dropped, so even a Bool false in the reply would give Done.
    // Done means that the call went through, not that something was selected.
    return status(invoke(Member::DocumentSelectByID, {name, type, x, y, z}));
}

HostStatus HostDocument::EditSuppress() const
{
    // No argument names a target: this call and the three after it carry only the document's
    // handle.
    return status(invoke(Member::DocumentEditSuppress));
}
HostStatus HostDocument::EditUnSuppress() const
{
    return status(invoke(Member::DocumentEditUnSuppress));
}
HostStatus HostDocument::EditUnsuppressDependent() const
{
    return status(invoke(Member::DocumentEditUnsuppressDependent));
}
HostStatus HostDocument::EditRebuild() const
{
    return status(invoke(Member::DocumentEditRebuild));
}

// An Empty reply gives a parameter on a default Handle, and setSystemValue() would then send its
// call with that handle.
HostResult<HostParameter> HostDocument::Parameter(const QString &name) const
{
    Call c = call(Member::DocumentParameter, {name});
    return object<HostParameter>(*this, c, m_transport->invoke(c));
}

HostStatus HostDocument::Save() const
{
    return status(invoke(Member::DocumentSave));
}

// --- Application

HostResult<HostDocument> HostApplication::ActiveDoc() const
{
    Call c = call(Member::ApplicationActiveDoc);
    return object<HostDocument>(*this, c, m_transport->invoke(c));
}

HostStatus HostApplication::SendMsgToUser(const QString &text) const
{
    return status(invoke(Member::ApplicationSendMsgToUser, {text}));
}

HostResult<HostDocument> HostApplication::OpenDoc(const QString &path, std::int16_t type) const
{
    // type stays a 16-bit integer in the argument list and so travels as Int16; widening the
    // parameter would change the kind of value the host receives.
    Call c = call(Member::ApplicationOpenDoc, {path, type});
    return object<HostDocument>(*this, c, m_transport->invoke(c));
}

HostResult<HostDocument> HostApplication::ActivateDoc(const QString &name) const
{
    Call c = call(Member::ApplicationActivateDoc, {name});
    return object<HostDocument>(*this, c, m_transport->invoke(c));
}

HostStatus HostApplication::CloseDoc(const QString &name) const
{
    return status(invoke(Member::ApplicationCloseDoc, {name}));
}

HostStatus HostApplication::ExitApp() const
{
    return status(invoke(Member::ApplicationExitApp));
}

// Gets the first handle, from which the other objects are reached by calls. transport must not be
// null, as it is used at once; the returned wrapper shares it.
HostResult<HostApplication> createHostApplication(const std::shared_ptr<Transport> &transport)
{
    // The length is given explicitly, so the conversion does not rely on a terminating null.
    auto h = transport->createObject(
        QString::fromLatin1(ApplicationClass.data(), qsizetype(ApplicationClass.size())));
    if (!h)
        return h.error();
    return HostApplication(transport, std::move(h).value());
}

// Creates the application object, then asks it for its active document; the first error ends it.
// An Empty answer to the second step still succeeds, with doc on a default Handle.
HostResult<Attached> AttachToHost(const std::shared_ptr<Transport> &transport)
{
    auto app = createHostApplication(transport);
    if (!app)
        return app.error();
    auto doc = app->ActiveDoc();
    if (!doc)
        return doc.error();
    return Attached{std::move(app).value(), std::move(doc).value()};
}

// Puts a space where a negative number has its minus sign, so that numbers of equal digits take
// equal width: 42 gives " 42", -42 gives "-42", and 0 gives " 0".
QString SignedText(long long n)
{
    return n < 0 ? QString::number(n) : QLatin1Char(' ') + QString::number(n);
}

} // namespace host
