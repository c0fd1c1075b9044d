// The BOM program: shows its window; nothing reaches the host until the first Scan Now.
#include "bomform.h"

#include <QApplication>

#if defined(BOM_HAVE_HOST_DBUS)
#include "dbustransport.h"
#endif

namespace {

#if !defined(BOM_HAVE_HOST_DBUS)
// Stands in for the host connection in a build without the D-Bus transport: every scan is told
// that no host can be reached.
class NoHost : public host::Transport
{
  public:
    host::HostResult<host::Handle> createObject(const QString &className) override
    {
        return host::HostError::make(host::HostErrorCode::NotRunning,
                                     host::Call{host::Handle(), className, {}},
                                     QStringLiteral("built without the D-Bus transport"));
    }
    host::HostResult<host::Value> invoke(const host::Call &call) override
    {
        return host::HostError::make(host::HostErrorCode::NotRunning, call,
                                     QStringLiteral("built without the D-Bus transport"));
    }
};
#endif

std::shared_ptr<host::Transport> hostTransport()
{
#if defined(BOM_HAVE_HOST_DBUS)
    return host::connectToHost();
#else
    return std::make_shared<NoHost>();
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BOM"));
    QApplication::setDesktopFileName(QStringLiteral("tralvex-bom"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/bom/tralvex-bom.png")));

    bom::BOMForm form(hostTransport());
    form.show();
    return app.exec();
}
