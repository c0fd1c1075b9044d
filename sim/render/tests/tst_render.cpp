// Pictures of documents: fitted with a margin, y up, texts at their height and angle, the block,
// PNG and SVG files, errors. Runs without a GUI application, as the stand-in host does.
#include "document.h"
#include "render.h"
#include "strokeface.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <numbers>

using sim::Document;
using sim::Entity;

namespace {

// Checks the renderer by drawing small documents and looking at the result, mostly at where the
// dark pixels lie. The helpers build entities and wrap them in a drawing; renderPng writes it to a
// file and reads it back, and inkBounds reduces the image to a rectangle that can be compared with
// figures worked out by hand. Other tests look at the picture's geometry before it is drawn, at
// the SVG text, or at the files left on disk. The files go to one temporary folder, except in the
// symlink test, which needs a folder to itself.
Entity line(double x1, double y1, double x2, double y2)
{
    Entity e;
    e.kind = Entity::Line;
    e.v[0] = x1;
    e.v[1] = y1;
    // The second point starts at index 3; v[2] is left as Entity sets it.
    e.v[3] = x2;
    e.v[4] = y2;
    return e;
}

Entity circle(double x, double y, double r)
{
    Entity e;
    e.kind = Entity::Circle;
    e.v[0] = x;
    e.v[1] = y;
    // Index 3 holds the radius here, where a line has its second x.
    e.v[3] = r;
    return e;
}

Entity text(const QString &s, double x, double y, double height, double angle)
{
    Entity e;
    e.kind = Entity::Text;
    e.text = s;
    e.v[0] = x;
    e.v[1] = y;
    // Index 3 is the height and index 4 the angle in radians, turning counterclockwise.
    e.v[3] = height;
    e.v[4] = angle;
    return e;
}

Document drawing(std::vector<Entity> entities)
{
    Document d;
    d.type = sim::DocType::Drawing;
    d.title = QStringLiteral("Sheet.TRXDRW");
    d.entities = std::move(entities);
    return d;
}

bool isInk(QRgb p)
{
    // Halfway between black and white: pale pixels at the edge of a stroke do not count, nor does
    // the grey of 192 that paintsOnlyItsTarget fills its image with.
    return qGray(p) < 128;
}

// The smallest rectangle holding every dark pixel; null when there is none.
QRect inkBounds(const QImage &image, const QRect &within = {})
{
    // A null rectangle, the default, means the whole image. Any other must lie inside the image,
    // since pixel() is called for each of its points.
    const QRect area = within.isNull() ? image.rect() : within;
    // The starting values lose to the first dark pixel found. right stays -1 when there is none,
    // which is what the return tests.
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!isInk(image.pixel(x, y)))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // The rectangle is made from its corner pixels, both included, so right() and bottom() give
    // the last dark column and row.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QImage renderPng(const Document &doc, const QString &path)
{
    const QString error = sim::renderToFile(doc, path);
    // A failure is only printed here. The caller notices it by its own checks, as a file that
    // cannot be read gives a null image.
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return QImage(path);
}

} // namespace

class TestRender : public QObject
{
    Q_OBJECT

  private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they can rely on the
    // folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void fitsWithMargin_data();
    void fitsWithMargin();
    void yIsUp();
    void textBounds_data();
    void textBounds();
    void strokeFace();
    void paintsOnlyItsTarget();
    void emptyDocumentIsWhite();
    void svgMatchesPng();
    void block();
    void errors_data();
    void errors();
    void symlinkReplacedNotWrittenThrough_data();
    void symlinkReplacedNotWrittenThrough();

  private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Deletes the folder and the pictures in it when the test object goes.
    QTemporaryDir m_dir;
};

