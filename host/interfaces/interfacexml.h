// The D-Bus introspection XML of the automation interfaces, written from the member table.
#pragma once

#include "members.h"

#include <string>

namespace host::interfaces {

// "Tralvex.Document.xml" for ObjectKind::Document.
std::string fileNameOf(ObjectKind kind);
// The whole introspection document of one kind's interface: its methods with their arguments'
// names and types, its properties with their access; nothing of the standard interfaces.
std::string interfaceXml(ObjectKind kind);

} // namespace host::interfaces
