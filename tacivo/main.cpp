// The Tacivo program: shows its window; nothing reaches the host until a button is pressed.
#include "tacivoform.h"
#include "toolmain.h"

int main(int argc, char *argv[])
{
    return toolkit::runTool(
        argc, argv,
        {QStringLiteral("Tacivo"), QStringLiteral("tralvex-tacivo"),
         QStringLiteral(":/tacivo/tralvex-tacivo.png")},
        [](std::shared_ptr<host::Transport> transport) -> std::unique_ptr<QWidget> {
            return std::make_unique<tacivo::TacivoForm>(std::move(transport));
        });
}
