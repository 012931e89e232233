#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace magentart::core {

// Lower-cases ASCII capitals only, byte by byte: the bytes of multi-byte
// characters stay, and the result never depends on the process locale.
std::string ascii_lower(std::string_view text);

// "musiccoca:c0,c1,...,c11": twelve raw style codes that bypass the encoders.
inline constexpr std::string_view kOverridePrefix = "musiccoca:";

struct OverrideParse {
    bool accepted = false;             // exactly 12 codes, each -1..1023
    std::vector<std::int32_t> tokens;  // the codes read before the parse ended
};

// Parses what follows the prefix: pieces split at ',', trimmed of blanks, an
// empty piece skipped; each a decimal integer as std::stoi reads one. The first
// piece that is not a number, or a code outside -1..1023, ends the parse.
OverrideParse parse_musiccoca_override(std::string_view rest);

// "a b c " : each value followed by one space, as the engine's token lines print them.
std::string tokens_line(const std::vector<std::int32_t>& tokens);

}  // namespace magentart::core
