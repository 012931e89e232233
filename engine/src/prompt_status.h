#pragma once

#include <cstdint>

namespace magentart::core {

// The one status the application polls, from the text-encoder status t and
// the quantizer status q: failed wins, then working, then the text side ready.
constexpr std::int32_t combined_prompt_status(std::int32_t t, std::int32_t q)
{
    if (t == 3 || q == 3) return 3;
    if (t == 1 || q == 1) return 1;
    if (t == 2) return 2;
    return 0;
}

}  // namespace magentart::core
