/*
 * Shows a cached picture of the document under a scale and a centre, the two values that the fit,
 * the wheel and the drag change and that every mapping between sketch and widget reads. A new
 * document or a changed sketch rebuilds the picture; painting only reads it. A flag records
 * whether the view still follows its content: a fit sets it, a wheel zoom or a pan clears it, and
 * it decides whether a change or a resize fits again. A click only emits a signal, leaving the
 * selection to the receiver.
 */
#include "sketchview.h"

#include "document.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace sim {

namespace {
// These limits keep the scale positive and finite, which toSketch needs because it divides by it.
constexpr double MinScale = 1e-6;
constexpr double MaxScale = 1e9;
} // namespace

SketchView::SketchView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sketchView"));
    setMinimumSize(200, 150);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setCursor(Qt::CrossCursor);
}

// The picture is held here, but painting also reads the title and selection through the pointer,
// so a new pointer or nullptr must be set before the old document goes away.
void SketchView::setDocument(const Document *doc)
{
    m_doc = doc;
    m_picture = doc ? pictureOf(*doc) : Picture();
    zoomToFit();
}

void SketchView::sketchChanged()
{
    m_picture = m_doc ? pictureOf(*m_doc) : Picture();
    if (m_followContent)
        zoomToFit();
    else
        update();
}

void SketchView::zoomToFit()
{
    m_followContent = true;
    const QRectF bounds = m_picture.bounds();
    // Both sides must be zero to end up here; a level line has a width and is fitted by it.
    if (bounds.width() <= 0 && bounds.height() <= 0) {
        m_centre = bounds.center(); // nothing, or a single point
        m_scale = 1000;
    } else {
        m_centre = bounds.center();
        // As the pictures of files leave it.
        const double w = std::max(1.0, width() - 2 * DefaultMargin);
        const double h = std::max(1.0, height() - 2 * DefaultMargin);
        // A drawing of no width or height (one line, one point) fits along the other side.
        const double sx = bounds.width() > 0 ? w / bounds.width() : HUGE_VAL;
        const double sy = bounds.height() > 0 ? h / bounds.height() : HUGE_VAL;
        // The smaller scale fits both sides: 800 by 400 pixels for a 2 by 0.5 drawing gives 400
        // and 800, so 400 is taken.
        const double s = std::min(sx, sy);
        m_scale = std::isfinite(s) ? std::clamp(s, MinScale, MaxScale) : 1000;
    }
    update();
}

// With a 400 by 300 widget, scale 1000 and centre (0.1, 0.05), the offsets are 100 and 200, and
// the centre lands on (200, 150).
QTransform SketchView::sketchToView() const
{
    // x to the right, y upwards, the centre in the middle of the widget.
    return QTransform(m_scale, 0, 0, -m_scale, width() / 2.0 - m_scale * m_centre.x(),
                      height() / 2.0 + m_scale * m_centre.y());
}

// The exact inverse of sketchToView, so a change to one must be made in the other. In the same 400
// by 300 widget, pixel (300, 100) gives (0.2, 0.1).
QPointF SketchView::toSketch(const QPointF &viewPoint) const
{
    return QPointF(m_centre.x() + (viewPoint.x() - width() / 2.0) / m_scale,
                   m_centre.y() - (viewPoint.y() - height() / 2.0) / m_scale);
}

QPointF SketchView::toView(const QPointF &sketchPoint) const
{
    return sketchToView().map(sketchPoint);
}

void SketchView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_picture.isEmpty()) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter,
                         m_doc ? tr("%1 has no sketch entities.").arg(m_doc->title)
                               : tr("No document is open."));
    } else {
        // The sketch's axes, faint, where they are in view.
        const QPointF origin = toView(QPointF(0, 0));
        painter.setPen(QColor(0xd8, 0xd8, 0xd8));
        painter.drawLine(QPointF(0, origin.y()), QPointF(width(), origin.y()));
        painter.drawLine(QPointF(origin.x(), 0), QPointF(origin.x(), height()));
    }
    if (!m_doc)
        return;
    QPen pen(Qt::black, 1.5);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing);
    paintStrokes(painter, m_picture, sketchToView());

    // The picked point: a red cross.
    if (m_doc->selectionCount > 0 && m_doc->selectedFeature < 0) {
        const QPointF p = toView(QPointF(m_doc->selectionPoint[0], m_doc->selectionPoint[1]));
        QPen cross(QColor(0xd0, 0x10, 0x10));
        cross.setWidth(2);
        painter.setPen(cross);
        painter.drawLine(p + QPointF(-7, -7), p + QPointF(7, 7));
        painter.drawLine(p + QPointF(-7, 7), p + QPointF(7, -7));
    }
}

void SketchView::resizeEvent(QResizeEvent *)
{
    if (m_followContent)
        zoomToFit();
}

void SketchView::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 units for a usual wheel notch, so 240 is two steps and scales by 1.25
    // squared, 1.5625.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    // The sketch point under the pointer stays under it.
    const QPointF at = event->position();
    const QPointF fixed = toSketch(at);
    m_scale = std::clamp(m_scale * std::pow(1.25, steps), MinScale, MaxScale);
    // Solves toSketch for the centre using the scale after clamping; at a limit the scale stays as
    // it was and so does the centre.
    m_centre = QPointF(fixed.x() - (at.x() - width() / 2.0) / m_scale,
                       fixed.y() + (at.y() - height() / 2.0) / m_scale);
    m_followContent = false;
    update();
    event->accept();
}

void SketchView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton)
        return;
    m_pressed = true;
    // The middle button pans from the first movement; the left one has to pass the drag distance
    // first, so a slightly shaky click still picks.
    m_dragging = event->button() == Qt::MiddleButton;
    m_pressAt = m_lastMove = event->position();
}

void SketchView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const QPointF at = event->position();
    if (!m_dragging && (at - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    if (!m_dragging)
        m_lastMove = m_pressAt;
    m_dragging = true;
    // The first step past the threshold is measured from the press, so the distance spent under it
    // is not lost and the grabbed point stays under the pointer.
    const QPointF moved = at - m_lastMove;
    m_lastMove = at;
    m_centre -= QPointF(moved.x() / m_scale, -moved.y() / m_scale);
    m_followContent = false;
    update();
}

void SketchView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        return;
    }
    if (event->button() == Qt::LeftButton)
        emit pointPicked(toSketch(event->position()));
}

} // namespace sim
