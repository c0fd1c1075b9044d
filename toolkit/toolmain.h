// The start-up every tool shares: the application's identity, the connection to the host and
// the window shown. Nothing reaches the host until the user starts a command.
#pragma once

#include "transport.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace toolkit {

struct ToolIdentity
{
    QString name;      // the program's name: "BOM"
    QString desktopId; // its desktop entry without ".desktop": "tralvex-bom"
    QString icon;      // its icon in the program's resources: ":/bom/tralvex-bom.png"
};

using WindowFactory =
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<host::Transport> transport)>;

// Runs the tool: a QApplication, its window made by the factory over the D-Bus transport, the
// event loop. Returns the program's exit code.
int runTool(int argc, char *argv[], const ToolIdentity &identity, const WindowFactory &window);

} // namespace toolkit
