// Whether tralvex-sim opens its window: not with --headless, and not without a display.
#pragma once

#include <QByteArray>

namespace sim {

// What tells whether windows can be shown.
struct DisplayEnvironment
{
    QByteArray display;        // $DISPLAY
    QByteArray waylandDisplay; // $WAYLAND_DISPLAY
    QByteArray platform;       // $QT_QPA_PLATFORM: a platform asked for by name counts as one
    static DisplayEnvironment current();
};

// From the program's arguments (before any "--") and its environment.
bool wantsWindow(int argc, const char *const *argv, const DisplayEnvironment &env);

} // namespace sim
