// The STEP parse itself, with Open CASCADE: linked only into the reader process
// (tralvex-step-reader), never into the host.
#pragma once

#include "productstructure.h"

namespace sim::step {

// Parses a STEP file and collects its product definitions and assembly usages. Returns "" or the
// reason it is refused, the sentence that follows the file's path ("broken STEP file (...)");
// out is then empty. Running out of memory is thrown on (std::bad_alloc or the library's own).
QString readProductStructure(const QString &filePath, ProductStructure &out);

} // namespace sim::step
