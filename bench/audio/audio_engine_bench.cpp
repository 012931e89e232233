// Figures for the audio-engine object's output node: what one audio callback of 512
// frames costs when it pulls the engine's frames through ql_read_audio, with no model
// (the silence path) and with the toy music model generating, next to a plain copy of
// the same samples as the baseline.

#include "bench_percentile.h"
#include "quietlume/audio/engine_source_node.h"
#include "quietlume/audio/render_pump.h"
#include "quietlume/quietlume_core.h"

#include "toy_weights.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using quietlume::EngineSourceNode;
using quietlume::RenderPump;
using quietlume::bench::percentile;

namespace {

constexpr std::uint32_t kFrames = 512;
constexpr double kCallbackNs = 1e9 * kFrames / 48000.0;
constexpr int kCalls = 20000;

void print(const char *what, const std::vector<double> &ns)
{
    if (ns.empty()) {
        std::printf("  %-34s no calls measured\n", what);
        return;
    }
    std::printf("  %-34s median %8.1f ns   p95 %8.1f ns   max %9.1f ns   (%.4f %% of a callback, %zu calls)\n", what,
                percentile(ns, 0.5), percentile(ns, 0.95), *std::max_element(ns.begin(), ns.end()),
                100.0 * percentile(ns, 0.5) / kCallbackNs, ns.size());
}

// One audio callback as the stream makes it: the pump, then the node's render.
std::vector<double> timeCallbacks(ql_handle handle, bool waitForQueuedFrames)
{
    RenderPump pump(&EngineSourceNode::render, handle);
    std::vector<float> planar(2 * kFrames);
    std::vector<double> ns;
    ns.reserve(kCalls);
    // Bounded in time too: the toy model generates only so fast.
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    for (int call = -500; call < kCalls && Clock::now() < deadline; ++call) {  // the first 500 warm up
        while (waitForQueuedFrames && ql_buffer_available(handle) < kFrames)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto start = Clock::now();
        RenderPump::streamCallback(planar.data(), nullptr, kFrames, 0.0, 0, &pump);
        const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (call >= 0) ns.push_back(elapsed);
    }
    return ns;
}

std::vector<double> timePlainCopy()
{
    std::vector<float> source(2 * kFrames, 0.25f), target(2 * kFrames);
    std::vector<double> ns;
    for (int call = 0; call < kCalls; ++call) {
        const auto start = Clock::now();
        std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
        asm volatile("" : : "r"(target.data()) : "memory");
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    return ns;
}

}  // namespace

int main()
{
    std::printf("audio callback of %u frames through ql_read_audio (up to %d calls each)\n", kFrames, kCalls);
    print("plain copy of 2 x 512 floats", timePlainCopy());

    const ql_handle handle = ql_create();
    print("no model loaded (silence)", timeCallbacks(handle, false));

    quietlume_test::ToyWeights weights("audio-bench");
    if (!ql_load(handle, weights.resources().c_str(), weights.graph().c_str())) {
        std::printf("  toy model: the engine could not load it; no figures with a model\n");
        ql_destroy(handle);
        return 0;
    }
    ql_set_buffer_size(handle, 98304);
    ql_start(handle);
    print("toy model generating", timeCallbacks(handle, true));
    std::printf("  underruns while measured: %llu; last frame took %.2f ms to generate\n",
                static_cast<unsigned long long>(ql_dropped_frames(handle)), double(ql_frame_ms(handle)));
    ql_stop(handle);
    ql_destroy(handle);
    return 0;
}
