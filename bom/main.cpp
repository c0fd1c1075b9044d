// The BOM program: shows its window; nothing reaches the host until the first Scan Now.
#include "bomform.h"

#include <QApplication>

#include "dbustransport.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BOM"));
    QApplication::setDesktopFileName(QStringLiteral("tralvex-bom"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/bom/tralvex-bom.png")));

    bom::BOMForm form(host::connectToHost());
    form.show();
    return app.exec();
}
