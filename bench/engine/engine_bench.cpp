// Figures of the generation engine on the toy music model:
//  - frames per second through the realtime runner (generation thread filling
//    the rings while a reader drains them), against the 25 frames/s of real time;
//  - the time of one frame as the runner measures it (median and p95);
//  - the cost of ql_read_audio per 512-sample callback (median and p95).
// Usage: quietlume_engine_bench [seconds]   (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quietlume/quietlume_core.h"
#include "toy_weights.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const quietlume_test::ToyWeights weights("bench");
    ql_handle handle = ql_create();
    if (handle == nullptr || !ql_load(handle, weights.resources().c_str(), weights.graph().c_str())) {
        std::printf("engine bench: the toy model could not be loaded; no figures\n");
        ql_destroy(handle);
        return 1;
    }

    // Throughput through the runner: drain as fast as frames arrive.
    ql_set_buffer_size(handle, 131072);
    ql_start(handle);
    std::vector<float> left(512), right(512);
    std::vector<double> frame_ms;
    std::uint64_t samples = 0;
    const auto began = Clock::now();
    const auto until = began + std::chrono::duration<double>(seconds);
    float last_ms = -1.0f;
    while (Clock::now() < until) {
        if (ql_buffer_available(handle) >= 512) {
            ql_read_audio(handle, left.data(), right.data(), 512);
            samples += 512;
        } else {
            std::this_thread::yield();
        }
        const float ms = ql_frame_ms(handle);
        if (ms != last_ms) frame_ms.push_back(ms), last_ms = ms;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    const double fps = static_cast<double>(samples) / 1920.0 / elapsed;
    std::printf("toy model through the runner: %.1f frames/s (%.1fx real time), %llu samples in %.2f s\n", fps,
                fps / 25.0, static_cast<unsigned long long>(samples), elapsed);
    std::printf("frame time (runner's timing, %zu frames seen): median %.3f ms, p95 %.3f ms\n", frame_ms.size(),
                percentile(frame_ms, 0.5), percentile(frame_ms, 0.95));

    // ql_read_audio per 512-sample callback, from a full ring with the
    // generation thread stopped (the copy, crossfade check, gain and recording test).
    ql_set_buffer_size(handle, 131072);
    std::vector<double> read_ns;
    for (int round = 0; round < 10; ++round) {
        ql_start(handle);
        while (ql_buffer_available(handle) < 131072 - 1920) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ql_stop(handle);
        while (ql_buffer_available(handle) >= 512) {
            const auto t0 = Clock::now();
            ql_read_audio(handle, left.data(), right.data(), 512);
            read_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
    }
    std::printf("ql_read_audio, 512 samples: median %.0f ns, p95 %.0f ns over %zu callbacks (budget 10.7 ms)\n",
                percentile(read_ns, 0.5), percentile(read_ns, 0.95), read_ns.size());

    ql_destroy(handle);
    return 0;
}
