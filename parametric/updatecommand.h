// The OK command of the Parametric window: the three texts to numbers, then UpdateBlock, then the
// report to the user.
#pragma once

#include "messageboxes.h"
#include "updateblock.h"

#include <QLocale>

namespace parametric {

// The title of every box the tool shows.
inline const QString BoxTitle = QStringLiteral("Parametric Block");

// A text as a finite double: a decimal number with the locale's decimal separator or with ".",
// an optional exponent, blanks around it. A text the locale reads as a grouped number ("1,000"
// in English, "1.000" in German), other text, an empty text, infinities, NaN and numbers too
// large for a double give nothing.
std::optional<double> textToNumber(const QString &text, const QLocale &locale);

// What the user typed into the three boxes, with the captions that name the boxes.
struct BlockTexts
{
    QString x, y, z;
};

// Converts all three texts; one that is not a number ends the command with a box naming it
// ("X Value is not a number") before anything reaches the host. Otherwise runs UpdateBlock and
// shows "Changes Complete", or, when the update stopped, a box with the reason.
void UpdateCommand(const BlockTexts &texts, const QLocale &locale,
                   const std::shared_ptr<host::Transport> &transport, toolkit::MessageBoxes &boxes);

} // namespace parametric
