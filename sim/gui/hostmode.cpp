#include "hostmode.h"

#include <cstring>

namespace sim {

DisplayEnvironment DisplayEnvironment::current()
{
    return {qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), qgetenv("QT_QPA_PLATFORM")};
}

bool wantsWindow(int argc, const char *const *argv, const DisplayEnvironment &env)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "-headless") == 0)
            return false;
    }
    // Qt picks X11 or Wayland by these; a platform named outright (offscreen, vnc, ...) is the
    // user's choice of where windows go.
    return !env.platform.isEmpty() || !env.display.isEmpty() || !env.waylandDisplay.isEmpty();
}

} // namespace sim
