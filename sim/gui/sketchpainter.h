// Draws a document's sketch as the host shows it: lines, circles and notes in sketch space, and
// for the block part its box from its three dimensions.
#pragma once

#include <QRectF>
#include <QTransform>

#include <optional>

class QPainter;

namespace sim {

struct Document;

// The block's three dimensions, when the document has all of them (XValue@Sketch1 wide,
// YValue@Sketch1 high, ZValue@Base-Extrude deep).
struct BlockSize
{
    double x = 0, y = 0, z = 0;
};
std::optional<BlockSize> blockSize(const Document &doc);

// What the drawing covers in sketch space (y upwards); an empty rectangle for an empty sketch.
QRectF sketchBounds(const Document &doc);

// Paints the sketch; toView maps sketch space to the device (and flips y).
void paintSketch(QPainter &painter, const Document &doc, const QTransform &toView);

} // namespace sim
