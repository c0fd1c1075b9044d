// Pictures of documents: strokes in model units, fitted into a target rectangle, to PNG or SVG.
#include "render.h"

#include "document.h"
#include "strokeface.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// The strokes of a text in model units: the face scaled to the text's height, turned by its
// angle about its insertion point (the left end of the baseline).
QList<QLineF> textStrokes(const Picture::Text &t)
{
    const double unit = t.height / GlyphHeight;
    const double c = std::cos(t.angleRadians);
    const double s = std::sin(t.angleRadians);
    const auto place = [&](QPointF p, double offset) {
        const double x = (p.x() + offset) * unit;
        const double y = p.y() * unit;
        return QPointF(t.x + x * c - y * s, t.y + x * s + y * c);
    };
    QList<QLineF> out;
    double offset = 0;
    for (QChar ch : t.text) {
        for (const QLineF &l : glyphStrokes(ch))
            out << QLineF(place(l.p1(), offset), place(l.p2(), offset));
        offset += GlyphAdvance;
    }
    return out;
}

struct Extent
{
    double left = std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double top = -std::numeric_limits<double>::infinity();

    void add(double x, double y)
    {
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
    void add(const QLineF &l)
    {
        add(l.x1(), l.y1());
        add(l.x2(), l.y2());
    }
    bool isEmpty() const { return left > right; }
};

Extent extentOf(const Picture &picture)
{
    Extent e;
    for (const QLineF &l : picture.lines)
        e.add(l);
    for (const Picture::Circle &c : picture.circles) {
        e.add(c.x - c.r, c.y - c.r);
        e.add(c.x + c.r, c.y + c.r);
    }
    for (const Picture::Text &t : picture.texts)
        for (const QLineF &l : textStrokes(t))
            e.add(l);
    return e;
}

} // namespace

QStringList blockParameterNames()
{
    return {QStringLiteral("XValue@Sketch1"), QStringLiteral("YValue@Sketch1"),
            QStringLiteral("ZValue@Base-Extrude")};
}

bool blockOf(const Document &doc, BlockSizes *sizes)
{
    if (doc.type != DocType::Part)
        return false;
    double v[3];
    const QStringList names = blockParameterNames();
    for (int i = 0; i < 3; ++i) {
        const auto it = doc.parameterIndex.constFind(names[i]);
        if (it == doc.parameterIndex.constEnd())
            return false;
        v[i] = doc.parameters[std::size_t(*it)].value;
    }
    *sizes = BlockSizes{v[0], v[1], v[2]};
    return true;
}

QRectF Picture::bounds() const
{
    const Extent e = extentOf(*this);
    if (e.isEmpty())
        return QRectF();
    return QRectF(e.left, e.bottom, e.right - e.left, e.top - e.bottom);
}

Picture blockPicture(const BlockSizes &sizes)
{
    // Orthographic, looking along (-1, -1, -1): x runs down to the right, y down to the left,
    // z straight up; the faces x = X, y = Y and z = Z are the ones seen.
    const auto project = [](double x, double y, double z) {
        return QPointF((x - y) / std::sqrt(2.0), (2 * z - x - y) / std::sqrt(6.0));
    };
    const double size[3] = {sizes.x, sizes.y, sizes.z};
    Picture p;
    for (int corner = 1; corner < 8; ++corner) {
        for (int axis = 0; axis < 3; ++axis) {
            // Each edge once, from its corner with the lower coordinate on that axis; the three
            // edges at the hidden corner (the origin) are not drawn.
            if (corner & (1 << axis))
                continue;
            const int other = corner | (1 << axis);
            const auto at = [&](int c) {
                return project(c & 1 ? size[0] : 0, c & 2 ? size[1] : 0, c & 4 ? size[2] : 0);
            };
            p.lines << QLineF(at(corner), at(other));
        }
    }
    return p;
}

Picture pictureOf(const Document &doc)
{
    Picture p;
    for (const Entity &e : doc.entities) {
        switch (e.kind) {
        case Entity::Line:
            p.lines << QLineF(e.v[0], e.v[1], e.v[3], e.v[4]);
            break;
        case Entity::Circle:
            p.circles << Picture::Circle{e.v[0], e.v[1], e.v[3]};
            break;
        case Entity::Text:
            // Angles are in radians, counter-clockwise from the x axis.
            p.texts << Picture::Text{e.text, e.v[0], e.v[1], e.v[3], e.v[4]};
            break;
        }
    }
    BlockSizes block;
    if (blockOf(doc, &block)) {
        const Picture b = blockPicture(block);
        p.lines += b.lines;
    }
    return p;
}

