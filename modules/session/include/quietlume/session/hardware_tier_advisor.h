#pragma once

#include "quietlume/session/model_tier.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace quietlume {

// A first guess at the tier from the processor's brand string and the memory.
// Only Apple M-series names are recognised; any other processor gets the small
// model until a frame-time probe says otherwise.
struct HardwareTierAdvisor {
    static constexpr std::uint64_t minimumBaseMemory = 17179869184ULL;  // 16 GiB

    struct Chip {
        enum class Class { plain, pro, max, ultra };
        qint64 generation = 0;
        Class chipClass = Class::plain;
        friend bool operator==(const Chip &, const Chip &) = default;
    };

    static std::optional<Chip> parseChip(const QString &brandString);
    static ModelTier tier(const std::optional<Chip> &chip, std::uint64_t physicalMemory);
    static ModelTier tier(const QString &brandString, std::uint64_t physicalMemory)
    {
        return tier(parseChip(brandString), physicalMemory);
    }
};

std::string_view rawValue(HardwareTierAdvisor::Chip::Class chipClass);

}  // namespace quietlume
