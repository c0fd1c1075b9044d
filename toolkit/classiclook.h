// The look every tool window shares: the classic face on light grey, black text, grey where a
// control is disabled.
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace toolkit {

// The grey of the classic dialog windows.
inline const QColor ClassicGrey(192, 192, 192);
// The colour of disabled text in the classic look.
inline const QColor ClassicDisabledText(128, 128, 128);

// Gives a window the classic default font and a light grey palette (window and buttons) with
// black text, grey text for disabled controls; its controls inherit both.
void applyClassicLook(QWidget *window);

// Black text for the role in the active and inactive groups, the disabled grey in the disabled
// group.
void setClassicText(QPalette &palette, QPalette::ColorRole role);

} // namespace toolkit