void TestRender::fitsWithMargin_data()
{
    QTest::addColumn<Document>("doc");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("ink"); // where the strokes land, to within two pixels

    // The margin in pixels on each side, which leaves 1024 - 2 * 24 = 976 pixels for the strokes
    // along the longer side.
    const int m = 24;
    // The shorter side: the margins and the strokes' proportions, at least 256 pixels.
    const auto side = [m](double ratio) {
        // For a ratio of 0.5 this is 48 + 976 * 0.5 = 536. The minimum of 256 is not applied here,
        // so the rows for single straight lines state it themselves.
        return int(std::lround(2 * m + (1024 - 2 * m) * ratio));
    };
    // A level line has no height to scale, so the picture takes the minimum height and the line
    // runs through its middle, at 256 / 2 = 128.
    QTest::newRow("horizontal-line") << drawing({line(0, 0, 2, 0)}) << QSize(1024, 256)
                                     << QRect(QPoint(m, 128), QPoint(1024 - m, 128));
    QTest::newRow("vertical-line") << drawing({line(5, -1, 5, 3)}) << QSize(256, 1024)
                                   << QRect(QPoint(128, m), QPoint(128, 1024 - m));
    const int h = side(0.5);
    QTest::newRow("wide-rectangle")
        << drawing({line(0, 0, 4, 0), line(4, 0, 4, 2), line(4, 2, 0, 2), line(0, 2, 0, 0)})
        << QSize(1024, h) << QRect(QPoint(m, m), QPoint(1024 - m, h - m));
    // The bounds come from the radius, not just the centre: the circle fills the square between
    // the margins, 976 pixels across.
    QTest::newRow("circle") << drawing({circle(0.1, 0.1, 0.004)}) << QSize(1024, 1024)
                            << QRect(QPoint(m, m), QPoint(1024 - m, 1024 - m));
    // Tiny coordinates, as the symbols have them, fill the picture all the same.
    const int w = side(0.005 / 0.008);
    // The ratio is 0.005 / 0.008 = 0.625, so w is 48 + 610 = 658.
    QTest::newRow("small-line") << drawing({line(0.1, 0.2, 0.105, 0.208)}) << QSize(w, 1024)
                                << QRect(QPoint(m, m), QPoint(w - m, 1024 - m));
    Document sample;
    const QString bracket = QStringLiteral(TRALVEX_SOURCE_DIR "/sim/samples/Bracket.TRXDRW");
    // loadDocument returns an empty string on success. Should it fail, QVERIFY leaves this
    // function and the row below is not added.
    QVERIFY(sim::loadDocument(bracket, sample).isEmpty());
    // Gives 48 + 976 * 0.7071, rounded to 738.
    const int bh = side(0.21 / 0.297);
    QTest::newRow("bracket-sample")
        << sample << QSize(1024, bh) << QRect(QPoint(m, m), QPoint(1024 - m, bh - m));
}

void TestRender::fitsWithMargin()
{
    QFETCH(Document, doc);
    QFETCH(QSize, size);
    QFETCH(QRect, ink);

    const QImage image = renderPng(doc, path(QStringLiteral("fit.png")));
    // Compared before the ink, since the expected positions only make sense in a picture of this
    // size.
    QCOMPARE(image.size(), size);
    const QRect got = inkBounds(image);
    // The expected edges are those of the strokes' geometry; the two pixels leave room for the
    // width of the pen and for rounding.
    QVERIFY2(std::abs(got.left() - ink.left()) <= 2 && std::abs(got.right() - ink.right()) <= 2 &&
                 std::abs(got.top() - ink.top()) <= 2 && std::abs(got.bottom() - ink.bottom()) <= 2,
             qPrintable(QStringLiteral("ink at %1,%2 to %3,%4")
                            .arg(got.left())
                            .arg(got.top())
                            .arg(got.right())
                            .arg(got.bottom())));
}

void TestRender::yIsUp()
{
    // A line rising to the right, and a circle at its upper end.
    const QImage image =
        renderPng(drawing({line(0, 0, 1, 1), circle(1, 1, 0.05)}), path(QStringLiteral("up.png")));
    // Quarters of the picture, less a band through the centre where the line crosses.
    const int half = image.width() / 2, band = 40;
    // The document spans 0 to 1.05 both ways, so the picture is 1024 pixels square and half is
    // 512. This quarter then starts at x = 552 and ends above y = 472.
    const QRect upperRight(half + band, 0, half - band, half - band);
    const QRect upperLeft(0, 0, half - band, half - band);
    const QRect lowerLeft(0, half + band, half - band, half - band);
    // half is taken from the width alone, so the quarters are right only if the picture is square.
    QCOMPARE(image.width(), image.height());
    QVERIFY(!inkBounds(image, upperRight).isNull());
    QVERIFY(!inkBounds(image, lowerLeft).isNull());
    // This is what tells the directions apart: with y pointing down the line would start in this
    // corner.
    QVERIFY(inkBounds(image, upperLeft).isNull());
    // The circle is in the upper right corner: more ink there than at the lower left.
    QVERIFY(inkBounds(image, upperRight).height() > inkBounds(image, lowerLeft).height() / 2);
}

