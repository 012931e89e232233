// The cost of handing one small loop to the thread pool, as a graph call does
// a thousand times, for loops of a few sizes (the work itself is a light pass
// over floats):
//  - back to back: microseconds per parallel_for, and the process's CPU time
//    per call (the workers' spinning between calls included);
//  - after a pause: one call after the workers have gone to sleep, as the
//    first loop of a frame played every 40 ms finds them, and its CPU time.
//   bench_thread_pool [threads] [calls]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "qlmlx/thread_pool.h"

namespace {

double process_cpu_us()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) * 1e-3;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Long enough for every worker to stop spinning and sleep.
constexpr auto kPause = std::chrono::milliseconds(2);

}  // namespace

int main(int argc, char** argv)
{
    const unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : 8;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
    qlmlx::ThreadPool pool(threads);
    std::printf("threads: %u, %d calls per size\n", pool.size(), calls);
    for (const int64_t n : {int64_t(1) << 14, int64_t(1) << 16, int64_t(1) << 18}) {
        std::vector<float> data(size_t(n), 1.0f);
        auto pass = [&] {
            pool.parallel_for(n, 2048, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; ++i) data[size_t(i)] = data[size_t(i)] * 0.999f + 0.001f;
            });
        };
        std::vector<double> per_call, cpu_per_call;
        for (int rep = 0; rep < 5; ++rep) {
            const double cpu0 = process_cpu_us();
            const auto t0 = std::chrono::steady_clock::now();
            for (int c = 0; c < calls; ++c) pass();
            per_call.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / calls);
            cpu_per_call.push_back((process_cpu_us() - cpu0) / calls);
        }
        std::vector<double> paused, paused_cpu;
        for (int c = 0; c < std::max(1, calls / 20); ++c) {
            std::this_thread::sleep_for(kPause);
            const double cpu0 = process_cpu_us();
            const auto t0 = std::chrono::steady_clock::now();
            pass();
            paused.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            // The workers' CPU until they sleep again belongs to this call too.
            std::this_thread::sleep_for(kPause);
            paused_cpu.push_back(process_cpu_us() - cpu0);
        }
        std::printf(
            "%7lld floats: back to back %.2f us per call (best %.2f), CPU %.2f us; after a pause %.2f us, "
            "CPU %.2f us\n",
            static_cast<long long>(n), median(per_call), *std::min_element(per_call.begin(), per_call.end()),
            median(cpu_per_call), median(paused), median(paused_cpu));
    }
    return 0;
}
