// D-Bus signatures of the member table matched against values.
#pragma once

#include "hostvalue.h"

#include <string_view>

namespace host {

// The kind of the value a single complete type stands for ("b", "n", "i", "d", "s", "o", "ao",
// "ad"), or nullopt for a type the host does not use.
std::optional<ValueKind> kindOfSignature(std::string_view single);
// The single complete types of a signature, in order: "sddd" gives "s", "d", "d", "d".
QList<std::string_view> splitSignature(std::string_view signature);
// Whether the arguments match the signature, type for type.
bool argumentsMatch(std::string_view signature, const QList<Value> &args);
// The zero value of a kind: false, 0, "", the empty handle, an empty array.
Value zeroValue(ValueKind kind);

} // namespace host