void TestRender::textBounds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("angle");
    QTest::addColumn<QRectF>("bounds"); // left, bottom, width, height in model units

    const double h = 0.002;
    // The width is relative to the text height: (4 + 1 + 4) / 6 = 1.5. No gap is counted after the
    // last glyph. N and 8 both reach all four edges of their grid, so their strokes fill exactly
    // this width and the full height.
    const double w = sim::textWidth(QStringLiteral("N8"));
    QCOMPARE(w, 1.5); // two glyphs of four, one gap of one, in sixths of the height
    QTest::newRow("flat") << "N8" << 0.0 << QRectF(0.1, 0.2, w * h, h);
    // The text turns about its insertion point (0.1, 0.2). After a quarter turn it runs upwards
    // and its height extends to the left, so the box starts at x = 0.1 - 0.002 = 0.098 and is
    // 0.003 high.
    QTest::newRow("quarter-turn") << "N8" << std::numbers::pi / 2 << QRectF(0.1 - h, 0.2, h, w * h);
    // After half a turn the text runs left and hangs down, so the insertion point is the upper
    // right corner of the box, which starts at (0.097, 0.198).
    QTest::newRow("upside-down") << "N8" << std::numbers::pi
                                 << QRectF(0.1 - w * h, 0.2 - h, w * h, h);
}

void TestRender::textBounds()
{
    QFETCH(QString, text);
    QFETCH(double, angle);
    QFETCH(QRectF, bounds);

    // The leading :: is needed because the local QString named text hides the helper function.
    const sim::Picture p = sim::pictureOf(drawing({::text(text, 0.1, 0.2, 0.002, angle)}));
    // In model units y points up, so top(), the smaller y of a QRectF, is the lower edge here.
    const QRectF got = p.bounds();
    // Far below the text's height of 0.002, yet wide enough for the rounding of sine and cosine.
    const double tolerance = 1e-12;
    QVERIFY2(std::abs(got.left() - bounds.left()) < tolerance &&
                 std::abs(got.top() - bounds.top()) < tolerance &&
                 std::abs(got.width() - bounds.width()) < tolerance &&
                 std::abs(got.height() - bounds.height()) < tolerance,
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(got.left())
                            .arg(got.top())
                            .arg(got.width())
                            .arg(got.height())));

    // The text is drawn where it stands.
    const QImage image = renderPng(drawing({::text(text, 0.1, 0.2, 0.002, angle)}),
                                   path(QStringLiteral("text.png")));
    QVERIFY(!inkBounds(image).isNull());
}

void TestRender::strokeFace()
{
    // Every glyph stays on its grid; small letters are capitals; a blank has no strokes; what
    // the face lacks is a box.
    const QString all = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,-+=:/()\"'_");
    // The string leaves out the blank, which has no strokes and would fail the first check.
    for (QChar c : all) {
        const QList<QLineF> strokes = sim::glyphStrokes(c);
        QVERIFY2(!strokes.isEmpty(), qPrintable(QString(c)));
        for (const QLineF &l : strokes)
            for (QPointF p : {l.p1(), l.p2()})
                QVERIFY2(p.x() >= 0 && p.x() <= sim::GlyphWidth && p.y() >= 0 &&
                             p.y() <= sim::GlyphHeight,
                         qPrintable(QString(c)));
    }
    QCOMPARE(sim::glyphStrokes(u'n'), sim::glyphStrokes(u'N'));
    QCOMPARE(sim::glyphStrokes(u' ').size(), 0);
    // The section sign stands for any character missing from the table. The comparison covers the
    // order and the direction of the segments too, so reordering the box's points would fail here.
    QCOMPARE(sim::glyphStrokes(u'\u00a7'), (QList<QLineF>{QLineF(0, 0, 0, 6), QLineF(0, 6, 4, 6),
                                                          QLineF(4, 6, 4, 0), QLineF(4, 0, 0, 0)}));
    // Two segments and not three: the end of the bar is not joined to the foot of the stem.
    QCOMPARE(sim::glyphStrokes(u'T'), (QList<QLineF>{QLineF(0, 6, 4, 6), QLineF(2, 0, 2, 6)}));
}

