/*
 * Measures a document's sketch and draws it with a QPainter. Both jobs take the same two sources:
 * the block, whose three dimensions blockSize reads and boxCorners flattens to eight points, and
 * the entities, handled by kind. The measuring stays in sketch space with y upwards; the painting
 * maps points through the caller's transform and restores the painter's state at the end. Nothing
 * is kept between calls, so a caller can measure first, build a transform from the result and then
 * paint.
 */
#include "sketchpainter.h"

#include "document.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace sim {

namespace {

// The box's depth is drawn receding up and to the right, at half its length (a cabinet view).
constexpr double DepthScale = 0.5;
// The second factor is the sine and cosine of 45 degrees, so a depth of 0.2 shifts the back face
// by about 0.0707 both right and up, a slanted length of 0.1.
const QPointF DepthDirection(DepthScale * 0.7071067811865476, DepthScale * 0.7071067811865476);

// The corners of the block: front face from the origin, the back face shifted by the depth.
std::array<QPointF, 8> boxCorners(const BlockSize &b)
{
    const QPointF d = DepthDirection * b.z;
    const std::array<QPointF, 4> front{QPointF(0, 0), QPointF(b.x, 0), QPointF(b.x, b.y),
                                       QPointF(0, b.y)};
    return {front[0],     front[1],     front[2],     front[3],
            front[0] + d, front[1] + d, front[2] + d, front[3] + d};
}

// A note's box in sketch space before its rotation: about 0.6 of its height per character.
QRectF textBox(const Entity &e)
{
    // v[3] is the note's height; its position in v[0], v[1] is the corner with the smallest x and
    // y. "NOTE" at height 4 gives a box 9.6 wide and 4 high.
    const double h = e.v[3];
    return QRectF(e.v[0], e.v[1], 0.6 * h * double(e.text.size()), h);
}

bool finite(double v)
{
    return std::isfinite(v);
}

} // namespace

// A missing or non-finite dimension gives no block at all. Zero and negative values pass, so
// callers can get a flat or mirrored box.
std::optional<BlockSize> blockSize(const Document &doc)
{
    const auto value = [&](const char *name) -> std::optional<double> {
        const auto it = doc.parameterIndex.constFind(QLatin1String(name));
        if (it == doc.parameterIndex.constEnd())
            return std::nullopt;
        // The index maps a name to a position in parameters; nothing here checks that position, so
        // the two must be kept in step.
        const double v = doc.parameters[std::size_t(*it)].value;
        return finite(v) ? std::optional<double>(v) : std::nullopt;
    };
    const auto x = value("XValue@Sketch1"), y = value("YValue@Sketch1"),
               z = value("ZValue@Base-Extrude");
    if (!x || !y || !z)
        return std::nullopt;
    return BlockSize{*x, *y, *z};
}

QRectF sketchBounds(const Document &doc)
{
    double left = 0, right = 0, bottom = 0, top = 0;
    // Without this flag the zeros above would count as a point, and a sketch from (2, 3) to (4, 5)
    // would be measured from the origin.
    bool any = false;
    const auto add = [&](double x, double y) {
        // A NaN taken as the first point would stay, because std::min and std::max keep their
        // first argument when a comparison with NaN is false.
        if (!finite(x) || !finite(y))
            return;
        if (!any) {
            left = right = x;
            bottom = top = y;
            any = true;
            return;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    };
    for (const Entity &e : doc.entities) {
        switch (e.kind) {
        case Entity::Line:
            add(e.v[0], e.v[1]);
            add(e.v[3], e.v[4]);
            break;
        case Entity::Circle: {
            const double r = std::abs(e.v[3]);
            add(e.v[0] - r, e.v[1] - r);
            add(e.v[0] + r, e.v[1] + r);
            break;
        }
        case Entity::Text: {
            // QTransform applies the last call first: move the position to the origin, turn, move
            // back. A box 9.6 by 4 at (-20, 30) turned by 90 degrees covers x from -24 to -20 and
            // y from 30 to 39.6.
            QTransform turn;
            turn.translate(e.v[0], e.v[1]);
            turn.rotateRadians(e.v[4]);
            turn.translate(-e.v[0], -e.v[1]);
            const QRectF box = turn.mapRect(textBox(e));
            add(box.left(), box.top());
            add(box.right(), box.bottom());
            break;
        }
        }
    }
    if (const auto b = blockSize(doc))
        for (const QPointF &p : boxCorners(*b))
            add(p.x(), p.y());
    if (!any)
        return QRectF();
    // The smaller y goes in as the rectangle's top, which keeps its height positive although y
    // points upwards.
    return QRectF(QPointF(left, bottom), QPointF(right, top));
}

void paintSketch(QPainter &painter, const Document &doc, const QTransform &toView)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x1a, 0x1a, 0x1a));
    pen.setCosmetic(true);
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    if (const auto b = blockSize(doc)) {
        const auto c = boxCorners(*b);
        QPen boxPen(QColor(0x2a, 0x5d, 0x9f));
        boxPen.setCosmetic(true);
        boxPen.setWidthF(1.5);
        painter.setPen(boxPen);
        const auto edge = [&](int i, int j) {
            painter.drawLine(toView.map(c[std::size_t(i)]), toView.map(c[std::size_t(j)]));
        };
        // Corner i + 4 lies behind corner i, and the modulo closes each face: i = 3 draws 3-0, 7-4
        // and 3-7.
        for (int i = 0; i < 4; ++i) {
            edge(i, (i + 1) % 4);         // front face
            edge(4 + i, 4 + (i + 1) % 4); // back face
            edge(i, 4 + i);               // depth
        }
        painter.setPen(pen);
    }

    for (const Entity &e : doc.entities) {
        switch (e.kind) {
        case Entity::Line:
            painter.drawLine(toView.map(QPointF(e.v[0], e.v[1])),
                             toView.map(QPointF(e.v[3], e.v[4])));
            break;
        case Entity::Circle: {
            const double r = std::abs(e.v[3]);
            // The path is mapped rather than the painter, so the circle scales with the view.
            painter.drawPath(toView.map([&] {
                QPainterPath path;
                path.addEllipse(QPointF(e.v[0], e.v[1]), r, r);
                return path;
            }()));
            break;
        }
        case Entity::Text: {
            // The note stands on its position at its height, turned by its angle (radians,
            // counter-clockwise in sketch space).
            const double scale = std::sqrt(std::abs(toView.determinant()));
            const double pixels = e.v[3] * scale;
            // Skips notes too small to read, including those of zero or negative height, and
            // bounds the value before it is turned into an int. Leaving here, ahead of the inner
            // save, keeps save and restore paired.
            if (!finite(pixels) || pixels < 1 || pixels > 10000)
                break;
            QFont font = painter.font();
            font.setPixelSize(std::max(1, int(std::lround(pixels / 0.75))));
            painter.save();
            painter.setFont(font);
            painter.translate(toView.map(QPointF(e.v[0], e.v[1])));
            // The angle is negated because device y points down and QPainter turns clockwise for
            // positive degrees.
            painter.rotate(-e.v[4] * 180.0 / M_PI);
            painter.drawText(QPointF(0, 0), e.text);
            painter.restore();
            break;
        }
        }
    }
    painter.restore();
}

} // namespace sim
