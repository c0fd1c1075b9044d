// The member table of the host's automation interface.
#include "members.h"

#include <array>

namespace host {

namespace {
constexpr std::array Members{
    // Application
    MemberSpec{KindApplication, "ActiveDoc", true, false, "", "o"},
    MemberSpec{KindApplication, "SendMsgToUser", false, false, "s", ""},
    MemberSpec{KindApplication, "OpenDoc", false, false, "sn", "o"},
    MemberSpec{KindApplication, "ActivateDoc", false, false, "s", "o"},
    MemberSpec{KindApplication, "CloseDoc", false, false, "s", ""},
    MemberSpec{KindApplication, "ExitApp", false, false, "", ""},
    // Document
    MemberSpec{KindDocument, "GetTitle", false, false, "", "s"},
    MemberSpec{KindDocument, "GetType", false, false, "", "i"},
    MemberSpec{KindDocument, "GetActiveConfiguration", false, false, "", "o"},
    MemberSpec{KindDocument, "SelectionManager", true, false, "", "o"},
    MemberSpec{KindDocument, "SetAddToDB", false, false, "b", ""},
    MemberSpec{KindDocument, "CreateLineVB", false, false, "dddddd", "b"},
    MemberSpec{KindDocument, "CreateCircleVB", false, false, "dddd", "b"},
    MemberSpec{KindDocument, "CreateText", false, false, "sddddd", "b"},
    MemberSpec{KindDocument, "FirstFeature", false, false, "", "o"},
    MemberSpec{KindDocument, "SelectByID", false, false, "ssddd", "b"},
    MemberSpec{KindDocument, "EditSuppress", false, false, "", "b"},
    MemberSpec{KindDocument, "EditUnSuppress", false, false, "", "b"},
    MemberSpec{KindDocument, "EditUnsuppressDependent", false, false, "", "b"},
    MemberSpec{KindDocument, "EditRebuild", false, false, "", "b"},
    MemberSpec{KindDocument, "Parameter", false, false, "s", "o"},
    MemberSpec{KindDocument, "Save", false, false, "", "b"},
    // Configuration
    MemberSpec{KindConfiguration, "GetRootComponent", false, false, "", "o"},
    // Component
    MemberSpec{KindComponent, "Name", false, false, "", "s"},
    MemberSpec{KindComponent, "GetChildren", false, false, "", "ao"},
    // Feature
    MemberSpec{KindFeature, "Name", false, false, "", "s"},
    MemberSpec{KindFeature, "GetNextFeature", false, false, "", "o"},
    // Selection
    MemberSpec{KindSelection, "GetSelectionPointInSketchSpace", false, false, "i", "ad"},
    MemberSpec{KindSelection, "GetSelectedObjectCount", false, false, "", "i"},
    // Parameter
    MemberSpec{KindParameter, "SystemValue", true, true, "", "d"},
};
} // namespace

std::span<const MemberSpec> allMembers()
{
    return Members;
}

const MemberSpec *findMember(std::string_view kind, std::string_view name)
{
    for (const MemberSpec &m : Members)
        if (m.kind == kind && m.name == name)
            return &m;
    return nullptr;
}

std::string_view kindOfPath(std::string_view path)
{
    if (path.size() < 2 || path[0] != '/')
        return {};
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

} // namespace host
