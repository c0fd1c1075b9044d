// Runs the Parametric tool's OK command without its window, over the session bus, and prints the
// box it ends with: for scripts/block-pictures.sh.
//
//   parametric-block-update X Y Z
#include "hostconnection.h"
#include "updatecommand.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

class PrintedBoxes : public toolkit::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, toolkit::MessageStyle style) override
    {
        std::printf("%s\n", qPrintable(text));
        completed = style == toolkit::MessageStyle::Ok;
    }
    bool completed = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: parametric-block-update X Y Z\n");
        return 2;
    }
    PrintedBoxes boxes;
    parametric::UpdateCommand({args.at(1), args.at(2), args.at(3)}, QLocale::c(),
                              host::connectToHost(), boxes);
    return boxes.completed ? 0 : 1;
}
