// The start-up every tool shares.
#include "toolmain.h"

#include "hostconnection.h"

#include <QApplication>
#include <QIcon>

namespace toolkit {

int runTool(int argc, char *argv[], const ToolIdentity &identity, const WindowFactory &window)
{
    // Comes first: icons and widgets need a QApplication.
    QApplication app(argc, argv);
    QApplication::setApplicationName(identity.name);
    QApplication::setDesktopFileName(identity.desktopId);
    QApplication::setWindowIcon(QIcon(identity.icon));

    // Declared after app, so the window is destroyed while the QApplication still exists.
    std::unique_ptr<QWidget> w = window(host::connectToHost());
    w->show();
    return app.exec();
}

} // namespace toolkit
