// The member table of the host's automation interface.
#include "members.h"

#include <array>

namespace host {

namespace {

using K = ObjectKind;
using M = Member;

// Holds the constant tables that describe the host's interface, and the lookups over them.
// KindNames and Members are indexed directly by their enumerations, so their rows must keep the
// enumerators' order; searches by name, and for the kind a member yields, scan instead. A new
// member needs an enumerator, a higher MemberCount and a row at the same position, plus a row in
// Yields if it returns objects. The static_asserts stop the build when the member rows or the
// yield rows fall out of step.
constexpr std::array<std::string_view, ObjectKindCount> KindNames{
    "Application", "Document", "Configuration", "Component", "Feature", "Selection", "Parameter",
};

// In the order of Member; the static_assert below keeps the two in step.
constexpr std::array<MemberInfo, MemberCount> Members{{
    {M::ApplicationActiveDoc, K::Application, "ActiveDoc", true, false, "", "", "o"},
    {M::ApplicationSendMsgToUser, K::Application, "SendMsgToUser", false, false, "s", "text", ""},
    {M::ApplicationOpenDoc, K::Application, "OpenDoc", false, false, "sn", "path type", "o"},
    {M::ApplicationActivateDoc, K::Application, "ActivateDoc", false, false, "s", "name", "o"},
    {M::ApplicationCloseDoc, K::Application, "CloseDoc", false, false, "s", "name", ""},
    {M::ApplicationExitApp, K::Application, "ExitApp", false, false, "", "", ""},
    {M::DocumentGetTitle, K::Document, "GetTitle", false, false, "", "", "s"},
    {M::DocumentGetType, K::Document, "GetType", false, false, "", "", "i"},
    {M::DocumentGetActiveConfiguration, K::Document, "GetActiveConfiguration", false, false, "", "",
     "o"},
    {M::DocumentSelectionManager, K::Document, "SelectionManager", true, false, "", "", "o"},
    {M::DocumentSetAddToDB, K::Document, "SetAddToDB", false, false, "b", "on", ""},
    {M::DocumentCreateLineVB, K::Document, "CreateLineVB", false, false, "dddddd",
     "x1 y1 z1 x2 y2 z2", "b"},
    {M::DocumentCreateCircleVB, K::Document, "CreateCircleVB", false, false, "dddd",
     "xc yc zc radius", "b"},
    {M::DocumentCreateText, K::Document, "CreateText", false, false, "sddddd",
     "text x y z height angle", "b"},
    {M::DocumentFirstFeature, K::Document, "FirstFeature", false, false, "", "", "o"},
    {M::DocumentSelectByID, K::Document, "SelectByID", false, false, "ssddd", "name type x y z",
     "b"},
    {M::DocumentEditSuppress, K::Document, "EditSuppress", false, false, "", "", "b"},
    {M::DocumentEditUnSuppress, K::Document, "EditUnSuppress", false, false, "", "", "b"},
    {M::DocumentEditUnsuppressDependent, K::Document, "EditUnsuppressDependent", false, false, "",
     "", "b"},
    {M::DocumentEditRebuild, K::Document, "EditRebuild", false, false, "", "", "b"},
    {M::DocumentParameter, K::Document, "Parameter", false, false, "s", "name", "o"},
    {M::DocumentSave, K::Document, "Save", false, false, "", "", "b"},
    {M::ConfigurationGetRootComponent, K::Configuration, "GetRootComponent", false, false, "", "",
     "o"},
    {M::ComponentName, K::Component, "Name", false, false, "", "", "s"},
    {M::ComponentGetChildren, K::Component, "GetChildren", false, false, "", "", "ao"},
    {M::FeatureName, K::Feature, "Name", false, false, "", "", "s"},
    {M::FeatureGetNextFeature, K::Feature, "GetNextFeature", false, false, "", "", "o"},
    {M::SelectionGetSelectionPointInSketchSpace, K::Selection, "GetSelectionPointInSketchSpace",
     false, false, "i", "index", "ad"},
    {M::SelectionGetSelectedObjectCount, K::Selection, "GetSelectedObjectCount", false, false, "",
     "", "i"},
    {M::ParameterSystemValue, K::Parameter, "SystemValue", true, true, "", "", "d"},
}};

// Also catches a missing row: the array keeps its 30 places, the last one is then zero-filled, and
// its id of 0 (ApplicationActiveDoc) does not equal index 29.
constexpr bool inOrder()
{
    for (std::size_t i = 0; i < Members.size(); ++i)
        if (std::size_t(Members[i].id) != i)
            return false;
    return true;
}
static_assert(inOrder(), "the member table must list the members in the order of Member");

// What each object-yielding member yields; the static_assert below keeps it in step with the
// result signatures of the table.
struct Yield
{
    Member id;
    ObjectKind kind;
};
// The size must equal the number of rows. A spare place would be zero-filled and count as a second
// row for ApplicationActiveDoc, which fails the check below.
constexpr std::array<Yield, 10> Yields{{
    {M::ApplicationActiveDoc, K::Document},
    {M::ApplicationOpenDoc, K::Document},
    {M::ApplicationActivateDoc, K::Document},
    {M::DocumentGetActiveConfiguration, K::Configuration},
    {M::DocumentSelectionManager, K::Selection},
    {M::DocumentFirstFeature, K::Feature},
    {M::DocumentParameter, K::Parameter},
    {M::ConfigurationGetRootComponent, K::Component},
    {M::ComponentGetChildren, K::Component},
    {M::FeatureGetNextFeature, K::Feature},
}};

// "o" is the D-Bus type for one object path and "ao" for an array of them. The whole signature is
// compared, so a result that combined an object with other values would not count.
constexpr bool yieldsObjects(const MemberInfo &m)
{
    return m.out == "o" || m.out == "ao";
}

// Counts rows instead of stopping at the first, so a duplicate fails as surely as a gap:
// GetNextFeature with "o" must be listed once, Save with "b" not at all. Only ids are compared;
// the kind in a row has to be right by hand.
constexpr bool everyYieldListed()
{
    for (const MemberInfo &m : Members) {
        int listed = 0;
        for (const Yield &y : Yields)
            listed += y.id == m.id ? 1 : 0;
        if (listed != (yieldsObjects(m) ? 1 : 0))
            return false;
    }
    return true;
}
static_assert(everyYieldListed(),
              "every member that yields objects, and no other, must say what kind it yields");

} // namespace

// The kind is not range-checked, so it must be one of the enumerators. The view refers to a string
// literal and stays valid for the whole run.
std::string_view kindName(ObjectKind kind)
{
    return KindNames[std::size_t(kind)];
}

// The match is exact, case included: "Document" is found at index 1 and gives
// ObjectKind::Document, while "document" gives nullopt.
std::optional<ObjectKind> kindFromName(std::string_view name)
{
    for (std::size_t i = 0; i < KindNames.size(); ++i)
        if (KindNames[i] == name)
            return ObjectKind(i);
    return std::nullopt;
}

// The first match is the only one, because the check on Yields rules out duplicates. For
// GetChildren the kind is that of each element, not of the array.
std::optional<ObjectKind> resultKind(Member id)
{
    for (const Yield &y : Yields)
        if (y.id == id)
            return y.kind;
    return std::nullopt;
}

std::span<const MemberInfo> allMembers()
{
    return Members;
}

// The index picks the right row only because inOrder() holds: ComponentName is 23, and so is its
// row. The reference points into the constant table, so callers may keep it.
const MemberInfo &memberInfo(Member id)
{
    return Members[std::size_t(id)];
}

// The kind is needed as well as the name, since "Name" exists on both Component and Feature.
const MemberInfo *findMember(ObjectKind kind, std::string_view name)
{
    for (const MemberInfo &m : Members)
        if (m.kind == kind && m.name == name)
            return &m;
    return nullptr;
}

} // namespace host
