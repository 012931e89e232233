// Products of a few rows in plain loops. BLAS packs both operands into its
// own tiles before it multiplies, which for an attention product of 1 to 4
// rows (q k^T over a key cache, or the weights times v) copies more than it
// computes; these loops read the operands where they lie.
#include <algorithm>

#include "matmul.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QL_SMALL_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace qlmlx::detail {
namespace {

// Every output is one chain over k in order, the same in the vector and the
// scalar loops of a set: which columns a call covers never changes a bit.
void rows_times_plain(const SmallProduct& p, int64_t n0, int64_t n1)
{
    for (int64_t m = 0; m < p.M; ++m) {
        float* o = p.out + m * p.ldo;
        const float* a = p.a + m * p.lda;
        for (int64_t n = n0; n < n1; ++n) o[n] = 0.0f;
        for (int64_t k = 0; k < p.K; ++k) {
            const float av = a[k];
            const float* b = p.b + k * p.ldb;
            for (int64_t n = n0; n < n1; ++n) o[n] += av * b[n];
        }
    }
}

// Eight partial sums per output, joined pairwise at the end.
void rows_times_transposed(const SmallProduct& p, int64_t n0, int64_t n1)
{
    for (int64_t m = 0; m < p.M; ++m)
        for (int64_t n = n0; n < n1; ++n) {
            const float* a = p.a + m * p.lda;
            const float* b = p.b + n * p.ldb;
            float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            int64_t k = 0;
            for (; k + 8 <= p.K; k += 8)
                for (int j = 0; j < 8; ++j) acc[j] += a[k + j] * b[k + j];
            float total = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
            for (; k < p.K; ++k) total += a[k] * b[k];
            p.out[m * p.ldo + n] = total;
        }
}

#ifdef QL_SMALL_AVX2

QL_SMALL_AVX2 bool has_avx2_fma()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

// V runs of 8 columns from column n, one FMA chain over k per output.
template <int V>
QL_SMALL_AVX2 inline void plain_runs(const SmallProduct& p, const float* a, float* o, int64_t n)
{
    __m256 acc[V];
    for (int j = 0; j < V; ++j) acc[j] = _mm256_setzero_ps();
    for (int64_t k = 0; k < p.K; ++k) {
        const __m256 av = _mm256_broadcast_ss(a + k);
        const float* b = p.b + k * p.ldb + n;
        for (int j = 0; j < V; ++j) acc[j] = _mm256_fmadd_ps(av, _mm256_loadu_ps(b + 8 * j), acc[j]);
    }
    for (int j = 0; j < V; ++j) _mm256_storeu_ps(o + n + 8 * j, acc[j]);
}

// Columns in runs of 8, eight runs at a time where they fit (8 chains in
// flight cover the FMA latency: a head of 64 values, as in the weights times
// v), then four, then one; the last columns go through the same chain one at
// a time.
QL_SMALL_AVX2 void rows_times_plain_avx2(const SmallProduct& p, int64_t n0, int64_t n1)
{
    for (int64_t m = 0; m < p.M; ++m) {
        float* o = p.out + m * p.ldo;
        const float* a = p.a + m * p.lda;
        int64_t n = n0;
        for (; n + 64 <= n1; n += 64) plain_runs<8>(p, a, o, n);
        for (; n + 32 <= n1; n += 32) plain_runs<4>(p, a, o, n);
        for (; n + 8 <= n1; n += 8) plain_runs<1>(p, a, o, n);
        for (; n < n1; ++n) {
            float acc = 0.0f;
            for (int64_t k = 0; k < p.K; ++k) acc = __builtin_fmaf(a[k], p.b[k * p.ldb + n], acc);
            o[n] = acc;
        }
    }
}

QL_SMALL_AVX2 float hsum8(__m256 v)
{
    // The same pairing as the portable loop: (0+1)+(2+3) and (4+5)+(6+7).
    alignas(32) float l[8];
    _mm256_store_ps(l, v);
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

// Four output columns share each load of a row of a.
QL_SMALL_AVX2 void rows_times_transposed_avx2(const SmallProduct& p, int64_t n0, int64_t n1)
{
    const int64_t K8 = p.K / 8 * 8;
    for (int64_t m = 0; m < p.M; ++m) {
        const float* a = p.a + m * p.lda;
        float* o = p.out + m * p.ldo;
        int64_t n = n0;
        for (; n + 4 <= n1; n += 4) {
            const float* b = p.b + n * p.ldb;
            __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
            for (int64_t k = 0; k < K8; k += 8) {
                const __m256 av = _mm256_loadu_ps(a + k);
                for (int j = 0; j < 4; ++j) acc[j] = _mm256_fmadd_ps(av, _mm256_loadu_ps(b + j * p.ldb + k), acc[j]);
            }
            for (int j = 0; j < 4; ++j) {
                float total = hsum8(acc[j]);
                for (int64_t k = K8; k < p.K; ++k) total = __builtin_fmaf(a[k], b[j * p.ldb + k], total);
                o[n + j] = total;
            }
        }
        for (; n < n1; ++n) {
            const float* b = p.b + n * p.ldb;
            __m256 acc = _mm256_setzero_ps();
            for (int64_t k = 0; k < K8; k += 8)
                acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), acc);
            float total = hsum8(acc);
            for (int64_t k = K8; k < p.K; ++k) total = __builtin_fmaf(a[k], b[k], total);
            o[n] = total;
        }
    }
}

#endif

}  // namespace

void small_product(const SmallProduct& p, int64_t n0, int64_t n1)
{
#ifdef QL_SMALL_AVX2
    if (has_avx2_fma()) return (p.b_transposed ? rows_times_transposed_avx2 : rows_times_plain_avx2)(p, n0, n1);
#endif
    (p.b_transposed ? rows_times_transposed : rows_times_plain)(p, n0, n1);
}

}  // namespace qlmlx::detail
