// GCC 12's AVX-512 intrinsics start many results from an "undefined" vector
// and then warn that it may be used uninitialised once they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "machine_rates.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QL_X86 1
#endif

namespace qlmlx::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Twelve independent chains: more than the FMA units' latency times their
// count on any current core, so the units never wait on a result.
constexpr int kChains = 12;
constexpr int64_t kStepsPerRun = 100'000;
constexpr int kFmaRuns = 150;  // about 40 ms at 5 GHz with AVX2

// The buffer the memory rate is read from: far larger than any core's caches.
constexpr size_t kReadBytes = size_t(128) << 20;
constexpr int kReadPasses = 8;

// Calls `run` (which does `units` of work) repeatedly and keeps the best rate.
template <class Run>
double best_rate(int runs, double units, Run&& run)
{
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        run();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (seconds > 0) best = std::max(best, units / seconds);
    }
    return best;
}

#ifdef QL_X86
// The sums never reach a fixed point the compiler could see: a * 0.999 + 1e-3
// stays a normal number, so no assist slows a lane down.
__attribute__((target("avx2,fma"))) float fma_run_avx2(int64_t steps)
{
    __m256 acc[kChains];
    for (int c = 0; c < kChains; ++c) acc[c] = _mm256_set1_ps(float(c));
    const __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(1e-3f);
    for (int64_t s = 0; s < steps; ++s) {
        // Unrolled, so that the sums stay in registers.
#pragma GCC unroll 12
        for (int c = 0; c < kChains; ++c) acc[c] = _mm256_fmadd_ps(acc[c], a, b);
    }
    __m256 sum = acc[0];
    for (int c = 1; c < kChains; ++c) sum = _mm256_add_ps(sum, acc[c]);
    return _mm256_cvtss_f32(sum);
}

__attribute__((target("avx512f"))) float fma_run_avx512(int64_t steps)
{
    __m512 acc[kChains];
    for (int c = 0; c < kChains; ++c) acc[c] = _mm512_set1_ps(float(c));
    const __m512 a = _mm512_set1_ps(0.999f), b = _mm512_set1_ps(1e-3f);
    for (int64_t s = 0; s < steps; ++s) {
#pragma GCC unroll 12
        for (int c = 0; c < kChains; ++c) acc[c] = _mm512_fmadd_ps(acc[c], a, b);
    }
    __m512 sum = acc[0];
    for (int c = 1; c < kChains; ++c) sum = _mm512_add_ps(sum, acc[c]);
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, sum);
    float total = 0;
    for (float v : lanes) total += v;
    return total;
}

// 128 bytes a step over four sums, so the loads, not the adds, set the pace.
__attribute__((target("avx2"))) uint64_t read_all_avx2(const uint64_t* p, size_t words)
{
    __m256i s[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    const auto* v = reinterpret_cast<const __m256i*>(p);
    for (size_t i = 0; i + 16 <= words; i += 16, v += 4)
        for (int j = 0; j < 4; ++j) s[j] = _mm256_add_epi64(s[j], _mm256_load_si256(v + j));
    const __m256i t = _mm256_add_epi64(_mm256_add_epi64(s[0], s[1]), _mm256_add_epi64(s[2], s[3]));
    return uint64_t(_mm256_extract_epi64(t, 0) + _mm256_extract_epi64(t, 1) + _mm256_extract_epi64(t, 2) +
                    _mm256_extract_epi64(t, 3));
}
#endif

uint64_t read_all(const uint64_t* p, size_t words)
{
#ifdef QL_X86
    if (__builtin_cpu_supports("avx2")) return read_all_avx2(p, words);
#endif
    uint64_t s[4] = {};
    for (size_t i = 0; i + 4 <= words; i += 4)
        for (int j = 0; j < 4; ++j) s[j] += p[i + j];
    return s[0] + s[1] + s[2] + s[3];
}

// Reads a buffer far larger than the caches in passes, on one thread or
// several, each thread its own contiguous part.
class ReadBuffer {
public:
    // Huge pages where the kernel gives them: a few hundred page faults
    // rather than tens of thousands, which on a busy machine take longer than
    // the reads. Every page is written first, so the passes read memory
    // rather than the kernel's zero page.
    ReadBuffer()
    {
        mapped_ = mmap(nullptr, kReadBytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped_ == MAP_FAILED) return;
        start_ =
            reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(mapped_) + kHugePage - 1) & ~(kHugePage - 1));
        madvise(start_, kReadBytes, MADV_HUGEPAGE);
        std::memset(start_, 1, kReadBytes);
    }
    ~ReadBuffer()
    {
        if (start_) munmap(mapped_, kReadBytes + kHugePage);
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    bool ok() const { return start_ != nullptr; }

    // The best rate over the passes of `threads` threads reading together; a
    // pass lasts until the last of them is done.
    double best_rate_on(unsigned threads)
    {
        constexpr size_t kWords = kReadBytes / sizeof(uint64_t);
        // Whole 128-byte steps per part, so that every part is read the same way.
        const size_t part = kWords / threads / 16 * 16;
        std::atomic<int> pass{-1}, done{0};
        std::atomic<uint64_t> sink{0};
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back([&, t] {
                for (int p = 0; p < kReadPasses; ++p) {
                    while (pass.load(std::memory_order_acquire) < p) std::this_thread::yield();
                    sink.fetch_add(read_all(start_ + t * part, part), std::memory_order_relaxed);
                    done.fetch_add(1, std::memory_order_acq_rel);
                }
            });
        double best = 0;
        for (int p = 0; p < kReadPasses; ++p) {
            const auto t0 = Clock::now();
            pass.store(p, std::memory_order_release);
            sink.fetch_add(read_all(start_, part), std::memory_order_relaxed);
            while (done.load(std::memory_order_acquire) < int(threads - 1) * (p + 1)) std::this_thread::yield();
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (seconds > 0) best = std::max(best, double(part * threads * sizeof(uint64_t)) / seconds);
        }
        for (std::thread& h : helpers) h.join();
        return best;
    }

private:
    static constexpr size_t kHugePage = size_t(2) << 20;
    void* mapped_ = MAP_FAILED;
    uint64_t* start_ = nullptr;
};

}  // namespace

MachineRates measure_machine_rates(unsigned threads)
{
    MachineRates r;
#ifdef QL_X86
    volatile float sink = 0;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        fma_run_avx2(kStepsPerRun);  // wakes the core to its working clock
        r.fma_avx2 =
            best_rate(kFmaRuns, double(kStepsPerRun) * kChains * 8, [&] { sink = sink + fma_run_avx2(kStepsPerRun); });
    }
    if (__builtin_cpu_supports("avx512f")) {
        fma_run_avx512(kStepsPerRun);
        r.fma_avx512 = best_rate(kFmaRuns, double(kStepsPerRun) * kChains * 16,
                                 [&] { sink = sink + fma_run_avx512(kStepsPerRun); });
    }
#endif
    ReadBuffer buffer;
    if (!buffer.ok()) return r;
    r.memory_read = buffer.best_rate_on(1);
    if (threads > 1) {
        r.threads = threads;
        r.memory_read_threads = buffer.best_rate_on(threads);
    }
    return r;
}

}  // namespace qlmlx::tool
