// How the BOM routines report to the user: modal message boxes, progress and the window's text.
#pragma once

#include "messageboxes.h"

namespace bom {

using toolkit::MessageBoxes;
using toolkit::MessageStyle;

class ScanProgress
{
  public:
    virtual ~ScanProgress() = default;
    // Called during a scan every few hundred lines with the number of component lines so far.
    virtual void linesWritten(long long count) = 0;
};

} // namespace bom
