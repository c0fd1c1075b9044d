// The stand-in host's control interface ("/Control", "Tralvex.Control"): the one table that the
// server, tralvex-sim-ctl and the tests' bus helper are built from. Plain C++, no Qt, so the
// command-line client stays small.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace sim::control {

inline constexpr const char *Service = "Tralvex.Application";
inline constexpr const char *Path = "/Control";
inline constexpr const char *Interface = "Tralvex.Control";

enum class Control : unsigned char {
    Open,
    Activate,
    SelectPoint,
    ClearSelection,
    ListDocuments,
    ListFeatures,
    ListEntities,
    Journal,
    Messages,
    Save,
    Render,
    Quit,
    DirectAddress,
    JournalPage,
    MessagesPage,
    Recovered,
    Discard,
};
inline constexpr std::size_t ControlCount = 17;

// How the client reads an answer: nothing; a text that is empty on success and otherwise the
// error sentence; a yes/no where no is a failure; lines to print; a text to print; pages of
// lines, asked for by (offset t, count u) and answered (total t, lines as), read until total.
enum class Answer : unsigned char { None, ErrorText, Success, Lines, Text, Pages };

// The error a member answers when its reply would not fit the bus (the daemon's 32 MiB a
// message, D-Bus's 128 MiB a message and 64 MiB an array on a direct connection).
inline constexpr const char *TooLargeError = "Tralvex.Error.TooLarge";
// Lines a client asks for in one page; the host sends fewer when they would not fit.
inline constexpr unsigned PageLines = 8192;

struct ControlInfo
{
    Control id;
    const char *name;     // the D-Bus method
    const char *in;       // argument signature: "s", "ddd", ...
    const char *inNames;  // blank-separated
    const char *out;      // result signature
    const char *outNames; // blank-separated
    Answer answer;
    // The tralvex-sim-ctl command, nullptr for members it does not offer.
    const char *command;
    const char *usage;   // the command's arguments for --help, "[TITLE]" marks an optional one
    const char *help;    // one line for --help
    int minArgs;         // of the command; a missing optional argument is sent as "" or 0
    bool autoStart;      // whether the command may start a host that is not running
    const char *failure; // for Answer::Success: what a "no" means, before the argument
};

// In the order of Control.
inline constexpr std::array<ControlInfo, ControlCount> Controls{{
    {Control::Open, "Open", "s", "path", "s", "error", Answer::ErrorText, "open", "FILE",
     "open a document (C:\\tralvex\\... or a file path), make it active; may start the host", 1,
     true, nullptr},
    {Control::Activate, "Activate", "s", "title", "b", "activated", Answer::Success, "activate",
     "TITLE", "make the open document of that title (file name) active", 1, false,
     "no open document is titled "},
    {Control::SelectPoint, "SelectPoint", "ddd", "x y z", "", "", Answer::None, "select", "X Y [Z]",
     "select that point in the active document's sketch (Z is 0 by default)", 2, false, nullptr},
    {Control::ClearSelection, "ClearSelection", "", "", "", "", Answer::None, "clear", "",
     "clear the active document's selection", 0, false, nullptr},
    {Control::ListDocuments, "ListDocuments", "", "", "as", "documents", Answer::Lines, "docs", "",
     "list the open documents (\"*\" marks the active one)", 0, false, nullptr},
    {Control::ListFeatures, "ListFeatures", "s", "title", "as", "features", Answer::Lines,
     "features", "[TITLE]", "list the features of a document (the active one by default)", 0, false,
     nullptr},
    {Control::ListEntities, "ListEntities", "s", "title", "as", "entities", Answer::Lines,
     "entities", "[TITLE]", "list the sketch entities of a document (the active one by default)", 0,
     false, nullptr},
    // Whole, when it fits the bus (TooLargeError otherwise); the commands read pages.
    {Control::Journal, "Journal", "", "", "as", "calls", Answer::Lines, nullptr, "", "", 0, false,
     nullptr},
    {Control::Messages, "Messages", "", "", "as", "messages", Answer::Lines, nullptr, "", "", 0,
     false, nullptr},
    {Control::Save, "Save", "s", "title", "s", "error", Answer::ErrorText, "save", "[TITLE]",
     "save a document to its file (the active one by default)", 0, false, nullptr},
    {Control::Render, "Render", "ss", "title file", "s", "error", Answer::ErrorText, "render",
     "DOC FILE", "draw the sketch of document DOC (\"\" for the active one) to FILE, .png or .svg",
     2, false, nullptr},
    {Control::Quit, "Quit", "", "", "", "", Answer::None, "quit", "", "end the host", 0, false,
     nullptr},
    {Control::DirectAddress, "DirectAddress", "", "", "s", "address", Answer::Text, nullptr, "", "",
     0, false, nullptr},
    {Control::JournalPage, "JournalPage", "tu", "offset count", "tas", "total calls", Answer::Pages,
     "journal", "", "list every automation call the host received, in order", 0, false, nullptr},
    {Control::MessagesPage, "MessagesPage", "tu", "offset count", "tas", "total messages",
     Answer::Pages, "messages", "", "list the texts the host showed to the user", 0, false,
     nullptr},
    {Control::Recovered, "Recovered", "", "", "as", "documents", Answer::Lines, "recovered", "",
     "list the documents reopened with the unsaved changes of the host's last session", 0, true,
     nullptr},
    {Control::Discard, "Discard", "s", "title", "s", "error", Answer::ErrorText, "discard", "TITLE",
     "drop a recovered document's unsaved changes: it is read again from its file", 1, true,
     nullptr},
}};

constexpr bool controlsInOrder()
{
    for (std::size_t i = 0; i < Controls.size(); ++i)
        if (std::size_t(Controls[i].id) != i)
            return false;
    return true;
}
static_assert(controlsInOrder(), "the control table must list the members in the order of Control");

constexpr const ControlInfo &info(Control id)
{
    return Controls[std::size_t(id)];
}

// The member of that D-Bus name, or nullptr.
constexpr const ControlInfo *findControl(std::string_view name)
{
    for (const ControlInfo &c : Controls)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The member behind a tralvex-sim-ctl command, or nullptr.
constexpr const ControlInfo *findCommand(std::string_view command)
{
    for (const ControlInfo &c : Controls)
        if (c.command && command == c.command)
            return &c;
    return nullptr;
}

// The most arguments a command takes: one per argument of its signature; none for pages, whose
// arguments the client fills in itself.
constexpr int maxArgs(const ControlInfo &c)
{
    return c.answer == Answer::Pages ? 0 : int(std::string_view(c.in).size());
}

} // namespace sim::control
