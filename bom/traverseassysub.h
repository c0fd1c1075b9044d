// The depth-first walk of the component tree.
#pragma once

#include "bomsub.h"

namespace bom {

// Hands the lines of the component and of everything below it to the output, pre-order, children
// in the host's order. Uses and restores scan.Indent and scan.TreeLevel. Stops at the first host
// failure or output write failure and returns the host error (or an empty optional). The walk
// keeps its own stack, so any depth is fine. A component met again below itself (a host may
// answer a cycle) stops the walk too: *ownAncestor is then its name as the host gave it, and the
// error names the call that returned it.
std::optional<host::HostError> TraverseAssy(BOMSub &scan, const host::HostComponent &component,
                                            int useFullComponentName, ScanProgress *progress,
                                            QString *ownAncestor);

// The part of the text after the last occurrence of the separator (the whole text without one).
QString TrimToLastSlash(const QString &text, const QString &separator);

} // namespace bom
