// The stroke face: each glyph is polylines of grid points "xy", polylines separated by '|'.
#include "strokeface.h"

#include <QHash>

namespace sim {

namespace {

// Turns a character into line segments by reading a compact text table. The table is built on the
// first call and shared by later ones. glyphStrokes looks a character up in it and walks the
// string once, joining neighbouring points into segments and starting afresh at each separator.
// The strings must keep their form of two digits per point, because the walk does not check them.
const QHash<QChar, const char *> &glyphs()
{
    static const QHash<QChar, const char *> table = {
        {u'A', "00 26 40|13 33"},
        {u'B', "00 06 36 45 44 33 03|33 42 41 30 00"},
        {u'C', "46 16 05 01 10 40"},
        {u'D', "00 06 36 45 41 30 00"},
        {u'E', "40 00 06 46|03 33"},
        {u'F', "00 06 46|03 33"},
        {u'G', "46 16 05 01 10 40 43 23"},
        {u'H', "00 06|40 46|03 43"},
        {u'I', "10 30|20 26|16 36"},
        {u'J', "01 10 30 41 46"},
        {u'K', "00 06|46 02|13 40"},
        {u'L', "06 00 40"},
        {u'M', "00 06 23 46 40"},
        {u'N', "00 06 40 46"},
        {u'O', "10 01 05 16 36 45 41 30 10"},
        {u'P', "00 06 36 45 44 33 03"},
        {u'Q', "10 01 05 16 36 45 41 30 10|22 40"},
        {u'R', "00 06 36 45 44 33 03|23 40"},
        {u'S', "01 10 30 41 42 33 13 04 05 16 36 45"},
        {u'T', "06 46|20 26"},
        {u'U', "06 01 10 30 41 46"},
        {u'V', "06 20 46"},
        {u'W', "06 10 23 30 46"},
        {u'X', "00 46|06 40"},
        {u'Y', "06 23 46|23 20"},
        {u'Z', "06 46 00 40"},
        {u'0', "10 01 05 16 36 45 41 30 10|41 05"},
        {u'1', "15 26 20|10 30"},
        {u'2', "05 16 36 45 44 00 40"},
        {u'3', "05 16 36 45 44 33 13|33 42 41 30 10 01"},
        {u'4', "30 36 02 42"},
        {u'5', "46 06 04 34 43 41 30 10 01"},
        {u'6', "45 36 16 05 01 10 30 41 42 33 03"},
        {u'7', "06 46 10"},
        {u'8', "13 04 05 16 36 45 44 33 13 02 01 10 30 41 42 33"},
        {u'9', "01 10 30 41 45 36 16 05 04 13 43"},
        {u'.', "10 20 21 11 10"},
        {u',', "21 10"},
        {u'-', "13 33"},
        {u'+', "13 33|22 24"},
        {u'=', "12 32|14 34"},
        {u':', "11 12|14 15"},
        {u'/', "00 46"},
        {u'(', "26 15 11 20"},
        {u')', "26 35 31 20"},
        {u'"', "16 15|36 35"},
        {u'\'', "26 25"},
        {u'_', "00 40"},
        {u' ', ""},
    };
    // The reference stays valid because the table is static.
    return table;
}

} // namespace

QList<QLineF> glyphStrokes(QChar c)
{
    // The keys are capitals, so the lookup uses the upper case form. The second argument is the
    // box for a missing key; the blank has an empty entry of its own, or it would be drawn as that
    // box.
    const char *strokes = glyphs().value(c.toUpper(), "00 06 46 40 00");
    QList<QLineF> out;
    QPointF previous;
    bool inLine = false;
    for (const char *p = strokes; *p;) {
        if (*p == '|' || *p == ' ') {
            // A space keeps the polyline going and a '|' breaks it. "06 46|20 26" thus gives
            // (0,6)-(4,6) and (2,0)-(2,6), with no segment from (4,6) to (2,0).
            inLine = inLine && *p == ' ';
            ++p;
            continue;
        }
        const QPointF point(p[0] - '0', p[1] - '0');
        if (inLine)
            out << QLineF(previous, point);
        // The first point of a polyline is only remembered; a segment needs the next one.
        previous = point;
        inLine = true;
        p += 2;
    }
    return out;
}

} // namespace sim
