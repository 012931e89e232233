// Figures of the prompt side over the generated demo weights (their models
// are tiny, so these show the engine's own overhead, not MusicCoCa's cost):
//  - one prompt request, from ql_set_prompts until the status reads ready,
//    for texts never seen (encoder runs) and for cached texts;
//  - a release and a prewarm of the encoder stack.
// Usage: quietlume_prompt_bench [rounds]   (default 50)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quietlume/quietlume_core.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double request(ql_handle handle, const std::string& text)
{
    const char* texts[1] = {text.c_str()};
    const float weights[1] = {1.0f};
    const auto start = Clock::now();
    ql_set_prompts(handle, texts, weights, 1);
    while (ql_prompt_status(handle) == 1 || ql_prompt_status(handle) == 0) std::this_thread::yield();
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string root = QL_DEMO_WEIGHTS_DIR;
    ql_handle handle = ql_create();
    if (handle == nullptr ||
        !ql_load(handle, (root + "/resources").c_str(), (root + "/models/mrt2_small/mrt2_small.mlxfn").c_str())) {
        std::printf("prompt bench: the demo weights could not be loaded; no figures\n");
        ql_destroy(handle);
        return 1;
    }
    ql_stop(handle);

    std::vector<double> fresh, cached, release, prewarm;
    for (int i = 0; i < rounds; ++i) fresh.push_back(request(handle, "bench prompt number " + std::to_string(i)));
    for (int i = 0; i < rounds; ++i) cached.push_back(request(handle, "bench prompt number " + std::to_string(i)));
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        ql_release_encoders(handle);
        release.push_back(ms_since(start));
        start = Clock::now();
        ql_prewarm_encoders(handle);
        prewarm.push_back(ms_since(start));
    }
    std::printf("prompt request, new text:    median %.3f ms  p95 %.3f ms\n", percentile(fresh, 0.5),
                percentile(fresh, 0.95));
    std::printf("prompt request, cached text: median %.3f ms  p95 %.3f ms\n", percentile(cached, 0.5),
                percentile(cached, 0.95));
    std::printf("encoder release:             median %.3f ms  p95 %.3f ms\n", percentile(release, 0.5),
                percentile(release, 0.95));
    std::printf("encoder prewarm:             median %.3f ms  p95 %.3f ms\n", percentile(prewarm, 0.5),
                percentile(prewarm, 0.95));
    ql_destroy(handle);
    return 0;
}
