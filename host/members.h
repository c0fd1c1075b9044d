// The host's automation members: one table for the wrappers, the D-Bus client and the stand-in
// host.
#pragma once

#include "hostvalue.h"

#include <span>
#include <string_view>

namespace host {

// The class name the tools create their application object from; on the bus, the host's name.
inline constexpr std::string_view ApplicationClass = "Tralvex.Application";
inline constexpr std::string_view ApplicationPath = "/Application";

// Object kinds. A handle's kind is the first element of its path ("/Document/3" is a Document);
// the D-Bus interface of a kind is "Tralvex." followed by it.
inline constexpr std::string_view KindApplication = "Application";
inline constexpr std::string_view KindDocument = "Document";
inline constexpr std::string_view KindConfiguration = "Configuration";
inline constexpr std::string_view KindComponent = "Component";
inline constexpr std::string_view KindFeature = "Feature";
inline constexpr std::string_view KindSelection = "Selection";
inline constexpr std::string_view KindParameter = "Parameter";

// Document type codes returned by GetType and passed to OpenDoc.
enum DocumentType : std::int16_t { DocPart = 1, DocAssembly = 2, DocDrawing = 3 };

// One member: its object kind, its name, method or property, and D-Bus signatures of its
// arguments and its result ("" for none). Properties have no arguments; their result is the
// property's type, and a writable property takes one value of that type when set.
struct MemberInfo
{
    std::string_view kind;
    std::string_view name;
    bool isProperty;
    bool writable;
    std::string_view in;
    std::string_view out;
};

std::span<const MemberInfo> allMembers();
// The member of that kind and name, or nullptr.
const MemberInfo *findMember(std::string_view kind, std::string_view name);

// "Document" for "/Document/3", "Application" for "/Application", "" for the empty handle.
std::string_view kindOfPath(std::string_view path);

} // namespace host
