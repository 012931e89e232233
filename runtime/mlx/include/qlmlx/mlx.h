#pragma once
// The CPU runtime's public face: the few MLX calls the engine makes, under the
// same names (qlmlx:: instead of mlx::core::).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qlmlx/array.h"
#include "qlmlx/dtype.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/function.h"
#include "qlmlx/io_call.h"
#include "qlmlx/mlxfn_file.h"
#include "qlmlx/safetensors.h"

namespace qlmlx {

namespace random {
// The key MLX derives from a seed: uint32 [2] = {seed >> 32, seed & 0xffffffff}.
array key(uint64_t seed);
}  // namespace random

// Arrays are computed when a function returns, so there is nothing left to do.
void eval(const std::vector<array>& arrays);

size_t get_active_memory();
size_t get_cache_memory();
size_t get_peak_memory();
void reset_peak_memory();
void clear_cache();

}  // namespace qlmlx
