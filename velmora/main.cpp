// The Velmora program: shows the palette; nothing reaches the host until the first click.
#include "roughnesssymbol.h"
#include "toolmain.h"

int main(int argc, char *argv[])
{
    return toolkit::runTool(
        argc, argv,
        {QStringLiteral("Velmora"), QStringLiteral("tralvex-velmora"),
         QStringLiteral(":/velmora/tralvex-velmora.png")},
        [](std::shared_ptr<host::Transport> transport) -> std::unique_ptr<QWidget> {
            return std::make_unique<velmora::RoughnessSymbol>(std::move(transport));
        });
}
