// The window's commands as plain routines: the Scan Now sequence and the option hints.
#pragma once

#include "bomsub.h"

#include <optional>

namespace bom {

// What the Scan Now command changes in its window.
class ScanView
{
  public:
    virtual ~ScanView() = default;
    // Replaces the whole content of the text box.
    virtual void setText(const QString &text) = 0;
    // The hourglass over the window (true) or the default pointer (false).
    virtual void setBusy(bool busy) = 0;
};

// The module state of the tool: one of it, for the life of the program.
struct BomState
{
    OutputToSub output;
    BOMSub scan{output};
};

// The Scan Now command. form is the chosen output form, or nullopt when no option is selected.
void ScanNow(BomState &state, std::optional<std::int16_t> form, const QString &currentDir,
             int useFullComponentName, const std::shared_ptr<host::Transport> &transport,
             ScanView &view, MessageBoxes &boxes, ScanProgress *progress = nullptr);

// The text box's content after a click on an option button: the hint of the first selected
// option (index 0, 1 or 2), or nothing when none is selected.
QString OptionHint(std::optional<int> selected, const QString &currentDir);

} // namespace bom
