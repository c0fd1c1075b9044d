// The BOM program: shows its window; nothing reaches the host until the first Scan Now.
#include "bomform.h"
#include "toolmain.h"

int main(int argc, char *argv[])
{
    return toolkit::runTool(
        argc, argv,
        {QStringLiteral("BOM"), QStringLiteral("tralvex-bom"),
         QStringLiteral(":/bom/tralvex-bom.png")},
        [](std::shared_ptr<host::Transport> transport) -> std::unique_ptr<QWidget> {
            return std::make_unique<bom::BOMForm>(std::move(transport));
        });
}
