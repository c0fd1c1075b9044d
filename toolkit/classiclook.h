// The look every tool window shares: the classic face on light grey, black text.
#pragma once

#include <QColor>

class QWidget;

namespace toolkit {

// The grey of the classic dialog windows.
inline const QColor ClassicGrey(192, 192, 192);

// Gives a window the classic default font and a light grey palette (window and buttons) with
// black text; its controls inherit both.
void applyClassicLook(QWidget *window);

} // namespace toolkit
