// Pictures of the stand-in host's documents: the sketch entities (lines, circles, texts at their
// height and angle) with y up and, for the block part, the block as an isometric line picture.
// The drawing is one function over a painter and a target rectangle, so that a file and a view on
// screen show the same picture. Texts are drawn with a built-in stroke face, so a picture needs
// no fonts and looks the same on every machine.
#pragma once

#include <QLineF>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>

class QPainter;

namespace sim {

// The white space, in pixels, between a picture's strokes and the edge of its target.
inline constexpr double DefaultMargin = 24;

struct Document;

// The three sizes of the block part, from its parameters.
struct BlockSizes
{
    double x = 0; // along x, in the sketch
    double y = 0; // along y, in the sketch
    double z = 0; // the extrusion, upwards
};

// The names of the block's parameters, in the order x, y, z.
QStringList blockParameterNames();
// The block's sizes when the document is a part holding all three parameters.
bool blockOf(const Document &doc, BlockSizes *sizes);

// The picture as 2-D strokes in model units, y up: what a document's picture is made of.
struct Picture
{
    struct Circle
    {
        double x, y, r;
    };
    struct Text
    {
        QString text;
        double x, y, height, angleRadians;
    };
    QList<QLineF> lines;
    QList<Circle> circles;
    QList<Text> texts;

    bool isEmpty() const { return lines.isEmpty() && circles.isEmpty() && texts.isEmpty(); }
    // What the strokes cover, texts included; a null rectangle for an empty picture.
    QRectF bounds() const;
};

// The sketch entities of the document (their z dropped) and, for the block part, the block's
// nine visible edges seen from the upper front right, its lowest corner at the origin.
Picture pictureOf(const Document &doc);
// The block alone, as in pictureOf().
Picture blockPicture(const BlockSizes &sizes);

// Paints the picture in black on white into target, scaled the same in x and y to fit inside
// target less margin pixels on each side, centred. An empty picture leaves target white.
void paintPicture(QPainter &painter, const QRectF &target, const Picture &picture,
                  double margin = DefaultMargin);
void paintDocument(QPainter &painter, const QRectF &target, const Document &doc,
                   double margin = DefaultMargin);
// The strokes alone, in the painter's pen, each model point (x, y) at toView.map(x, y): how
// paintPicture draws once it has fitted the picture, and how a view that zooms and pans draws.
// toView keeps x and y at the same scale (and flips y for a screen).
void paintStrokes(QPainter &painter, const Picture &picture, const QTransform &toView);

// The size of a file's picture: the longer side MaxSide pixels, the shorter one following the
// proportions of the strokes within the margins (at least MinSide).
inline constexpr int MaxSide = 1024;
inline constexpr int MinSide = 256;
QSize pictureSize(const Picture &picture);

// Writes the document's picture to filePath: PNG for ".png", SVG for ".svg" (any letter case).
// Returns "" or an error sentence.
QString renderToFile(const Document &doc, const QString &filePath);

// Width of a text in the stroke face, in units of its height.
double textWidth(const QString &text);

} // namespace sim
