/*
 * Names the weights of an engine tier and builds the engine's errors, which static factories
 * create and description() turns into text.
 */
#include "quietlume/audio/engine_tier.h"

#include <utility>

namespace quietlume {

QString engineTierStem(EngineTier tier)
{
    return tier == EngineTier::base ? QStringLiteral("mrt2_base") : QStringLiteral("mrt2_small");
}

EngineError::EngineError(Kind kind, EngineTier tier, QString expectedPath)
    : m_kind(kind), m_tier(tier), m_expectedPath(std::move(expectedPath))
{}

EngineError EngineError::weightsNotDownloaded(EngineTier tier, QString expectedPath)
{
    return EngineError(Kind::weightsNotDownloaded, tier, std::move(expectedPath));
}

// Tier and path only fill the constructor's parameters here; description() reads them for
// weightsNotDownloaded alone.
EngineError EngineError::loadFailed() { return EngineError(Kind::loadFailed, EngineTier::small, {}); }

EngineError EngineError::notLoaded() { return EngineError(Kind::notLoaded, EngineTier::small, {}); }

QString EngineError::description() const
{
    switch (m_kind) {
        case Kind::weightsNotDownloaded:
            return engineTierStem(m_tier) + QStringLiteral(" weights not downloaded (expected at ") + m_expectedPath +
                   QStringLiteral(")");
        case Kind::loadFailed: return QStringLiteral("engine failed to load model or assets");
        case Kind::notLoaded: return QStringLiteral("engine not loaded \u2014 call load(tier:) first");
    }
    // Reached when the kind matches no case; without a default label the compiler can warn about a
    // kind left out.
    return {};
}

}  // namespace quietlume
