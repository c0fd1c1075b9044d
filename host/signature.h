// D-Bus signatures of the member table matched against values.
#pragma once

#include "hostvalue.h"

#include <string>
#include <string_view>
#include <vector>

namespace host {

// The kind of the value a single complete type stands for ("b", "n", "i", "d", "s", "o", "ao",
// "ad"), or nullopt for a type the host does not use.
std::optional<ValueKind> kindOfSignature(std::string_view single);
// The single complete types of a signature, in order: "sddd" gives "s", "d", "d", "d".
QList<std::string_view> splitSignature(std::string_view signature);
// Whether the arguments match the signature, type for type.
bool argumentsMatch(std::string_view signature, const QList<Value> &args);
// The one check of a call against the member table, made alike by the D-Bus client, the fake
// host and the stand-in host: the object's kind has the member (else UnknownMember), a method is
// called and a property got or set as such (else UnknownMember), only a writable property is set
// and the arguments match the signature (else BadArguments). objectKind is the kind of the
// call's object, nullopt where that names no object kind.
std::optional<HostError> checkCall(const Call &call, std::optional<ObjectKind> objectKind);
// "(s, d, d)" for arguments of those signatures: for error details.
QString signatureText(std::string_view signature);
// count names taken in order from a blank-separated list, fallback<N> for each it does not give.
std::vector<std::string> namesOf(std::string_view blankSeparated, std::size_t count,
                                 std::string_view fallback);
// The names a method's arguments are published under: one per type of its argument signature
// (the table's name, "arg<N>" where it gives none), then "result" for the value it yields.
std::vector<std::string> argumentNames(const MemberInfo &member);
QString typesOf(const QList<Value> &args);

// The zero value of a kind: false, 0, "", the empty handle, an empty array.
Value zeroValue(ValueKind kind);

} // namespace host
