#pragma once
// A fixed set of worker threads for splitting one kernel's rows. Work is split
// into contiguous ranges, so each row is computed by one thread and results do
// not depend on the thread count.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qlmlx {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned size() const { return unsigned(workers_.size()) + 1; }

  // Runs f(begin, end) over [0, n) in ranges of at least `grain` items, on the
  // workers and the calling thread, and returns when all ranges are done. Called
  // from inside a task it runs inline.
  void parallel_for(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& f);

  // The pool shared by all kernels: QLMLX_THREADS threads, else the core count (at most 8).
  static ThreadPool& shared();
  // Replaces the shared pool; call only while no kernel runs.
  static void set_shared_size(unsigned threads);

 private:
  void worker_loop();
  void run_guarded(const std::function<void(int64_t, int64_t)>& f, int64_t begin, int64_t end);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::mutex run_mutex_;  // one parallel_for at a time
  const std::function<void(int64_t, int64_t)>* task_ = nullptr;
  int64_t n_ = 0;
  int64_t chunk_ = 0;
  int64_t next_ = 0;
  int64_t chunks_left_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace qlmlx
