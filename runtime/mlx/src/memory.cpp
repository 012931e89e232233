/*
 * Forwards memory counters and cache control to the allocator, which holds the state; `eval`
 * ignores its arrays and does nothing.
 */
#include "qlmlx/allocator.h"
#include "qlmlx/mlx.h"

namespace qlmlx {

void eval(const std::vector<array>&) {}

size_t get_active_memory() { return allocator::active_bytes(); }
size_t get_cache_memory() { return allocator::cached_bytes(); }
size_t get_peak_memory() { return allocator::peak_bytes(); }
void reset_peak_memory() { allocator::reset_peak(); }
void clear_cache() { allocator::clear_cache(); }

}  // namespace qlmlx
