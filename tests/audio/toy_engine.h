#pragma once

#include <QString>

namespace quietlume::testing {

// Whether the engine itself (through its C functions alone) loads the toy weights laid
// out under `root`; empty when it does, else why not. Tests that need the toy model
// playing skip with this reason while the engine cannot run its graph.
QString toyModelUnloadableReason(const QString &root);

} // namespace quietlume::testing
