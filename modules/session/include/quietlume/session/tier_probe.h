#pragma once

#include "quietlume/session/tier_selector.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quietlume {

// Where measured frame times come from: the engine after a model has loaded.
// Kept abstract so that the tier rules do not depend on the engine.
class FrameTimeSource {
public:
    virtual ~FrameTimeSource() = default;
    virtual std::vector<double> frameTimesMs() const = 0;
};

struct TierProbe {
    // The first start's guess: when no verdict is stored, the hardware advice
    // is recorded. Returns the tier recorded, if any.
    static std::optional<ModelTier> recordHardwareAdviceIfUnset(TierSelector &selector, const QString &brandString,
                                                                std::uint64_t physicalMemory);

    // After a load: judge the frame times against the budget of the tier that
    // ran them, and record the verdict when there were enough samples.
    static std::optional<ModelTier> recordVerdict(TierSelector &selector, ModelTier loadedTier,
                                                  const FrameTimeSource &source);
};

}  // namespace quietlume
