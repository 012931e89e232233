#include "qlmlx/thread_pool.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace qlmlx {
namespace {
thread_local bool in_pool_task = false;
}

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 1; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

namespace {
std::unique_ptr<ThreadPool>& shared_slot() {
  static std::unique_ptr<ThreadPool> pool = std::make_unique<ThreadPool>([] {
    if (const char* env = std::getenv("QLMLX_THREADS")) {
      const int n = std::atoi(env);
      if (n > 0) return unsigned(n);
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  }());
  return pool;
}
}  // namespace

ThreadPool& ThreadPool::shared() { return *shared_slot(); }

void ThreadPool::set_shared_size(unsigned threads) { shared_slot() = std::make_unique<ThreadPool>(threads); }

void ThreadPool::parallel_for(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& f) {
  if (n <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  const int64_t max_chunks = std::min<int64_t>(int64_t(size()), (n + grain - 1) / grain);
  if (max_chunks <= 1 || workers_.empty() || in_pool_task) {
    f(0, n);
    return;
  }
  std::lock_guard run_lock(run_mutex_);
  const int64_t chunk = (n + max_chunks - 1) / max_chunks;
  {
    std::lock_guard lock(mutex_);
    task_ = &f;
    n_ = n;
    chunk_ = chunk;
    next_ = 0;
    chunks_left_ = (n + chunk - 1) / chunk;
    ++generation_;
  }
  wake_.notify_all();
  // The caller takes chunks too.
  in_pool_task = true;
  for (;;) {
    int64_t begin;
    {
      std::lock_guard lock(mutex_);
      if (next_ >= n_) break;
      begin = next_;
      next_ += chunk_;
    }
    run_guarded(f, begin, std::min(begin + chunk, n));
    std::lock_guard lock(mutex_);
    if (--chunks_left_ == 0) done_.notify_all();
  }
  in_pool_task = false;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return chunks_left_ == 0; });
  task_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void ThreadPool::run_guarded(const std::function<void(int64_t, int64_t)>& f, int64_t begin, int64_t end) {
  try {
    f(begin, end);
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::current_exception();
  }
}

void ThreadPool::worker_loop() {
  in_pool_task = true;
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (generation_ != seen && task_ && next_ < n_); });
    if (stop_) return;
    seen = generation_;
    while (task_ && next_ < n_) {
      const int64_t begin = next_;
      next_ += chunk_;
      const int64_t end = std::min(begin + chunk_, n_);
      const auto* task = task_;
      lock.unlock();
      run_guarded(*task, begin, end);
      lock.lock();
      if (--chunks_left_ == 0) done_.notify_all();
    }
  }
}

}  // namespace qlmlx
