// Per-call time of the planned (compiled) fixtures, beside MLX's CPU figures
// for the same files (compiled imported function, 100 calls after the first,
// 8-core x86-64; from tests/data/mlx/README.md).
//   bench_mlx [calls] [data folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qlmlx/mlx.h"

namespace {

// The fixture and version name the files to load, and the two times are printed beside the
// measured ones without being compared, so a slow run still exits with 0.
struct Baseline {
    const char* fixture;
    const char* version;
    double median_ms, p95_ms;
};
constexpr Baseline kMlx[] = {
    {"a_elementwise_matmul", "mlx-0.31.1", 0.045, 0.105},
    {"a_elementwise_matmul", "mlx-0.32", 0.117, 0.173},
    {"toy_music", "mlx-0.31.1", 1.950, 2.209},
    {"toy_music", "mlx-0.32", 1.728, 1.802},
    {"c_transformer_sampling_quant", "mlx-0.31.1", 0.496, 0.851},
    {"c_transformer_sampling_quant", "mlx-0.32", 0.827, 0.982},
};

// Takes the nearest rank: with 200 sorted times, p95 is 0.95 * 199 + 0.5 = 189.55, so index 189.
// The list must not be empty, since size() - 1 would wrap; main keeps calls at 1 or more for this.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void bench(const std::string& data, const Baseline& b, int calls)
{
    using clock = std::chrono::steady_clock;
    const std::string dir = data + "/mlx/" + b.version + "/";
    const auto io = qlmlx::load_safetensors(dir + b.fixture + "_io.safetensors").first;
    // The first figure covers import, compile, argument gathering and one call; reading the
    // safetensors inputs stays outside it.
    const auto t0 = clock::now();
    const qlmlx::ImportedFunction fn = qlmlx::import_function(dir + b.fixture + ".mlxfn");
    const qlmlx::CompiledFunction compiled = qlmlx::compile(fn);
    const bool toy = std::string(b.fixture) == "toy_music";
    qlmlx::IoCall call = qlmlx::gather_call(fn.program_file(), io, toy ? "frame0_" : "");
    std::vector<qlmlx::array> args = call.args;
    auto out = compiled(args);
    const double first_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        // Output 0 is not state; output s replaces argument 8 + s, so output 1 goes to argument 9,
        // after the nine frame inputs. This happens before the timer starts, so the copying is not
        // measured.
        if (toy)  // the state is fed back, as the engine does every frame
            for (size_t s = 1; s < out.size(); ++s) args[8 + s] = out[s];
        const auto t = clock::now();
        out = compiled(args);
        times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t).count());
    }
    std::printf("%-30s %-11s first %8.2f ms  median %7.3f ms  p95 %7.3f ms   MLX median %6.3f ms  p95 %6.3f ms\n",
                b.fixture, b.version, first_ms, percentile(times, 0.5), percentile(times, 0.95), b.median_ms, b.p95_ms);
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and becomes one call.
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string data = argc > 2 ? argv[2] : QL_TEST_DATA_DIR;
    try {
        // An exception from one fixture ends the whole run, so the later ones print nothing.
        for (const auto& b : kMlx) bench(data, b, calls);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_mlx: %s\n", e.what());
        return 1;
    }
    std::printf("memory: active %zu bytes, cached %zu bytes, peak %zu bytes\n", qlmlx::get_active_memory(),
                qlmlx::get_cache_memory(), qlmlx::get_peak_memory());
    return 0;
}
