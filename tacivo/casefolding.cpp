// Full case folding: the one-to-many mappings from a table, the rest from Qt's simple folding.
#include "casefolding.h"

#include <algorithm>
#include <iterator>

namespace tacivo {

namespace {

// Folds a text for comparison: plain ASCII is simply lowered, while in other texts each code point
// is first looked up in a table of one-to-many foldings and otherwise gets Qt's one-to-one
// folding.
struct Expansion
{
    char32_t from;
    // Read up to the first zero, so an entry holds at most three code points; each is written as a
    // single UTF-16 unit and must fit one.
    char32_t to[4];
};

constexpr Expansion Expansions[] = {
#include "fullcasefolding.inc"
};

const Expansion *expansionOf(char32_t c)
{
    // Binary search: the table must stay in ascending order of from, or entries are missed.
    const auto it = std::lower_bound(std::begin(Expansions), std::end(Expansions), c,
                                     [](const Expansion &e, char32_t v) { return e.from < v; });
    return it != std::end(Expansions) && it->from == c ? it : nullptr;
}

bool isAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

QString fullCaseFolded(const QString &text)
{
    // Most feature names are plain ASCII; their folding is lower case.
    if (isAscii(text))
        return text.toLower();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        // A surrogate without its partner is not joined and goes on as a single unit.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        if (const Expansion *e = expansionOf(c)) {
            for (const char32_t *t = e->to; *t; ++t)
                out += QChar(char16_t(*t));
            continue;
        }
        const char32_t folded = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            out += QChar(QChar::highSurrogate(folded));
            out += QChar(QChar::lowSurrogate(folded));
        } else {
            out += QChar(char16_t(folded));
        }
    }
    return out;
}

} // namespace tacivo
