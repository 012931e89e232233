#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quietlume {

// Reads an enumeration back from its raw string: exact match against every
// case's rawValue(), anything else has no value.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> fromRawValue(const std::array<Enum, N> &allCases, std::string_view raw)
{
    for (Enum value : allCases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace quietlume
