#include "rope_rows.h"

#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// No FMA: each product and each sum must round apart, as in the portable loop.
#define QL_ROPE_AVX2 __attribute__((target("avx2")))
#endif

namespace qlmlx::detail {
namespace {

void rotate_portable(const float* p, float* q, const double* angles, int64_t from, int64_t half, bool in_float)
{
    for (int64_t i = from; i < half; ++i) {
        if (in_float) {
            const float c = float(angles[2 * i]), s = float(angles[2 * i + 1]);
            const float a = p[i], b = p[i + half];
            q[i] = a * c - b * s;
            q[i + half] = a * s + b * c;
        } else {
            const double c = angles[2 * i], s = angles[2 * i + 1];
            const double a = double(p[i]), b = double(p[i + half]);
            q[i] = float(a * c - b * s);
            q[i + half] = float(a * s + b * c);
        }
    }
}

#ifdef QL_ROPE_AVX2

// The cosines and sines of pairs i to i + 3, from (c, s) pairs in a row.
QL_ROPE_AVX2 inline void load_angles(const double* angles, __m256d& c, __m256d& s)
{
    const __m256d lo = _mm256_loadu_pd(angles), hi = _mm256_loadu_pd(angles + 4);  // c0 s0 c1 s1, c2 s2 c3 s3
    c = _mm256_permute4x64_pd(_mm256_unpacklo_pd(lo, hi), 0xD8);                   // c0 c1 c2 c3
    s = _mm256_permute4x64_pd(_mm256_unpackhi_pd(lo, hi), 0xD8);                   // s0 s1 s2 s3
}

QL_ROPE_AVX2 int64_t rotate_avx2(const float* p, float* q, const double* angles, int64_t half, bool in_float)
{
    int64_t i = 0;
    for (; i + 4 <= half; i += 4) {
        __m256d c, s;
        load_angles(angles + 2 * i, c, s);
        if (in_float) {
            const __m128 cf = _mm256_cvtpd_ps(c), sf = _mm256_cvtpd_ps(s);
            const __m128 a = _mm_loadu_ps(p + i), b = _mm_loadu_ps(p + i + half);
            _mm_storeu_ps(q + i, _mm_sub_ps(_mm_mul_ps(a, cf), _mm_mul_ps(b, sf)));
            _mm_storeu_ps(q + i + half, _mm_add_ps(_mm_mul_ps(a, sf), _mm_mul_ps(b, cf)));
        } else {
            const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(p + i)), b = _mm256_cvtps_pd(_mm_loadu_ps(p + i + half));
            _mm_storeu_ps(q + i, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(a, c), _mm256_mul_pd(b, s))));
            _mm_storeu_ps(q + i + half, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(a, s), _mm256_mul_pd(b, c))));
        }
    }
    return i;
}

#endif

}  // namespace

void rotate_halves(const float* p, float* q, const double* angles, int64_t half, bool in_float, RopeKernels kernels)
{
    int64_t done = 0;
#ifdef QL_ROPE_AVX2
    if (kernels == RopeKernels::best && cpu_has_avx2_fma()) done = rotate_avx2(p, q, angles, half, in_float);
#else
    (void)kernels;
#endif
    rotate_portable(p, q, angles, done, half, in_float);
}

}  // namespace qlmlx::detail
