// Host values on the wire: packing and unpacking by D-Bus signature, interface and error names.
// Shared by the D-Bus transport of the tools and by the stand-in host's bus layer.
#pragma once

#include "hostvalue.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::dbus {

// "Tralvex.Document" for the kind "Document".
std::string interfaceOf(std::string_view kind);

// The error name the host answers a failure of that code with: "Tralvex.Error.StaleObject".
std::string errorNameOf(HostErrorCode code);
// The code of an error reply: the host's own names and the bus's standard ones (UnknownMethod,
// InvalidArgs, UnknownObject, NoReply, ...). nullopt for a name that says nothing we know.
std::optional<HostErrorCode> codeOfErrorName(std::string_view name);

// Appends one value of a single complete type ("s", "ao", ...). An Empty value stands for the
// zero value of the type; a 16-bit integer may go out as a 32-bit one. Returns a negative errno
// for a value of another kind or a failed append, and appends nothing usable then.
int appendValue(sd_bus_message *m, std::string_view type, const Value &value);
// Appends the values of a signature, type for type; -EINVAL when they do not match.
int appendValues(sd_bus_message *m, std::string_view signature, const QList<Value> &values);

// Reads one value of a single complete type. Returns a negative errno when the message holds
// something else there; an object path "/" reads as the empty handle.
int readValue(sd_bus_message *m, std::string_view type, Value &out);
// Reads the values of a whole signature.
int readValues(sd_bus_message *m, std::string_view signature, QList<Value> &out);

// The sd-bus error text of a negative errno ("Connection reset by peer").
QString errnoText(int negativeErrno);

// --- Calls that travel together: one message carries several calls, one reply their results.
//
// A host that offers it has, on "/Application", the interface "Tralvex.Batch" with the constant
// property "Version" (BatchVersion) and the method "Invoke" taking a(osyav): per call its object,
// its member's name, its CallKind (0 method, 1 get, 2 set) and its arguments, each in a variant of
// its own type. The host runs the calls in order, each as if it had arrived alone, and answers
// a(ssav): per call an error name and message ("" and "" on success) and its result, none or one
// value in a variant of the member's result type.
inline constexpr const char *BatchPath = "/Application";
inline constexpr const char *BatchInterface = "Tralvex.Batch";
inline constexpr const char *BatchMethod = "Invoke";
inline constexpr const char *BatchVersionProperty = "Version";
inline constexpr std::uint32_t BatchVersion = 1;
inline constexpr const char *BatchCallsSignature = "a(osyav)";
inline constexpr const char *BatchCallSignature = "osyav";
inline constexpr const char *BatchResultsSignature = "a(ssav)";
inline constexpr const char *BatchResultSignature = "ssav";

// Appends one call as an element of the batch's array: the arguments by the member's types.
int appendBatchCall(sd_bus_message *m, const Call &call);

// One call as the host reads it from a batch: the arguments by the types they came with.
struct BatchCall
{
    QByteArray path;
    std::string member;
    std::uint8_t kind = 0;
    QList<Value> args;
    // The arguments' types, in order, as they came ("s", "d", ...); empty for a type the host
    // does not use, whose argument then reads as Empty.
    QList<std::string> types;
    // In frames only: the index of the earlier call of the request whose resulting handle is the
    // object (path then empty), and the kind of object the member belongs to ("Feature").
    std::optional<std::uint32_t> objectFrom = std::nullopt;
    std::string objectKind;
};
// Reads the next call of the batch's array: 1 when one was read, 0 at the end of the array.
int readBatchCall(sd_bus_message *m, BatchCall &out);

// One result as the client reads it from a batch's reply: the error's name and message, or the
// value with its type.
struct BatchResult
{
    std::string errorName; // "" on success
    QString message;
    std::string type; // the value's type, "" for none
    Value value;
    bool valueRead = true; // false: a value came that does not read as its type
};

// Appends one result as an element of the reply's array: the value in a variant of type
// (none for an empty type), or the error's name and message.
int appendBatchResult(sd_bus_message *m, std::string_view type, const Value &value);
int appendBatchError(sd_bus_message *m, const std::string &name, const QString &message);

} // namespace host::dbus
