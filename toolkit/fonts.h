// The classic dialog face the tools' windows were drawn for, at the sizes they give.
#pragma once

#include <QFont>

namespace toolkit {

// The family the windows name; it resolves to a metric-compatible face installed with the tools.
inline constexpr const char *ClassicFamily = "MS Sans Serif";
// What ClassicFamily is mapped to: close to the classic face in its widths, so the captions fit
// the fixed sizes of the controls.
inline constexpr const char *ClassicSubstitute = "Liberation Sans";
// The default font of a window that names none.
inline constexpr double DefaultPointSize = 8.25;

// The classic face at that size; bold where asked.
QFont classicFont(double pointSize = DefaultPointSize, bool bold = false);

} // namespace toolkit
