// Window geometry given in twips.
#include "twips.h"

#include <QWidget>

#include <cmath>

namespace toolkit {

int twipsToPixels(int twips, int dpi)
{
    // Multiplied as double, so a long length cannot overflow int; halves round away from zero. At
    // 96 dpi 372 twips give 24.8, so 25 pixels.
    return int(std::lround(double(twips) * dpi / TwipsPerInch));
}

QRect twipsRect(const QWidget *widget, int left, int top, int width, int height)
{
    // Each axis has its own DPI, which need not be equal.
    const int dx = widget->logicalDpiX();
    const int dy = widget->logicalDpiY();
    return QRect(twipsToPixels(left, dx), twipsToPixels(top, dy), twipsToPixels(width, dx),
                 twipsToPixels(height, dy));
}

QSize twipsSize(const QWidget *widget, int width, int height)
{
    return twipsRect(widget, 0, 0, width, height).size();
}

void placeInTwips(QWidget *control, int left, int top, int width, int height)
{
    control->setGeometry(twipsRect(control, left, top, width, height));
}

} // namespace toolkit
