// Figures of the generation engine playing the benchmark model (the music
// model's shape, in its fused and its CPU-recorded form) through the realtime
// runner, as the app plays it: the audio is read with ql_read_audio in
// 512-sample callbacks at the pace of 48 kHz, with a ring of three frames, so
// a frame that comes late is heard as an underrun.
//  - the time of one frame as the runner measures it (ql_frame_ms: median,
//    p95, worst) and the underruns, on a quiet machine and beside a
//    concurrent CPU load of N busy threads (default: one per core);
//  - the cost of ql_read_audio per callback (median and p95).
// Usage: quietlume_engine_bench [seconds per run] [load threads]   (default 5, cores)
// The model's threads are the runtime's: QLMLX_THREADS, else the cores (at most 8).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_percentile.h"
#include "quietlume/busy_load.h"
#include "quietlume/quietlume_core.h"

namespace {

using Clock = std::chrono::steady_clock;
using quietlume::bench::percentile;

constexpr std::uint64_t kCallback = 512;
constexpr double kCallbackSeconds = double(kCallback) / 48000.0;
// Three frames queued: the least the runner keeps, so lateness is heard soon.
constexpr std::uint64_t kRingSamples = 5760;
// Frames whose time includes planning the graph, left out of the figures.
constexpr std::size_t kWarmFrames = 2;

struct PlayFigures {
    std::vector<double> frame_ms;
    std::uint64_t underruns = 0;
};

// Plays for `seconds`, reading as an audio callback would.
PlayFigures play(ql_handle handle, double seconds)
{
    PlayFigures f;
    ql_set_buffer_size(handle, kRingSamples);
    ql_start(handle);
    // Reading starts once the ring is full, as an output stream starts after its first buffer.
    while (ql_buffer_available(handle) < kRingSamples - 1920) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t dropped_before = ql_dropped_frames(handle);
    std::vector<float> left(kCallback), right(kCallback);
    const auto began = Clock::now();
    auto next = began;
    float last_ms = ql_frame_ms(handle);
    std::size_t frames = 0;
    while (Clock::now() - began < std::chrono::duration<double>(seconds)) {
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kCallbackSeconds));
        ql_read_audio(handle, left.data(), right.data(), kCallback);
        // The runner's figure changes once per frame; poll it between callbacks.
        while (Clock::now() < next) {
            const float ms = ql_frame_ms(handle);
            if (ms != last_ms) {
                last_ms = ms;
                if (++frames > kWarmFrames) f.frame_ms.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    f.underruns = ql_dropped_frames(handle) - dropped_before;
    ql_stop(handle);
    return f;
}

void report(const char* form, const char* setting, const PlayFigures& f, double seconds)
{
    std::printf(
        "%-6s %-22s ql_frame_ms median %6.2f  p95 %6.2f  max %6.2f over %4zu frames; underruns %llu in %.0f s\n", form,
        setting, percentile(f.frame_ms, 0.5), percentile(f.frame_ms, 0.95), percentile(f.frame_ms, 1.0),
        f.frame_ms.size(), static_cast<unsigned long long>(f.underruns), seconds);
}

// ql_read_audio per callback from a full ring with the generation thread stopped
// (the copy, the crossfade check, the gain and the recording test).
void read_cost(ql_handle handle)
{
    constexpr std::uint64_t kFullRing = 32768;
    ql_set_buffer_size(handle, kFullRing);
    std::vector<float> left(kCallback), right(kCallback);
    std::vector<double> read_ns;
    for (int round = 0; round < 2; ++round) {
        ql_start(handle);
        while (ql_buffer_available(handle) < kFullRing - 1920)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ql_stop(handle);
        while (ql_buffer_available(handle) >= kCallback) {
            const auto t0 = Clock::now();
            ql_read_audio(handle, left.data(), right.data(), kCallback);
            read_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
    }
    std::printf("ql_read_audio, 512 samples: median %.0f ns, p95 %.0f ns over %zu callbacks (budget 10.7 ms)\n",
                percentile(read_ns, 0.5), percentile(read_ns, 0.95), read_ns.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int load_threads = argc > 2 ? std::atoi(argv[2]) : int(std::thread::hardware_concurrency());
    const std::string resources = std::string(QL_DEMO_WEIGHTS_DIR) + "/resources";
    const char* threads = std::getenv("QLMLX_THREADS");
    std::printf("model threads: %s; load: %d busy threads; %.0f s per run\n",
                threads ? threads : "the cores (at most 8)", load_threads, seconds);
    bool first = true;
    for (const char* form : {"fused", "cpu"}) {
        const std::string graph = std::string(QL_BENCH_MODEL_DIR) + "/bench_model_" + form + ".mlxfn";
        ql_handle handle = ql_create();
        if (handle == nullptr || !ql_load(handle, resources.c_str(), graph.c_str())) {
            std::printf("engine bench: %s could not be loaded; no figures\n", graph.c_str());
            ql_destroy(handle);
            return 1;
        }
        report(form, "quiet", play(handle, seconds), seconds);
        {
            const quietlume::BusyLoad load(load_threads, std::chrono::seconds(int(seconds) + 60));
            const std::string setting = "beside " + std::to_string(load_threads) + " busy threads";
            report(form, setting.c_str(), play(handle, seconds), seconds);
        }
        if (first) read_cost(handle);
        first = false;
        ql_destroy(handle);
    }
    return 0;
}
