/*
 * Builds a random key from a 64-bit seed, high word first.
 */
#include "qlmlx/mlx.h"

namespace qlmlx::random {

array key(uint64_t seed)
{
    const uint32_t words[2] = {uint32_t(seed >> 32), uint32_t(seed & 0xffffffffu)};
    return array(words, Shape{2});
}

}  // namespace qlmlx::random
