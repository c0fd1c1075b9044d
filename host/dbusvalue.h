// Host values on the wire: packing and unpacking by D-Bus signature, interface and error names.
// Shared by the D-Bus transport of the tools and by the stand-in host's bus layer.
#pragma once

#include "hostvalue.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::dbus {

// "Tralvex.Document" for the kind "Document".
std::string interfaceOf(std::string_view kind);

// Names as sd-bus's vtables take them: each followed by a NUL.
std::string packedNames(const std::vector<std::string> &names);
// A method's argument names so packed: inputs, then the result (argumentNames()).
std::string packedArgumentNames(const MemberInfo &member);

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

} // namespace host::dbus
