// Values that cross the automation boundary: handles, the argument and result variant, host errors.
#pragma once

#include "members.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace host {

// An opaque reference to a host object: on the bus an object path ("/" is the empty handle, the
// host's answer for "no object"), and the kind of object it is, known from the member that
// yielded it. The client never reads anything from the path.
class Handle
{
  public:
    Handle() : m_path(QByteArrayLiteral("/")) {}
    explicit Handle(QByteArray path, std::optional<ObjectKind> kind = std::nullopt)
        : m_path(path.isEmpty() ? QByteArrayLiteral("/") : std::move(path)),
          m_kind(isEmpty() ? std::nullopt : kind)
    {
    }

    bool isEmpty() const { return m_path.size() == 1 && m_path.at(0) == '/'; }
    const QByteArray &path() const { return m_path; }
    // nullopt for the empty handle and for a handle made from a bare path.
    std::optional<ObjectKind> kind() const { return m_kind; }

    // For journals and error details only: "Component#17" for "/Component/17", "h#o17" for
    // "/h/o17", "Application" for "/Application", "empty" for "/".
    QString displayName() const;

    // The path names the object; the kind is what the client knows of it.
    friend bool operator==(const Handle &a, const Handle &b) { return a.m_path == b.m_path; }

  private:
    QByteArray m_path;
    std::optional<ObjectKind> m_kind;
};

using HandleList = QList<Handle>;
using DoubleList = QList<double>;

struct Empty
{
    friend bool operator==(const Empty &, const Empty &) = default;
};

// One argument or result. The alternatives are the host's value kinds; the order is part of the
// interface (ValueKind follows it).
using Value = std::variant<Empty, bool, std::int16_t, std::int32_t, double, QString, Handle,
                           HandleList, DoubleList>;

enum class ValueKind { Empty, Bool, Int16, Int32, Double, Text, Handle, HandleArray, DoubleArray };

inline ValueKind kindOf(const Value &v)
{
    return static_cast<ValueKind>(v.index());
}
QString kindName(ValueKind kind);

// The journal form of a value: 0.05, "text" (quotes and backslashes escaped), true, Component#3,
// [Component#4, empty], [0.1, 0.2].
QString formatValue(const Value &v);
// Shortest text that reads back as the same double.
QString formatDouble(double d);

enum class CallKind { Method, PropertyGet, PropertySet };

// One invocation of a member with positional arguments.
struct Call
{
    Handle object;
    Member member;
    QList<Value> args;
    CallKind kind = CallKind::Method;
    // Among calls sent together (Transport::invokeAll): the index of an earlier call whose
    // resulting handle is this call's object, which is then left empty. Lets a call on an object
    // the host has yet to name travel with the call that names it. Set by host::Together only.
    std::optional<std::size_t> objectFrom = std::nullopt;

    const MemberInfo &info() const { return memberInfo(member); }
    // The member's name as the host spells it: "SelectByID".
    QString memberName() const;
    // Document#1.SelectByID("Boss-Extrude1", "BODYFEATURE", 0, 0, 0); Application.ActiveDoc;
    // Parameter#2.SystemValue = 0.05
    QString toString() const;
};
// The call a wrapper makes for a member: a method call, or the get of a property.
Call callOf(const Handle &object, Member member, QList<Value> args = {});

enum class HostErrorCode {
    NotRunning,     // no host, and none could be started
    UnknownMember,  // the object has no such member
    BadArguments,   // the member does not take these arguments
    WrongReplyType, // the reply is not of the kind the caller relies on
    StaleObject,    // the handle names no object of the host any more
    HostGone,       // the host went away during the command
    Timeout,        // no answer in time
    Failed,         // the host answered with an error of its own
};

// A failure at the boundary: a code, the raw detail (object, member, what the transport said) and
// the sentence a user reads. Made only through the factories, so every sentence comes from
// sentenceFor(), on the client; a host's own error text stays in the detail.
struct HostError
{
    HostErrorCode code = HostErrorCode::Failed;
    QString object;
    QString member;
    QString detail;
    QString sentence;

    static HostError notRunning(QString detail);
    static HostError unknownMember(const Call &call, QString detail);
    static HostError badArguments(const Call &call, QString detail);
    static HostError wrongReplyType(const Call &call, QString detail);
    static HostError staleObject(const Call &call, QString detail);
    static HostError gone(const Call &call, QString detail);
    static HostError timeout(const Call &call, QString detail = {});
    static HostError failed(const Call &call, QString detail);
    // The factory of a code, for errors that arrive as a code (a host's error reply).
    static HostError make(HostErrorCode code, const Call &call, QString detail);
    // The same for a member known only by name (one that a host was asked for and has not).
    static HostError make(HostErrorCode code, QString object, QString member, QString detail);

    // The sentence names the member; only for NotRunning does it also give the detail, the reason
    // the host could not be started.
    static QString sentenceFor(HostErrorCode code, const QString &member, const QString &detail);
};

// Aborts with the error's text: reading the value of a failed result is a programming error.
[[noreturn]] void failedResultRead(const HostError &error);

// Either a T or the HostError that prevented it.
template <typename T> class HostResult
{
  public:
    HostResult(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    HostResult(HostError error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Reading the value of an error, or the error of a value, aborts in every build.
    const T &value() const & { return *checkedValue(); }
    T &value() & { return *checkedValue(); }
    T &&value() && { return std::move(*checkedValue()); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }
    const HostError &error() const
    {
        const HostError *e = std::get_if<1>(&m_state);
        if (!e)
            failedResultRead(HostError{HostErrorCode::Failed,
                                       {},
                                       {},
                                       {},
                                       QStringLiteral("error() read on a successful result")});
        return *e;
    }

  private:
    T *checkedValue() const
    {
        auto *v = std::get_if<0>(&const_cast<std::variant<T, HostError> &>(m_state));
        if (!v)
            failedResultRead(*std::get_if<1>(&m_state));
        return v;
    }

    std::variant<T, HostError> m_state;
};

// For calls whose result is ignored.
struct Done
{
};
using HostStatus = HostResult<Done>;

} // namespace host
