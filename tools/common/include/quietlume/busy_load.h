#pragma once
// A concurrent CPU load for benchmarks: N threads busy with arithmetic and
// memory traffic beside the work being measured, as a browser or a build
// would be on a desktop. The load is bounded: it stops when the object is
// destroyed or stop() is called, and by itself once `limit` has passed, so a
// benchmark that hangs or forgets it cannot leave cores spinning.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quietlume {

class BusyLoad {
public:
    static constexpr std::chrono::seconds kDefaultLimit{600};

    // threads <= 0 starts nothing (a quiet run).
    explicit BusyLoad(int threads, std::chrono::milliseconds limit = kDefaultLimit);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    int threads() const { return static_cast<int>(workers_.size()); }
    // Threads still spinning; 0 once stopped or past the limit.
    int running() const { return running_.load(std::memory_order_relaxed); }
    // Asks every thread to stop and waits for them.
    void stop();

private:
    std::vector<std::jthread> workers_;
    std::atomic<int> running_{0};
};

}  // namespace quietlume
