// The pictures, compiled in from their XPM sources.
#include "bitmaps.h"

namespace velmora {

namespace {
#include "resources/picture1.xpm"
#include "resources/picture2.xpm"
#include "resources/picture3.xpm"
} // namespace

QImage symbolBitmap(SymbolKind kind)
{
    switch (kind) {
    case SymbolKind::CircleSymbol:
        return QImage(picture1_xpm);
    case SymbolKind::BarSymbol:
        return QImage(picture2_xpm);
    case SymbolKind::GradeSymbol:
        break;
    }
    return QImage(picture3_xpm);
}

} // namespace velmora
