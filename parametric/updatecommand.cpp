// The OK command: every text converted first, then the update, then one box.
#include "updatecommand.h"

#include <cmath>

namespace parametric {

std::optional<double> textToNumber(const QString &text, const QLocale &locale)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    auto read = [&t](QLocale l, QLocale::NumberOptions options, bool *ok) {
        l.setNumberOptions(options);
        return l.toDouble(t, ok);
    };
    auto finite = [](double d) {
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    };
    bool ok = false;
    double d = read(locale, QLocale::RejectGroupSeparator, &ok);
    if (ok)
        return finite(d);
    // A number the locale reads with its group separator is refused rather than read another
    // way: "1.000" is a thousand in German and must not become 1 by the C rules, as "1,5" must
    // not become 15 where "," groups digits.
    read(locale, QLocale::DefaultNumberOptions, &ok);
    if (ok)
        return std::nullopt;
    d = read(QLocale::c(), QLocale::RejectGroupSeparator, &ok);
    return ok ? finite(d) : std::nullopt;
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
