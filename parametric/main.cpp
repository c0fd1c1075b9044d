// The Parametric program: shows its window; nothing reaches the host until the first OK.
#include "parametric.h"
#include "toolmain.h"

int main(int argc, char *argv[])
{
    return toolkit::runTool(
        argc, argv,
        {QStringLiteral("Parametric"), QStringLiteral("tralvex-parametric"),
         QStringLiteral(":/parametric/tralvex-parametric.png")},
        [](std::shared_ptr<host::Transport> transport) -> std::unique_ptr<QWidget> {
            return std::make_unique<parametric::Parametric>(std::move(transport));
        });
}
