// Per-call time of the packed-weight products against dequantizing then BLAS,
// for the shapes of a width-512 decoder, on 1 thread and on the shared pool
// (the BLAS columns are measured for weights stored [N, K] only); first, the
// products of a benchmark-model frame on their own, on 1 thread and the pool,
// and those of the small model's temporal decoder, read from memory.
//   bench_qmm [calls] [--decoder-only]
// Prints the median and the fastest call in microseconds: on a busy machine
// the fastest is the steadier figure. G/s: multiply-adds per second of the
// fastest call on 1 thread.
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "qlmlx/thread_pool.h"
#include "quantized_affine.h"

namespace {

using qlmlx::ThreadPool;
using namespace qlmlx::detail;

struct Timing {
    double median_us, best_us;
};

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <class F>
Timing time_calls(int calls, F&& f)
{
    using clock = std::chrono::steady_clock;
    f();
    std::vector<double> t(size_t(std::max(calls, 1)));
    for (double& us : t) {
        const auto t0 = clock::now();
        f();
        us = std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front()};
}

// The path large row counts take: the whole matrix to floats, then BLAS in
// column blocks of 128 on the pool.
void dequantize_then_blas(const std::vector<float>& x, const AffineWeights& w, std::vector<float>& wf,
                          std::vector<float>& out, int64_t rows)
{
    affine_dequantize(w, wf.data());
    const int64_t N = w.rows, K = w.cols;
    auto block = [&](int64_t n0, int64_t n1) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(n1 - n0), int(K), 1.0f, x.data(), int(K),
                    wf.data() + n0 * K, int(K), 0.0f, out.data() + n0, int(N));
    };
    if (rows * N * K < (int64_t(1) << 21) || N < 256) return block(0, N);
    ThreadPool::shared().parallel_for((N + 127) / 128, 1, [&](int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b) block(b * 128, std::min(N, (b + 1) * 128));
    });
}

// Random packed codes with one scale and one bias per group of 64, seen as
// rows x cols weights of `bits` bits. `view` points into the storage, which a
// move keeps and a copy would not.
struct RandomWeights {
    std::vector<uint32_t> packed;
    std::vector<float> scales, biases;
    AffineWeights view;

    RandomWeights(int64_t rows, int64_t cols, int bits, std::mt19937& rng)
        : packed(size_t(rows * cols * bits / 32))
        , scales(size_t(rows * cols / 64), 0.01f)
        , biases(scales.size(), -0.05f)
    {
        for (uint32_t& v : packed) v = uint32_t(rng());
        view = {packed.data(), scales.data(), biases.data(), rows, cols, bits, 64};
    }
    RandomWeights(const RandomWeights&) = delete;
    RandomWeights& operator=(const RandomWeights&) = delete;
    RandomWeights(RandomWeights&&) = default;
};

}  // namespace

