// Allocations per warm call of a planned graph. Counts every operator new of
// this process (its own test binary) while fixture graphs run; the buffers of
// array data come from the allocator's cache and are not counted here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "qlmlx/mlx.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qlmlx {
namespace {

class WarmCallAllocations : public ::testing::TestWithParam<const char*> {};

// Once warm, every call allocates the same: nothing builds up from call to call.
TEST_P(WarmCallAllocations, AreTheSameForEveryWarmCall) {
  const std::string base = std::string(QL_TEST_DATA_DIR) + "/mlx/mlx-0.32/" + GetParam();
  const ImportedFunction fn = import_function(base + ".mlxfn");
  const IoCall call = gather_call(fn.program_file(), load_safetensors(base + "_io.safetensors").first, "");
  ASSERT_TRUE(call.kwargs.empty());
  const CompiledFunction compiled = compile(fn);
  std::vector<long> counts;
  for (int i = 0; i < 6; ++i) {
    Args args = call.args;
    allocations = 0;
    counting = true;
    const std::vector<array> out = compiled(std::move(args));
    counting = false;
    counts.push_back(allocations.load());
  }
  std::printf("%s: %ld allocations in the first call, %ld in each warm call\n", GetParam(), counts[0], counts[5]);
  for (size_t i = 3; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[2]) << "call " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WarmCallAllocations,
                         ::testing::Values("a_elementwise_matmul", "c_transformer_sampling_quant"));

}  // namespace
}  // namespace qlmlx