void TestRender::paintsOnlyItsTarget()
{
    QImage image(400, 300, QImage::Format_RGB32);
    // A grey that is neither the paper's white nor dark enough for ink, so paint outside the
    // target shows up either way.
    image.fill(QColor(192, 192, 192));
    const QRect target(100, 50, 200, 100);
    {
        // The inner block destroys the painter, and so ends painting, before the pixels are read.
        QPainter painter(&image);
        // Strokes that would run far outside the target unless scaled into it.
        sim::paintDocument(painter, target, drawing({line(-50, -50, 50, 50), circle(0, 0, 80)}),
                           10);
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!target.contains(x, y))
                QCOMPARE(QColor(image.pixel(x, y)), QColor(192, 192, 192));
    // The corner lies in the margin, clear of strokes, so white there shows that the target's
    // background is painted as well.
    QCOMPARE(QColor(image.pixel(target.left(), target.top())), QColor(Qt::white));
    const QRect ink = inkBounds(image, target);
    // The margin passed above is 10; checking against 8 allows the pen two pixels beyond the
    // geometry.
    QVERIFY(target.adjusted(8, 8, -8, -8).contains(ink));
    // The circle, 160 units across, scaled to the 80 pixels inside the margins.
    QVERIFY2(std::abs(ink.height() - 80) <= 2, qPrintable(QString::number(ink.height())));
}

void TestRender::emptyDocumentIsWhite()
{
    const QImage image = renderPng(drawing({}), path(QStringLiteral("empty.png")));
    // Without strokes there are no proportions to fit, and the picture has this fixed size.
    QCOMPARE(image.size(), QSize(1024, 768));
    QVERIFY(inkBounds(image).isNull());
    QCOMPARE(QColor(image.pixel(512, 384)), QColor(Qt::white));
}

void TestRender::svgMatchesPng()
{
    const Document doc = drawing({line(0, 0, 0.005, 0.008), line(0, 0, -0.0035, 0.003),
                                  circle(-0.0004, 0.0023, 0.0015),
                                  text(QStringLiteral("N8"), -0.0035, 0.006, 0.002, 0)});
    // The capital extension also checks that the file type is recognised whatever the case of its
    // letters.
    const QString svgPath = path(QStringLiteral("symbol.SVG"));
    QCOMPARE(sim::renderToFile(doc, svgPath), QString());
    QFile f(svgPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QString viewBox, title;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("svg")) {
            // The viewBox is compared below with the picture's size in pixels.
            viewBox = xml.attributes().value(QLatin1String("viewBox")).toString();
        }
        // readElementText needs the reader to stand on the start element, and moves it on to the
        // matching end.
        if (xml.isStartElement() && xml.name() == QLatin1String("title"))
            title = xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    const QSize size = sim::pictureSize(sim::pictureOf(doc));
    QCOMPARE(viewBox, QStringLiteral("0 0 %1 %2").arg(size.width()).arg(size.height()));
    QCOMPARE(title, QStringLiteral("Sheet.TRXDRW"));

    // Drawn back, the SVG covers what the PNG covers.
    QSvgRenderer renderer(svgPath);
    QVERIFY(renderer.isValid());
    QImage fromSvg(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it needs filling before ink can be told from paper.
    fromSvg.fill(Qt::white);
    {
        QPainter painter(&fromSvg);
        // The target has the size of the viewBox, so one SVG unit becomes one pixel and the two
        // images can be compared directly.
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    const QImage png = renderPng(doc, path(QStringLiteral("symbol.png")));
    const QRect a = inkBounds(fromSvg), b = inkBounds(png);
    // Two blank images would also agree with each other, so this makes sure there is something to
    // compare.
    QVERIFY(!b.isNull());
    QVERIFY2(std::abs(a.left() - b.left()) <= 2 && std::abs(a.right() - b.right()) <= 2 &&
                 std::abs(a.top() - b.top()) <= 2 && std::abs(a.bottom() - b.bottom()) <= 2,
             "the SVG's strokes lie where the PNG's do");
}

void TestRender::block()
{
    Document part;
    const QString file =
        QStringLiteral(TRALVEX_SOURCE_DIR "/sim/samples/visualbasic/parametric/Parametric.TRXMOD");
    QCOMPARE(sim::loadDocument(file, part), QString());
    sim::BlockSizes sizes;
    QVERIFY(sim::blockOf(part, &sizes));
    // QCOMPARE on doubles allows for a small relative error, so the sizes need not match to the
    // last bit.
    QCOMPARE(sizes.x, 0.1);
    QCOMPARE(sizes.y, 0.05);
    QCOMPARE(sizes.z, 0.02);

    // Nine visible edges; the outline is as wide as the footprint's diagonal view and as high as
    // the block seen from above and in front.
    const sim::Picture picture = sim::pictureOf(part);
    // A box has twelve edges; the three that meet at the corner farthest from the viewer are
    // hidden.
    QCOMPARE(picture.lines.size(), 9);
    const QRectF b = picture.bounds();
    // Both ground directions are seen at the same slant, so the width is 0.15 / sqrt(2), about
    // 0.106. The height is (0.04 + 0.15) / sqrt(6), about 0.078.
    QVERIFY(std::abs(b.width() - (0.1 + 0.05) / std::sqrt(2.0)) < 1e-12);
    QVERIFY(std::abs(b.height() - (2 * 0.02 + 0.1 + 0.05) / std::sqrt(6.0)) < 1e-12);

    // New sizes give a new picture.
    part.parameters[std::size_t(part.parameterIndex.value(QStringLiteral("ZValue@Base-Extrude")))]
        .value = 0.2;
    // With z at 0.2 the height becomes (0.4 + 0.15) / sqrt(6), about 0.225, against twice 0.078
    // before. pictureOf must therefore read the parameters afresh on each call.
    QVERIFY(sim::pictureOf(part).bounds().height() > b.height() * 2);
    const QImage image = renderPng(part, path(QStringLiteral("block.png")));
    QVERIFY(!inkBounds(image).isNull());

    // Only a part with all three parameters is the block.
    Document other = part;
    // The parameters are all still there; the document type alone rules this one out.
    other.type = sim::DocType::Drawing;
    QVERIFY(!sim::blockOf(other, &sizes));
    other = part;
    // Only the name's entry in the index goes, while the parameter itself stays in the list: a
    // name missing from the index counts as a missing parameter.
    other.parameterIndex.remove(QStringLiteral("YValue@Sketch1"));
    QVERIFY(!sim::blockOf(other, &sizes));
    QCOMPARE(sim::pictureOf(other).lines.size(), 0);
}

void TestRender::errors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    // %1 is filled in by errors() with the full path in the temporary folder.
    QTest::newRow("other-extension") << "picture.bmp"
                                     << "cannot write %1: the name must end in .png or .svg";
    QTest::newRow("no-extension") << "picture"
                                  << "cannot write %1: the name must end in .png or .svg";
    // The extension is accepted here, so the failure comes from the writing: the missing folder is
    // not created.
    QTest::newRow("png-no-folder") << "missing/picture.png"
                                   << "cannot write %1";
    QTest::newRow("svg-no-folder") << "missing/picture.svg"
                                   << "cannot write %1";
}

void TestRender::errors()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    const QString target = path(file);
    // The whole message is compared, so a change to its wording in the renderer has to be made in
    // the rows too.
    QCOMPARE(sim::renderToFile(drawing({line(0, 0, 1, 1)}), target), error.arg(target));
    // A refused or failed picture must leave no file behind, not even an empty one.
    QVERIFY(!QFile::exists(target));
}

