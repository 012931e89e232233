// The cost of handing one small loop to the thread pool, as a graph call does
// a thousand times: microseconds per parallel_for, back to back, for loops of a
// few sizes (the work itself is a light pass over floats).
//   bench_thread_pool [threads] [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qlmlx/thread_pool.h"

int main(int argc, char** argv)
{
    const unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : 8;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
    qlmlx::ThreadPool pool(threads);
    std::printf("threads: %u, %d calls per size\n", pool.size(), calls);
    for (const int64_t n : {int64_t(1) << 14, int64_t(1) << 16, int64_t(1) << 18}) {
        std::vector<float> data(size_t(n), 1.0f);
        std::vector<double> per_call;
        for (int rep = 0; rep < 5; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int c = 0; c < calls; ++c)
                pool.parallel_for(n, 2048, [&](int64_t b, int64_t e) {
                    for (int64_t i = b; i < e; ++i) data[size_t(i)] = data[size_t(i)] * 0.999f + 0.001f;
                });
            per_call.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / calls);
        }
        std::sort(per_call.begin(), per_call.end());
        std::printf("%7lld floats: median %.2f us per call (best %.2f)\n", static_cast<long long>(n), per_call[2],
                    per_call[0]);
    }
    return 0;
}
