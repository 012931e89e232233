#include "norm_rows.h"

#include <cmath>

#include "fused_util.h"
#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// No FMA: a product and a sum must round apart, as in the portable loop.
#define QL_NORM_AVX2 __attribute__((target("avx2")))
#endif

namespace qlmlx::detail {
namespace {

void rms_row_portable(const float* p, const float* w, float* q, int64_t d, float eps)
{
    const auto [mean, inv] = row_stats(p, d, false, eps);
    for (int64_t i = 0; i < d; ++i) q[i] = float((double(p[i]) - mean) * inv) * w[i];
}

#ifdef QL_NORM_AVX2

// The four partial sums of row_stats are the four lanes; the mean is 0, and
// x - 0 is x for every x, NaNs and zeros included.
QL_NORM_AVX2 void rms_row_avx2(const float* p, const float* w, float* q, int64_t d, float eps)
{
    __m256d acc = _mm256_setzero_pd();
    int64_t i = 0;
    for (; i + 4 <= d; i += 4) {
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(p + i));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(x, x));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, acc);
    double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < d; ++i) total += double(p[i]) * double(p[i]);
    const double inv = 1.0 / std::sqrt(total / double(d) + double(eps));
    const __m256d scale = _mm256_set1_pd(inv);
    for (i = 0; i + 4 <= d; i += 4) {
        const __m128 v = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(p + i)), scale));
        _mm_storeu_ps(q + i, _mm_mul_ps(v, _mm_loadu_ps(w + i)));
    }
    for (; i < d; ++i) q[i] = float(double(p[i]) * inv) * w[i];
}

#endif

}  // namespace

void rms_norm_rows(const float* x, const float* w, float* out, int64_t d, float eps, int64_t r0, int64_t r1,
                   NormKernels kernels)
{
    auto row = &rms_row_portable;
#ifdef QL_NORM_AVX2
    if (kernels == NormKernels::best && cpu_has_avx2_fma()) row = &rms_row_avx2;
#else
    (void)kernels;
#endif
    for (int64_t r = r0; r < r1; ++r) row(x + r * d, w, out + r * d, d, eps);
}

}  // namespace qlmlx::detail
