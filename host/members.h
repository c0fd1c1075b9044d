// The host's automation members: the one table that the typed wrappers, the recording fake host,
// the D-Bus client and the stand-in host are all derived from. A member's name, its argument names
// and its signatures are spelled here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace host {

// The class name the tools create their application object from; on the bus, the host's name.
inline constexpr std::string_view ApplicationClass = "Tralvex.Application";
inline constexpr std::string_view ApplicationPath = "/Application";

// Object kinds. A handle's kind is that of the member that yielded it (its path says nothing the
// client reads); the D-Bus interface of a kind is "Tralvex." followed by its name.
enum class ObjectKind : std::uint8_t {
    Application,
    Document,
    Configuration,
    Component,
    Feature,
    Selection,
    Parameter,
};
inline constexpr std::size_t ObjectKindCount = 7;

// "Document" for ObjectKind::Document.
std::string_view kindName(ObjectKind kind);
std::optional<ObjectKind> kindFromName(std::string_view name);

// Document type codes returned by GetType and passed to OpenDoc.
enum DocumentType : std::int16_t { DocPart = 1, DocAssembly = 2, DocDrawing = 3 };

// Every member of the automation interface, named <kind><member>.
enum class Member : std::uint8_t {
    ApplicationActiveDoc,
    ApplicationSendMsgToUser,
    ApplicationOpenDoc,
    ApplicationActivateDoc,
    ApplicationCloseDoc,
    ApplicationExitApp,
    DocumentGetTitle,
    DocumentGetType,
    DocumentGetActiveConfiguration,
    DocumentSelectionManager,
    DocumentSetAddToDB,
    DocumentCreateLineVB,
    DocumentCreateCircleVB,
    DocumentCreateText,
    DocumentFirstFeature,
    DocumentSelectByID,
    DocumentEditSuppress,
    DocumentEditUnSuppress,
    DocumentEditUnsuppressDependent,
    DocumentEditRebuild,
    DocumentParameter,
    DocumentSave,
    ConfigurationGetRootComponent,
    ComponentName,
    ComponentGetChildren,
    FeatureName,
    FeatureGetNextFeature,
    SelectionGetSelectionPointInSketchSpace,
    SelectionGetSelectedObjectCount,
    ParameterSystemValue,
};
inline constexpr std::size_t MemberCount = 30;

// One member: its object kind, its name, method or property, and the D-Bus signatures of its
// arguments and its result ("" for none). Properties take no arguments; their result is the
// property's type, and a writable property takes one value of that type when set.
struct MemberInfo
{
    Member id;
    ObjectKind kind;
    std::string_view name;
    bool isProperty;
    bool writable;
    std::string_view in;       // argument signature, one single complete type per argument
    std::string_view argNames; // the arguments' names, blank-separated, in order
    std::string_view out;      // result signature
};

std::span<const MemberInfo> allMembers();
const MemberInfo &memberInfo(Member id);
// The member of that kind and name, or nullptr.
const MemberInfo *findMember(ObjectKind kind, std::string_view name);
// The kind of the objects a member yields ("o" or "ao"), nullopt for a member that yields none.
std::optional<ObjectKind> resultKind(Member id);

} // namespace host
