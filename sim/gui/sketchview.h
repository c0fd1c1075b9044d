// The 2-D view of the active document's sketch: zoom to fit, zoom with the wheel around the
// pointer, pan by dragging; a click (a press and release without a drag) picks a point.
#pragma once

#include "render.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

namespace sim {

struct Document;

class SketchView : public QWidget
{
    Q_OBJECT
  public:
    explicit SketchView(QWidget *parent = nullptr);

    // The document to show, nullptr for none. The document must stay alive while it is shown.
    void setDocument(const Document *doc);
    const Document *document() const { return m_doc; }
    // The sketch changed (entities, dimensions): redraw, and refit unless the user has zoomed or
    // panned since the last fit.
    void sketchChanged();
    // What the view draws: the document's picture, as files of it show it.
    const Picture &picture() const { return m_picture; }

    // Pixels per sketch unit, and the sketch point at the view's centre.
    double scale() const { return m_scale; }
    QPointF centre() const { return m_centre; }
    QPointF toSketch(const QPointF &viewPoint) const;
    QPointF toView(const QPointF &sketchPoint) const;

  public slots:
    void zoomToFit();

  signals:
    void pointPicked(QPointF sketchPoint);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    QTransform sketchToView() const;

    const Document *m_doc = nullptr;
    Picture m_picture;
    double m_scale = 1000; // a 0.1 unit sketch is 100 pixels wide
    QPointF m_centre;
    bool m_followContent = true; // refit on changes until the user zooms or pans
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressAt;
    QPointF m_lastMove;
};

} // namespace sim