void paintPicture(QPainter &painter, const QRectF &target, const Picture &picture, double margin)
{
    painter.save();
    painter.fillRect(target, Qt::white);
    const Extent e = extentOf(picture);
    if (e.isEmpty()) {
        painter.restore();
        return;
    }
    const QRectF inner = target.adjusted(margin, margin, -margin, -margin);
    const double w = e.right - e.left;
    const double h = e.top - e.bottom;
    // The same scale both ways; a picture without width or height is scaled by the other, a
    // single point is drawn at the centre.
    double scale = 1;
    if (w > 0 && h > 0)
        scale = std::min(inner.width() / w, inner.height() / h);
    else if (w > 0)
        scale = inner.width() / w;
    else if (h > 0)
        scale = inner.height() / h;
    const double cx = (e.left + e.right) / 2;
    const double cy = (e.bottom + e.top) / 2;
    const QPointF centre = inner.center();
    const QTransform toView(scale, 0, 0, -scale, centre.x() - cx * scale, centre.y() + cy * scale);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(target);
    QPen pen(Qt::black, std::max(1.5, std::max(target.width(), target.height()) / 512));
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    paintStrokes(painter, picture, toView);
    painter.restore();
}

void paintStrokes(QPainter &painter, const Picture &picture, const QTransform &toView)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    const double scale = std::sqrt(std::abs(toView.determinant()));
    for (const QLineF &l : picture.lines)
        painter.drawLine(toView.map(l));
    for (const Picture::Circle &c : picture.circles)
        painter.drawEllipse(toView.map(QPointF(c.x, c.y)), c.r * scale, c.r * scale);
    for (const Picture::Text &t : picture.texts)
        for (const QLineF &l : textStrokes(t))
            painter.drawLine(toView.map(l));
    painter.restore();
}

void paintDocument(QPainter &painter, const QRectF &target, const Document &doc, double margin)
{
    paintPicture(painter, target, pictureOf(doc), margin);
}

QSize pictureSize(const Picture &picture)
{
    const QRectF b = picture.bounds();
    if (b.isNull() || (b.width() <= 0 && b.height() <= 0))
        return QSize(MaxSide, MaxSide * 3 / 4);
    // The margins are the same on all sides: the strokes fill both ways between them.
    const auto shorter = [](double ratio) {
        const double inner = MaxSide - 2 * DefaultMargin;
        return std::clamp(int(std::lround(2 * DefaultMargin + inner * ratio)), MinSide, MaxSide);
    };
    if (b.width() >= b.height())
        return QSize(MaxSide, shorter(b.height() / b.width()));
    return QSize(shorter(b.width() / b.height()), MaxSide);
}

double textWidth(const QString &text)
{
    if (text.isEmpty())
        return 0;
    return (GlyphAdvance * double(text.size()) - (GlyphAdvance - GlyphWidth)) / GlyphHeight;
}

namespace {

// Writes a file through a temporary one beside it, renamed over it once whole, as documents are
// saved: whatever stands at the path (a symbolic link to a document, say) is replaced, never
// written through or cut short.
bool writeReplacing(const QString &filePath, const std::function<bool(QIODevice &)> &write)
{
    const QByteArray path = QFile::encodeName(filePath);
    QByteArray temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes it private; a picture gets the mode any new file gets.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    {
        QFile file;
        ok = ok && file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
             write(file) && file.flush();
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

} // namespace

QString renderToFile(const Document &doc, const QString &filePath)
{
    const Picture picture = pictureOf(doc);
    const QSize size = pictureSize(picture);
    const QString suffix = QFileInfo(filePath).suffix().toLower();
    const QString cannot = QStringLiteral("cannot write %1").arg(filePath);
    if (suffix == QLatin1String("png")) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            paintPicture(painter, QRectF(QPointF(0, 0), QSizeF(size)), picture);
        }
        return writeReplacing(filePath, [&](QIODevice &file) { return image.save(&file, "PNG"); })
                   ? QString()
                   : cannot;
    }
    if (suffix == QLatin1String("svg")) {
        const bool written = writeReplacing(filePath, [&](QIODevice &file) {
            QSvgGenerator svg;
            svg.setOutputDevice(&file);
            svg.setSize(size);
            svg.setViewBox(QRect(QPoint(0, 0), size));
            svg.setTitle(doc.title);
            QPainter painter;
            if (!painter.begin(&svg))
                return false;
            // The file names a font size even though its texts are strokes; a readable one.
            QFont font = painter.font();
            font.setPixelSize(12);
            painter.setFont(font);
            paintPicture(painter, QRectF(QPointF(0, 0), QSizeF(size)), picture);
            return painter.end();
        });
        return written ? QString() : cannot;
    }
    return cannot + QStringLiteral(": the name must end in .png or .svg");
}

} // namespace sim
