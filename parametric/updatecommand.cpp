// The OK command: every text converted first, then the update, then one box.
#include "updatecommand.h"

#include <cmath>

namespace parametric {

std::optional<double> textToNumber(const QString &text, const QLocale &locale)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // A group separator is refused rather than skipped: "1,5" must not become 15 where "," groups.
    for (QLocale l : {locale, QLocale::c()}) {
        l.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double d = l.toDouble(t, &ok);
        if (ok)
            return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    return std::nullopt;
}

void UpdateCommand(const BlockTexts &texts, const QLocale &locale,
                   const std::shared_ptr<host::Transport> &transport, toolkit::MessageBoxes &boxes)
{
    const struct
    {
        const QString &text;
        const char *caption;
    } entries[] = {{texts.x, "X Value"}, {texts.y, "Y Value"}, {texts.z, "Z Value"}};
    double numbers[3];
    for (int i = 0; i < 3; ++i) {
        const auto n = textToNumber(entries[i].text, locale);
        if (!n) {
            boxes.show(QString::fromLatin1(entries[i].caption) + QStringLiteral(" is not a number"),
                       BoxTitle, toolkit::MessageStyle::Exclamation);
            return;
        }
        numbers[i] = *n;
    }

    if (auto stopped = UpdateBlock(numbers[0], numbers[1], numbers[2], transport)) {
        boxes.showDetailed(stopped->text, BoxTitle, toolkit::MessageStyle::Exclamation,
                           stopped->details);
        return;
    }
    boxes.show(QStringLiteral("Changes Complete"), BoxTitle, toolkit::MessageStyle::Ok);
}

} // namespace parametric
