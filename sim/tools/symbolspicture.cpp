// Draws the three symbols side by side into an empty drawing of the stand-in host, in process,
// and writes the host's picture of it: docs/symbols.png.
//
//   velmora-symbols-picture OUT.png
#include "drawsymbol.h"
#include "render.h"
#include "simhost.h"
#include "simtransport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

class NoBusy : public velmora::BusyView
{
  public:
    void setBusy(bool) override {}
};

// Any box is a fault here: the drawing is open and a point is selected.
class FailingBoxes : public velmora::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, velmora::MessageStyle) override
    {
        std::fprintf(stderr, "velmora-symbols-picture: %s\n", qPrintable(text));
        failed = true;
    }
    bool failed = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-symbols-picture OUT.png\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString sheet = dir.filePath(QStringLiteral("Symbols.TRXDRW"));
    QFile f(sheet);
    if (!f.open(QIODevice::WriteOnly) || f.write(R"({"type": "drawing", "entities": []})") < 0)
        return 1;
    f.close();

    sim::SimHost host(dir.filePath(QStringLiteral("drive")));
    if (const QString why = host.open(sheet); !why.isEmpty()) {
        std::fprintf(stderr, "velmora-symbols-picture: %s\n", qPrintable(why));
        return 1;
    }
    auto transport = std::make_shared<sim::SimTransport>(host);
    velmora::HeldObjects held;
    NoBusy busy;
    FailingBoxes boxes;
    const velmora::SymbolKind kinds[] = {velmora::SymbolKind::CircleSymbol,
                                         velmora::SymbolKind::BarSymbol,
                                         velmora::SymbolKind::GradeSymbol};
    for (int i = 0; i < 3; ++i) {
        host.selectPoint(0.012 * i, 0, 0);
        velmora::DrawSymbol(kinds[i], QStringLiteral("8"), held, transport, busy, boxes);
    }
    if (boxes.failed || !host.messages().isEmpty())
        return 1;
    QString why;
    const sim::Document *doc = host.documentToShow(QString(), &why);
    if (doc)
        why = sim::renderToFile(*doc, QString::fromLocal8Bit(argv[1]));
    if (!why.isEmpty()) {
        std::fprintf(stderr, "velmora-symbols-picture: %s\n", qPrintable(why));
        return 1;
    }
    return 0;
}