void TestRender::symlinkReplacedNotWrittenThrough_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("svg") << QStringLiteral("picture.svg");
    QTest::newRow("png") << QStringLiteral("picture.png");
}

void TestRender::symlinkReplacedNotWrittenThrough()
{
    QFETCH(QString, name);
    // A link at the picture's path to a document: the picture takes the link's place, and the
    // document stays whole.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Block.TRXMOD"));
    const QByteArray document = "{\"type\": \"part\"}\n";
    {
        // The block closes the file, so the bytes are on disk before the link is made and the
        // picture written.
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(document);
    }
    const QString picture = dir.filePath(name);
    // The first argument is the file pointed to, the second the link that is created.
    QVERIFY(QFile::link(target, picture));
    QCOMPARE(sim::renderToFile(drawing({line(0, 0, 1, 1)}), picture), QString());

    QFile t(target);
    QVERIFY(t.open(QIODevice::ReadOnly));
    // Had the picture been written through the link, its bytes would be found here.
    QCOMPARE(t.readAll(), document);
    // isSymLink looks at the path itself and not at what it points to, so it shows that the link
    // was replaced.
    QVERIFY(!QFileInfo(picture).isSymLink());
    QVERIFY(QFileInfo(picture).size() > 0);
    // The exact listing, hidden files included, catches temporary files left behind by the
    // writing. The names come sorted, with Block before picture.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"Block.TRXMOD", name}));
}

// The main made here creates a QCoreApplication, so the drawing cannot rely on what needs a GUI
// application, such as fonts.
QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"
