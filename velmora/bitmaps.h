// The palette's three pictures: black line art on white, from the XPM sources in resources/.
#pragma once

#include "drawsymbol.h"

#include <QImage>

namespace velmora {

// 36 x 40 for the circle symbol, 35 x 40 for the bar symbol, 38 x 43 for the grade symbol.
QImage symbolBitmap(SymbolKind kind);

} // namespace velmora
