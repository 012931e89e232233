#pragma once

#include "toy_weights.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace quietlume::testing {

// Whether the engine itself (through its C functions alone) loads the toy weights laid
// out under `root`; empty when it does, else why not. Tests that need the toy model
// playing skip with this reason while the engine cannot run its graph.
QString toyModelUnloadableReason(const QString &root);

// The first `frames` frames of a fresh take of seed rotation 0 under `anchors` blended
// by `weights`, as the toy's codes, played by the engine alone through its C functions:
// what the object must play once it has applied those prompts. Empty when the prompts fail.
std::vector<quietlume_test::ToyFit> toyTakeUnder(const QString &root, const QStringList &anchors,
                                                 const std::vector<float> &weights, std::size_t frames);

}  // namespace quietlume::testing
