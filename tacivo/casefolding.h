// Letter case for the search: texts compared after full Unicode case folding.
#pragma once

#include <QString>

namespace tacivo {

// The full case folding of a text, without the Turkic rules: "Straße" and "STRASSE" both become
// "strasse", "Ä" becomes "ä", "İ" (capital I with dot) becomes "i" followed by U+0307, and the
// dotless "ı" stays as it is.
QString fullCaseFolded(const QString &text);

} // namespace tacivo