// The products of an 8-layer width-512 decoder for one frame, each matrix
// used once per pass as in a frame, so the weights come from memory rather
// than from cache. Prints per-shape totals of a pass.
void decoder_pass(int calls, unsigned pool)
{
    struct Layer {
        int64_t N, K;
    };
    const Layer shapes[] = {{1536, 512}, {512, 512}, {2048, 512}, {512, 2048}};
    constexpr int kLayers = 8;
    constexpr size_t kRows = 3;  // the guided batch: condition, without style, without notes
    std::mt19937 rng(2);
    std::vector<RandomWeights> weights;
    for (int l = 0; l < kLayers; ++l)
        for (const Layer& s : shapes) weights.emplace_back(s.N, s.K, 4, rng);
    std::vector<float> x(kRows * 2048, 0.5f), out(kRows * 2048);
    for (unsigned threads : {1u, pool}) {
        ThreadPool::set_shared_size(threads);
        std::vector<std::vector<double>> per_shape(4);
        std::vector<double> total;
        for (int c = 0; c < calls; ++c) {
            double pass = 0;
            std::vector<double> shape_us(4, 0.0);
            for (size_t i = 0; i < weights.size(); ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                affine_qmm_transposed(x.data(), weights[i].view, out.data(), kRows);
                const double us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
                shape_us[i % 4] += us;
                pass += us;
            }
            for (size_t k = 0; k < 4; ++k) per_shape[k].push_back(shape_us[k]);
            total.push_back(pass);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("decoder pass of 3 rows, %u thread(s): median %.1f us (", threads, median(total));
        for (size_t k = 0; k < 4; ++k)
            std::printf("%s%lldx%lld x8 %.1f", k ? ", " : "", (long long)shapes[k].N, (long long)shapes[k].K,
                        median(per_shape[k]));
        std::printf(")\n");
    }
}

// The linear layers of one frame of the benchmark model (bench_model.h), in
// frame order and with nothing between them: how far the products alone gain
// from threads. The temporal decoder's 8 layers run on 1 row, each with its own
// weights; the depth decoder's 2 shared layers on the 3 guidance rows, once per
// level, each level ending in its own head. Passes alternate between 1 thread
// and the pool, so that a change in the machine's load reaches both columns.
void frame_products_pass(int passes, unsigned pool)
{
    struct Product {
        int64_t rows;
        std::vector<AffineWeights> siblings;  // one loop over all of them, as the runtime groups them
    };
    std::mt19937 rng(3);
    std::vector<RandomWeights> store;
    auto product = [&](int64_t rows, std::initializer_list<std::pair<int64_t, int64_t>> shapes) {
        Product p{rows, {}};
        for (const auto& [N, K] : shapes) p.siblings.push_back(store.emplace_back(N, K, 4, rng).view);
        return p;
    };
    std::vector<Product> frame;
    for (int l = 0; l < 8; ++l) {
        frame.push_back(product(1, {{512, 512}, {512, 512}, {512, 512}}));
        frame.push_back(product(1, {{512, 512}}));
        frame.push_back(product(1, {{2048, 512}}));
        frame.push_back(product(1, {{512, 2048}}));
    }
    std::vector<Product> depth_layers;
    for (int l = 0; l < 2; ++l) {
        depth_layers.push_back(product(3, {{256, 256}, {256, 256}, {256, 256}}));
        depth_layers.push_back(product(3, {{256, 256}}));
        depth_layers.push_back(product(3, {{768, 256}, {768, 256}}));
        depth_layers.push_back(product(3, {{256, 768}}));
    }
    for (int level = 0; level < 12; ++level) {
        frame.insert(frame.end(), depth_layers.begin(), depth_layers.end());
        frame.push_back(product(3, {{1024, 256}}));
    }
    std::vector<float> x(3 * 2048, 0.5f), out(3 * 3 * 2048);
    float* const outs[] = {out.data(), out.data() + 3 * 2048, out.data() + 6 * 2048};
    double macs = 0;
    for (const Product& f : frame)
        for (const AffineWeights& w : f.siblings) macs += double(f.rows * w.rows * w.cols);
    auto pass = [&](AffineKernels kernels) {
        for (const Product& f : frame)
            affine_qmm_transposed_many(kernels, x.data(), f.rows, f.siblings.data(), outs, int64_t(f.siblings.size()));
    };
    // 1 thread with the AVX2 loops, 1 thread and the pool with the best ones.
    // On 1 thread the thread's own CPU time too: on a shared machine it leaves
    // out the time other processes held the core.
    std::vector<double> avx2, one, many, one_cpu;
    for (int p = 0; p < 3 * passes; ++p) {
        ThreadPool::set_shared_size(p % 3 == 2 ? pool : 1);
        const AffineKernels kernels = p % 3 == 0 ? AffineKernels::avx2 : AffineKernels::best;
        const double cpu0 = thread_cpu_ms();
        (p % 3 == 0 ? avx2 : p % 3 == 1 ? one : many).push_back(time_calls(3, [&] { pass(kernels); }).median_us / 1000);
        if (p % 3 == 1) one_cpu.push_back((thread_cpu_ms() - cpu0) / 4);  // time_calls makes 3 calls and a warm-up
    }
    for (auto* v : {&avx2, &one, &many, &one_cpu}) std::sort(v->begin(), v->end());
    const double avx2_ms = avx2[avx2.size() / 2], one_ms = one[one.size() / 2], many_ms = many[many.size() / 2];
    std::printf(
        "products of a benchmark-model frame (%zu loops, %.1f M multiply-adds), ms median / best: 1 thread %.2f / %.2f "
        "(%.1f / %.1f G multiply-adds/s), %u threads %.2f / %.2f: %.1fx / %.1fx\n",
        frame.size(), macs / 1e6, one_ms, one.front(), macs / one_ms / 1e6, macs / one.front() / 1e6, pool, many_ms,
        many.front(), one_ms / many_ms, one.front() / many.front());
    const double cpu_ms = one_cpu[one_cpu.size() / 2];
    std::printf("  1 thread in its own CPU time: %.2f / %.2f ms (%.1f / %.1f G multiply-adds/s)\n", cpu_ms,
                one_cpu.front(), macs / cpu_ms / 1e6, macs / one_cpu.front() / 1e6);
    std::printf("  the same on 1 thread with the AVX2 loops: %.2f / %.2f ms (%.1f / %.1f G multiply-adds/s)\n", avx2_ms,
                avx2.front(), macs / avx2_ms / 1e6, macs / avx2.front() / 1e6);
}

// The linear layers of the small benchmark model's temporal decoder for one
// frame (16 layers of width 1024, MLP 4096, one row), each matrix read once a
// pass: 201 M weights and their scales and biases, 126 MB, far more than the
// caches hold, as in a frame of that model. Passes alternate between 1 thread
// and the pool.
void temporal_pass_from_memory(int passes, unsigned pool)
{
    struct Product {
        std::vector<AffineWeights> siblings;
    };
    std::mt19937 rng(4);
    std::vector<RandomWeights> store;
    std::vector<Product> frame;
    auto product = [&](std::initializer_list<std::pair<int64_t, int64_t>> shapes) {
        Product p;
        for (const auto& [N, K] : shapes) p.siblings.push_back(store.emplace_back(N, K, 4, rng).view);
        frame.push_back(std::move(p));
    };
    for (int l = 0; l < 16; ++l) {
        product({{1024, 1024}, {1024, 1024}, {1024, 1024}});
        product({{1024, 1024}});
        product({{4096, 1024}});
        product({{1024, 4096}});
    }
    double macs = 0, bytes = 0;
    for (const Product& p : frame)
        for (const AffineWeights& w : p.siblings) {
            macs += double(w.rows * w.cols);
            bytes += double(w.rows * w.cols) / 2 + double(w.rows * w.cols / w.group) * 2 * sizeof(float);
        }
    std::vector<float> x(4096, 0.5f), out(3 * 4096);
    float* const outs[] = {out.data(), out.data() + 4096, out.data() + 2 * 4096};
    std::vector<double> one, many;
    for (int p = 0; p < 2 * passes; ++p) {
        ThreadPool::set_shared_size(p % 2 == 0 ? 1 : pool);
        const auto t0 = std::chrono::steady_clock::now();
        for (const Product& f : frame)
            affine_qmm_transposed_many(AffineKernels::best, x.data(), 1, f.siblings.data(), outs,
                                       int64_t(f.siblings.size()));
        (p % 2 == 0 ? one : many)
            .push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(one.begin(), one.end());
    std::sort(many.begin(), many.end());
    const double one_ms = one[one.size() / 2], many_ms = many[many.size() / 2];
    std::printf(
        "products of the small model's temporal decoder, from memory (%.0f M multiply-adds, %.0f MB), "
        "ms median / best: 1 thread %.2f / %.2f (%.1f G multiply-adds/s, %.1f GB/s), "
        "%u threads %.2f / %.2f (%.1f GB/s): %.1fx\n",
        macs / 1e6, bytes / 1e6, one_ms, one.front(), macs / one_ms / 1e6, bytes / one_ms / 1e6, pool, many_ms,
        many.front(), bytes / many_ms / 1e6, one_ms / many_ms);
}

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    openblas_set_num_threads(1);
    const unsigned pool = ThreadPool::shared().size();
    std::printf("vector loops: %s; pool of %u threads; %d calls each; microseconds median / best\n",
                affine_avx512_kernels_available()   ? "AVX-512 (4-bit [N,K]), AVX2+FMA"
                : affine_vector_kernels_available() ? "AVX2+FMA"
                                                    : "none",
                pool, calls);
    frame_products_pass(std::max(1, calls / 10), pool);
    temporal_pass_from_memory(std::max(3, calls / 30), pool);
    decoder_pass(calls, pool);
    if (argc > 2 && std::string(argv[2]) == "--decoder-only") return 0;
    std::printf("%-6s %-11s %4s %5s | %-17s %6s %-17s %-17s %-17s | %-17s %-17s\n", "layout", "N x K", "bits", "rows",
                "packed 1 thread", "G/s", "AVX2 1 thread", "packed pool", "portable 1 thread", "dequant+BLAS 1 th",
                "dequant+BLAS pool");
    struct Shape {
        bool transposed;
        int64_t N, K;
        int bits;
    };
    const Shape shapes[] = {{true, 512, 512, 4},  {true, 1536, 512, 4}, {true, 2048, 512, 4},
                            {true, 512, 2048, 4}, {true, 512, 512, 8},  {true, 512, 512, 3},
                            {true, 256, 256, 4},  {false, 512, 512, 4}, {false, 2048, 512, 4}};
    std::mt19937 rng(1);
    for (const Shape& s : shapes) {
        const int64_t rows_of_w = s.transposed ? s.N : s.K, cols_of_w = s.transposed ? s.K : s.N;
        const RandomWeights weights(rows_of_w, cols_of_w, s.bits, rng);
        const AffineWeights& w = weights.view;
        std::vector<float> wf(size_t(s.N * s.K));
        for (int64_t rows : {1, 2, 3, 4, 8, 16, 32, 64}) {
            std::vector<float> x(size_t(rows * s.K), 0.5f), out(size_t(rows * s.N));
            auto packed_product = [&](AffineKernels k) {
                if (s.transposed)
                    affine_qmm_transposed_on(k, x.data(), w, out.data(), rows);
                else
                    affine_qmm_plain_on(k, x.data(), w, out.data(), rows);
            };
            const int n = rows > 8 ? std::max(1, calls / 4) : calls;
            ThreadPool::set_shared_size(1);
            const Timing one = time_calls(n, [&] { packed_product(AffineKernels::best); });
            const Timing avx2 = time_calls(n, [&] { packed_product(AffineKernels::avx2); });
            const Timing portable = time_calls(std::max(1, n / 4), [&] { packed_product(AffineKernels::portable); });
            Timing blas_one{0, 0}, blas_pool{0, 0};
            if (s.transposed) blas_one = time_calls(n, [&] { dequantize_then_blas(x, w, wf, out, rows); });
            ThreadPool::set_shared_size(pool);
            const Timing many = time_calls(n, [&] { packed_product(AffineKernels::best); });
            if (s.transposed) blas_pool = time_calls(n, [&] { dequantize_then_blas(x, w, wf, out, rows); });
            std::printf(
                "%-6s %5lldx%-5lld %4d %5lld | %7.1f / %7.1f %6.1f %7.1f / %7.1f %7.1f / %7.1f %7.1f / %7.1f | %7.1f / "
                "%7.1f %7.1f / %7.1f\n",
                s.transposed ? "[N,K]" : "[K,N]", (long long)s.N, (long long)s.K, s.bits, (long long)rows,
                one.median_us, one.best_us, double(rows * s.N * s.K) / one.best_us / 1e3, avx2.median_us, avx2.best_us,
                many.median_us, many.best_us, portable.median_us, portable.best_us, blas_one.median_us,
                blas_one.best_us, blas_pool.median_us, blas_pool.best_us);
        }
    }
    return 0;
}
