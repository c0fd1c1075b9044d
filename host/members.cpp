// The member table of the host's automation interface.
#include "members.h"

#include <array>

namespace host {

namespace {
constexpr std::array Members{
    // Application
    MemberInfo{KindApplication, "ActiveDoc", true, false, "", "o"},
    MemberInfo{KindApplication, "SendMsgToUser", false, false, "s", ""},
    MemberInfo{KindApplication, "OpenDoc", false, false, "sn", "o"},
    MemberInfo{KindApplication, "ActivateDoc", false, false, "s", "o"},
    MemberInfo{KindApplication, "CloseDoc", false, false, "s", ""},
    MemberInfo{KindApplication, "ExitApp", false, false, "", ""},
    // Document
    MemberInfo{KindDocument, "GetTitle", false, false, "", "s"},
    MemberInfo{KindDocument, "GetType", false, false, "", "i"},
    MemberInfo{KindDocument, "GetActiveConfiguration", false, false, "", "o"},
    MemberInfo{KindDocument, "SelectionManager", true, false, "", "o"},
    MemberInfo{KindDocument, "SetAddToDB", false, false, "b", ""},
    MemberInfo{KindDocument, "CreateLineVB", false, false, "dddddd", "b"},
    MemberInfo{KindDocument, "CreateCircleVB", false, false, "dddd", "b"},
    MemberInfo{KindDocument, "CreateText", false, false, "sddddd", "b"},
    MemberInfo{KindDocument, "FirstFeature", false, false, "", "o"},
    MemberInfo{KindDocument, "SelectByID", false, false, "ssddd", "b"},
    MemberInfo{KindDocument, "EditSuppress", false, false, "", "b"},
    MemberInfo{KindDocument, "EditUnSuppress", false, false, "", "b"},
    MemberInfo{KindDocument, "EditUnsuppressDependent", false, false, "", "b"},
    MemberInfo{KindDocument, "EditRebuild", false, false, "", "b"},
    MemberInfo{KindDocument, "Parameter", false, false, "s", "o"},
    MemberInfo{KindDocument, "Save", false, false, "", "b"},
    // Configuration
    MemberInfo{KindConfiguration, "GetRootComponent", false, false, "", "o"},
    // Component
    MemberInfo{KindComponent, "Name", false, false, "", "s"},
    MemberInfo{KindComponent, "GetChildren", false, false, "", "ao"},
    // Feature
    MemberInfo{KindFeature, "Name", false, false, "", "s"},
    MemberInfo{KindFeature, "GetNextFeature", false, false, "", "o"},
    // Selection
    MemberInfo{KindSelection, "GetSelectionPointInSketchSpace", false, false, "i", "ad"},
    MemberInfo{KindSelection, "GetSelectedObjectCount", false, false, "", "i"},
    // Parameter
    MemberInfo{KindParameter, "SystemValue", true, true, "", "d"},
};
} // namespace

std::span<const MemberInfo> allMembers()
{
    return Members;
}

const MemberInfo *findMember(std::string_view kind, std::string_view name)
{
    for (const MemberInfo &m : Members)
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
