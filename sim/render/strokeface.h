// The stroke face pictures draw their texts with: capitals, digits and a few signs as polylines.
#pragma once

#include <QChar>
#include <QLineF>
#include <QList>

namespace sim {

// The face's grid: a glyph is GlyphWidth wide and GlyphHeight high (the capital height); each
// character advances GlyphAdvance.
inline constexpr double GlyphWidth = 4;
inline constexpr double GlyphHeight = 6;
inline constexpr double GlyphAdvance = 5;

// The strokes of a character on the grid, y up from the baseline. Small letters are drawn as
// capitals; a character the face does not have is drawn as a box; a blank has no strokes.
QList<QLineF> glyphStrokes(QChar c);

} // namespace sim
