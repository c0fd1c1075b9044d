// The roughness symbol command: attach, check the document and the selection point, then draw
// the chosen symbol as sketch entities whose tip lies on the selected point.
#pragma once

#include "hostobjects.h"
#include "messageboxes.h"

#include <QString>

#include <memory>

namespace velmora {

using toolkit::MessageBoxes;
using toolkit::MessageStyle;

// Which symbol a command draws. Only GradeSymbol needs a drawing and carries a text.
enum class SymbolKind { CircleSymbol, BarSymbol, GradeSymbol };

// The host objects the window keeps from its last command until the next one replaces them.
struct HeldObjects
{
    host::HostApplication application;
    host::HostDocument document;
};

// The hourglass over the whole application during a command.
class BusyView
{
  public:
    virtual ~BusyView() = default;
    virtual void setBusy(bool busy) = 0;
};

// The title of the box that reports a failure of the host.
QString failureTitle();

// Draws one symbol of that kind at the first selected point of the active document. gradeText
// is the grade box's text, appended unchanged to "N" for the grade symbol. The checks end the
// command with a message box or a message through the host; a failed host call ends it with a
// box giving the error's sentence. The busy view is set at the start and reset on every way out.
void DrawSymbol(SymbolKind kind, const QString &gradeText, HeldObjects &held,
                const std::shared_ptr<host::Transport> &transport, BusyView &busy,
                MessageBoxes &boxes);

} // namespace velmora
