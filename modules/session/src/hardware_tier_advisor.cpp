/*
 * Turns a processor brand string into a chip generation and class, and those into a model tier.
 * parseChip reads the words by position, and tier takes its result together with the memory size.
 * An unreadable chip or too little memory ends at the small tier.
 */
#include "quietlume/session/hardware_tier_advisor.h"

#include "strict_integer.h"

#include <QStringList>

namespace quietlume {

using Chip = HardwareTierAdvisor::Chip;

std::string_view rawValue(Chip::Class chipClass)
{
    switch (chipClass) {
        case Chip::Class::plain: return "plain";
        case Chip::Class::pro: return "pro";
        case Chip::Class::max: return "max";
        case Chip::Class::ultra: return "ultra";
    }
    return "plain";
}

std::optional<Chip> HardwareTierAdvisor::parseChip(const QString &brandString)
{
    const QStringList pieces = brandString.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces[0] != QLatin1String("Apple") || !pieces[1].startsWith(u'M')) return std::nullopt;
    // "Apple M3 Pro" gives generation 3, taken from the text after the M.
    const auto generation = strictInteger(QStringView(pieces[1]).mid(1));
    if (!generation || *generation <= 0) return std::nullopt;
    Chip chip{*generation, Chip::Class::plain};
    // A third word other than these three leaves the class plain.
    if (pieces.size() > 2) {
        const QString word = pieces[2].toLower();
        if (word == QLatin1String("pro"))
            chip.chipClass = Chip::Class::pro;
        else if (word == QLatin1String("max"))
            chip.chipClass = Chip::Class::max;
        else if (word == QLatin1String("ultra"))
            chip.chipClass = Chip::Class::ultra;
    }
    return chip;
}

ModelTier HardwareTierAdvisor::tier(const std::optional<Chip> &chip, std::uint64_t physicalMemory)
{
    // Memory is checked first, so even an ultra chip gets small without enough of it.
    if (physicalMemory < minimumBaseMemory || !chip) return ModelTier::small;
    switch (chip->chipClass) {
        case Chip::Class::plain: return ModelTier::small;
        // An M3 Pro gets small, an M4 Pro base.
        case Chip::Class::pro: return chip->generation < 4 ? ModelTier::small : ModelTier::base;
        case Chip::Class::max: return chip->generation < 2 ? ModelTier::small : ModelTier::base;
        case Chip::Class::ultra: return ModelTier::base;
    }
    return ModelTier::small;
}

}  // namespace quietlume
