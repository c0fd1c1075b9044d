// Window geometry given in twips (1/1440 inch), converted at a widget's logical DPI.
#pragma once

#include <QRect>

class QWidget;

namespace toolkit {

inline constexpr int TwipsPerInch = 1440;

// Pixels for a length in twips at that DPI, rounded to the nearest pixel.
int twipsToPixels(int twips, int dpi);
// A rectangle given in twips (left, top, width, height), in pixels at the widget's logical DPI.
QRect twipsRect(const QWidget *widget, int left, int top, int width, int height);
QSize twipsSize(const QWidget *widget, int width, int height);
// Places a control inside its parent at a position and size given in twips.
void placeInTwips(QWidget *control, int left, int top, int width, int height);

} // namespace toolkit
