// Typed wrappers over host objects: each method invokes the host member of the same name.
//
// Every method returns a HostResult: the value the host gave, or the HostError of a failed call
// (the host gone, an unknown member, a reply of the wrong kind). Object results may be empty
// handles; callers test isEmpty() where an empty object is an answer rather than a fault.
#pragma once

#include "members.h"
#include "transport.h"

#include <memory>

namespace host {

class HostObject
{
  public:
    HostObject() = default;
    HostObject(std::shared_ptr<Transport> transport, Handle handle)
        : m_transport(std::move(transport)), m_handle(std::move(handle))
    {
    }

    bool isEmpty() const { return m_handle.isEmpty(); }
    const Handle &handle() const { return m_handle; }
    const std::shared_ptr<Transport> &transport() const { return m_transport; }

  protected:
    // The call of a member on this object: a method call, or the get of a property.
    Call call(Member member, QList<Value> args = {}) const;
    HostResult<Value> invoke(Member member, QList<Value> args = {}) const;
    HostStatus set(Member property, Value value) const;

    std::shared_ptr<Transport> m_transport;
    Handle m_handle;
};

// Results checked for the kind the caller relies on; a mismatch is a WrongReplyType error.
HostResult<QString> asText(const Call &call, HostResult<Value> r);
HostResult<std::int32_t> asInteger(const Call &call, HostResult<Value> r);
HostResult<bool> asBool(const Call &call, HostResult<Value> r);
HostResult<Handle> asHandle(const Call &call, HostResult<Value> r);
HostResult<HandleList> asHandles(const Call &call, HostResult<Value> r);
// An empty value or an empty array both mean "no array".
HostResult<DoubleList> asDoubles(const Call &call, HostResult<Value> r);

class HostParameter : public HostObject
{
  public:
    using HostObject::HostObject;
    HostStatus setSystemValue(double value) const;
};

class HostSelection : public HostObject
{
  public:
    using HostObject::HostObject;
    // x, y, z of the index-th selected item (1 = first), or an empty list.
    HostResult<DoubleList> GetSelectionPointInSketchSpace(std::int32_t index) const;
    HostResult<std::int32_t> GetSelectedObjectCount() const;
};

class HostFeature : public HostObject
{
  public:
    using HostObject::HostObject;
    HostResult<QString> Name() const;
    HostResult<HostFeature> GetNextFeature() const;
};

class HostComponent : public HostObject
{
  public:
    using HostObject::HostObject;
    HostResult<QString> Name() const;
    HostResult<QList<HostComponent>> GetChildren() const;

    struct NameAndChildren
    {
        QString name;
        QList<HostComponent> children;
    };
    // Name then GetChildren, sent together: the host receives the same two calls in the same
    // order, at the cost of one round trip.
    HostResult<NameAndChildren> nameThenChildren() const;

    struct NameAndChildHandles
    {
        QString name;
        HandleList children;
    };
    // The same, with the children as bare handles on this component's transport: for walks over
    // very large trees.
    HostResult<NameAndChildHandles> nameThenChildHandles() const;
};

class HostConfiguration : public HostObject
{
  public:
    using HostObject::HostObject;
    HostResult<HostComponent> GetRootComponent() const;
};

class HostDocument : public HostObject
{
  public:
    using HostObject::HostObject;
    HostResult<QString> GetTitle() const;
    HostResult<std::int32_t> GetType() const;
    HostResult<HostConfiguration> GetActiveConfiguration() const;
    HostResult<HostSelection> SelectionManager() const;
    HostStatus SetAddToDB(bool on) const;
    HostStatus CreateLineVB(double x1, double y1, double z1, double x2, double y2, double z2) const;
    HostStatus CreateCircleVB(double xc, double yc, double zc, double radius) const;
    HostStatus CreateText(const QString &text, double x, double y, double z, double height,
                          double angle) const;
    HostResult<HostFeature> FirstFeature() const;
    HostStatus SelectByID(const QString &name, const QString &type, double x, double y,
                          double z) const;
    HostStatus EditSuppress() const;
    HostStatus EditUnSuppress() const;
    HostStatus EditUnsuppressDependent() const;
    HostStatus EditRebuild() const;
    HostResult<HostParameter> Parameter(const QString &name) const;
    HostStatus Save() const;
};

class HostApplication : public HostObject
{
  public:
    using HostObject::HostObject;
    HostResult<HostDocument> ActiveDoc() const;
    HostStatus SendMsgToUser(const QString &text) const;
    HostResult<HostDocument> OpenDoc(const QString &path, std::int16_t type) const;
    HostResult<HostDocument> ActivateDoc(const QString &name) const;
    HostStatus CloseDoc(const QString &name) const;
    HostStatus ExitApp() const;
};

// Creates the application object from "Tralvex.Application" on the transport.
HostResult<HostApplication> createHostApplication(const std::shared_ptr<Transport> &transport);

struct Attached
{
    HostApplication app;
    HostDocument doc; // may be empty: no document open
};
// Creates the application object and reads its ActiveDoc.
HostResult<Attached> AttachToHost(const std::shared_ptr<Transport> &transport);

// " 2" for 2, " 0" for 0, "-3" for -3: a leading blank for zero and positive numbers.
QString SignedText(long long n);

} // namespace host
