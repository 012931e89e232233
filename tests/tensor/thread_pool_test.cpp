#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "qlmlx/thread_pool.h"

namespace qlmlx {
namespace {

TEST(ThreadPool, CoversEveryIndexOnceAndPropagatesErrors) {
  ThreadPool pool(4);
  for (int64_t n : {1, 7, 1000, 100003}) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
    pool.parallel_for(n, 16, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) hits[size_t(i)]++;
      // Nested calls run inline instead of deadlocking.
      pool.parallel_for(4, 1, [](int64_t, int64_t) {});
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "n=" << n;
  }
  EXPECT_THROW(pool.parallel_for(100, 1, [](int64_t b, int64_t) {
    if (b > 50) throw std::runtime_error("boom");
  }), std::runtime_error);
  std::atomic<int64_t> sum = 0;
  pool.parallel_for(10, 1, [&](int64_t b, int64_t e) { sum += e - b; });
  EXPECT_EQ(sum.load(), 10);  // still usable after an error
}

}  // namespace
}  // namespace qlmlx
