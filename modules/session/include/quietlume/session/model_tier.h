#pragma once

#include "quietlume/session/raw_value.h"

#include <array>
#include <optional>
#include <string_view>

namespace quietlume {

// The two sizes of the music model. Raw strings are stored in the settings and
// match exactly, letter case included.
enum class ModelTier { base, small };

inline constexpr std::array<ModelTier, 2> kAllModelTiers{ModelTier::base, ModelTier::small};

constexpr std::string_view rawValue(ModelTier tier) { return tier == ModelTier::base ? "base" : "small"; }

// The model's file stem in the weights folder.
constexpr std::string_view modelName(ModelTier tier) { return tier == ModelTier::base ? "mrt2_base" : "mrt2_small"; }

constexpr std::optional<ModelTier> modelTierFromRaw(std::string_view raw) { return fromRawValue(kAllModelTiers, raw); }

// The user's engine preference: let the verdict decide, or ask for the small model.
enum class EnginePreference { automatic, light };

inline constexpr std::array<EnginePreference, 2> kAllEnginePreferences{EnginePreference::automatic,
                                                                       EnginePreference::light};

constexpr std::string_view rawValue(EnginePreference preference)
{
    return preference == EnginePreference::automatic ? "auto" : "light";
}

constexpr std::optional<EnginePreference> enginePreferenceFromRaw(std::string_view raw)
{
    return fromRawValue(kAllEnginePreferences, raw);
}

// While the small model plays its sampling is softened a little.
struct SmallTierVoicing {
    static constexpr double temperatureScale = 0.85;
    static constexpr double topKCap = 32;

    static constexpr double temperature(double t) { return t * temperatureScale; }
    static constexpr double topK(double k) { return k <= topKCap ? k : topKCap; }
};

}  // namespace quietlume
