// The command of the three buttons: change the suppression of every feature whose name holds a
// search text, report the count, rebuild the part.
#pragma once

#include "messageboxes.h"
#include "transport.h"

#include <QString>

#include <memory>
#include <optional>

namespace tacivo {

using toolkit::MessageBoxes;
using toolkit::MessageStyle;

// The action texts of the three buttons.
inline const QString SuppressAction = QStringLiteral("Suppress");
inline const QString UnsuppressAction = QStringLiteral("Unsuppress");
inline const QString UnsuppressWDependentsAction = QStringLiteral("UnsuppressWDependents");

// Whether a feature of that name matches the search text: the name is not empty and holds the
// text anywhere, compared after full case folding. No character of the text is special and
// nothing is trimmed; an empty text matches every named feature.
bool NameMatches(const QString &name, const QString &searchText);

// The same test with the search text folded once, for the walk over many names.
class NameFilter
{
  public:
    explicit NameFilter(const QString &searchText);
    bool matches(const QString &name) const;

  private:
    QString m_folded;
};

// The box shown after a command that matched count features, for one of the three action texts.
QString CompletionMessage(const QString &action, long long count);

// The command: attaches to the host, and on the active part selects and edits each matching
// feature in turn, one at a time, then reports the count in a box titled "Complete" and rebuilds
// the part once the box is closed. The application shows the hourglass until the command ends.
//
// Silent without an active document; "Only Allowed on Parts" (title "Error") for any other kind
// of document; nothing at all when no feature matches. A failure of the host (not reachable, gone,
// frozen, a reply of the wrong kind) ends the command with a box titled "Error" (exclamation)
// giving the error's sentence and how many matching features had already been changed, and, when
// the selection or the edit of a feature got no answer in time, that this feature may have been
// changed as well; nothing is rebuilt then. A next feature that came before (a host answering a
// list that runs in a circle) ends the walk the same way, with a box naming that feature. An
// action text other than the three does nothing.
void ApplySuppression(const QString &searchText, const QString &action,
                      const std::shared_ptr<host::Transport> &transport, MessageBoxes &boxes);

} // namespace tacivo
