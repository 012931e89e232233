#include "quietlume/busy_load.h"

#include <cstdint>

namespace quietlume {
namespace {

// Each thread walks its own 1 MiB buffer: enough to compete for the shared
// cache and memory bandwidth, not only for the cores.
constexpr std::size_t kBufferWords = (1u << 20) / sizeof(std::uint64_t);
// Work between two looks at the clock: well under a millisecond.
constexpr std::size_t kStrideWords = 4096;

std::atomic<std::uint64_t> g_sink{0};

void spin(std::stop_token stop, std::chrono::steady_clock::time_point until, std::atomic<int>& running)
{
    std::vector<std::uint64_t> buffer(kBufferWords, 1);
    std::uint64_t x = 0x9e3779b97f4a7c15ull ^ reinterpret_cast<std::uintptr_t>(&buffer);
    std::size_t at = 0;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
        for (std::size_t i = 0; i < kStrideWords; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            buffer[at] += x;
            at = (at + 1 + (x & 7)) % kBufferWords;
        }
    }
    // Publishes a result of the work so the optimiser cannot drop it.
    g_sink.fetch_xor(x + buffer[x % kBufferWords], std::memory_order_relaxed);
    running.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

BusyLoad::BusyLoad(int threads, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < threads; ++i) {
        running_.fetch_add(1, std::memory_order_relaxed);
        workers_.emplace_back([this, until](std::stop_token stop) { spin(stop, until, running_); });
    }
}

BusyLoad::~BusyLoad() { stop(); }

void BusyLoad::stop()
{
    for (std::jthread& w : workers_) w.request_stop();
    for (std::jthread& w : workers_)
        if (w.joinable()) w.join();
}

}  // namespace quietlume
