// Each function reduces its argument to a short interval and evaluates a
// polynomial there (coefficients fitted on Chebyshev nodes, lowest degree
// first); the special values are set by masks at the end.
#include "vector_math.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#define QL_AVX2 __attribute__((target("avx2,fma")))
#define QL_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace qlmlx::ew {
namespace {

constexpr float kLog2e = 1.44269502f;
// ln 2 split so that n * kLn2Hi is exact for every exponent n a float has.
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194442e-4f;
constexpr float kMinNormal = 1.17549435e-38f;

// e^r for |r| <= ln2 / 2 (error 2e-9).
constexpr float kExpPoly[] = {1.0f,          1.00000004f,    0.500000005f,  0.166664155f,
                              0.0416663529f, 0.00837512640f, 0.00139411084f};
// 2 atanh(s) = 2s + s R(s^2), R(z) = z (2/3 + 2z/5 + 2z^2/7 + 2z^3/9); s^2 < 0.03.
constexpr float kAtanhPoly[] = {0.666666667f, 0.4f, 0.285714286f, 0.222222222f};
// (tanh(x) - x) / x^3 as a function of z = x^2, |x| < 0.625 (error 2e-9).
constexpr float kTanhSmall = 0.625f;
constexpr float kTanhPoly[] = {-0.333333332f, 0.133333036f,    -0.0539592596f,
                               0.0217689187f, -0.00834394552f, 0.00229274482f};
// erf(x) / x - 1 as a function of z = x^2, |x| < 0.875 (error 9e-9): x itself
// is added last, exactly, so that only the small correction rounds.
constexpr float kErfSmall = 0.875f;
constexpr float kErfPoly[] = {0.128379158f,   -0.376125545f,  0.112824966f,
                              -0.0267929478f, 0.00503437066f, -0.000621458536f};
// g(c + t) = log erfc(c + t) + (c + t)^2 for 0.875 <= c + t <= 4 (error 2e-8):
// smaller and flatter than log erfc, so it rounds less. Past 4, erf is 1 in float.
constexpr float kErfcCentre = 2.4375f;
constexpr float kErfcLimit = 4.0f;
constexpr float kErfcPoly[] = {-1.53455088f,     -0.359823364f,  0.0581940142f,   -0.0114166212f, 0.00230132073f,
                               -0.000450271924f, 8.32569750e-5f, -1.41174976e-5f, 1.64111440e-6f};

QL_AVX2_INLINE __m256 splat(float v) { return _mm256_set1_ps(v); }
QL_AVX2_INLINE __m256 is_nan(__m256 x) { return _mm256_cmp_ps(x, x, _CMP_UNORD_Q); }
QL_AVX2_INLINE __m256 abs_of(__m256 x) { return _mm256_andnot_ps(splat(-0.0f), x); }
QL_AVX2_INLINE __m256 with_sign_of(__m256 magnitude, __m256 x)
{
    return _mm256_or_ps(magnitude, _mm256_and_ps(splat(-0.0f), x));
}

template <size_t N>
QL_AVX2_INLINE __m256 horner(__m256 t, const float (&c)[N])
{
    __m256 p = splat(c[N - 1]);
    for (size_t k = N - 1; k-- > 0;) p = _mm256_fmadd_ps(p, t, splat(c[k]));
    return p;
}

// 2^k for k in the normal exponent range.
QL_AVX2_INLINE __m256 pow2(__m256i k)
{
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(127)), 23));
}

QL_AVX2_INLINE __m256 exp_lanes(__m256 x)
{
    // Past these bounds e^x overflows or rounds to 0 anyway; the clamp keeps n small.
    const __m256 xc = _mm256_min_ps(_mm256_max_ps(x, splat(-104.0f)), splat(89.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(xc, splat(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, splat(kLn2Hi), xc);
    r = _mm256_fnmadd_ps(n, splat(kLn2Lo), r);
    const __m256 p = horner(r, kExpPoly);
    // n runs from -150 (subnormal results) to 128 (overflow), past the exponents
    // one float holds: 2^n goes in as two factors, and only the last product rounds.
    const __m256i ni = _mm256_cvtps_epi32(n);
    const __m256i half = _mm256_srai_epi32(ni, 1);
    const __m256 y = _mm256_mul_ps(_mm256_mul_ps(p, pow2(half)), pow2(_mm256_sub_epi32(ni, half)));
    return _mm256_blendv_ps(y, _mm256_add_ps(x, x), is_nan(x));
}

QL_AVX2_INLINE __m256 log_lanes(__m256 x)
{
    // Subnormals are scaled into the normal range first.
    const __m256 tiny = _mm256_cmp_ps(x, splat(kMinNormal), _CMP_LT_OQ);
    const __m256 xs = _mm256_blendv_ps(x, _mm256_mul_ps(x, splat(8388608.0f)), tiny);
    // x = 2^k m with m in [sqrt(1/2), sqrt(2)): f = m - 1 is exact and small.
    const __m256i sqrt_half = _mm256_set1_epi32(0x3f3504f3);
    const __m256i bits = _mm256_sub_epi32(_mm256_castps_si256(xs), sqrt_half);
    const __m256i k = _mm256_sub_epi32(_mm256_srai_epi32(bits, 23),
                                       _mm256_and_si256(_mm256_castps_si256(tiny), _mm256_set1_epi32(23)));
    const __m256 m =
        _mm256_castsi256_ps(_mm256_add_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), sqrt_half));
    const __m256 e = _mm256_cvtepi32_ps(k);
    const __m256 f = _mm256_sub_ps(m, splat(1.0f));
    // log(1 + f) = 2 atanh(s) with s = f / (2 + f), written as f - f^2/2 + s (f^2/2 + R)
    // so that the exact f carries the most weight.
    const __m256 s = _mm256_div_ps(f, _mm256_add_ps(f, splat(2.0f)));
    const __m256 z = _mm256_mul_ps(s, s);
    const __m256 r = _mm256_mul_ps(z, horner(z, kAtanhPoly));
    const __m256 hfsq = _mm256_mul_ps(_mm256_mul_ps(splat(0.5f), f), f);
    const __m256 low = _mm256_fmadd_ps(s, _mm256_add_ps(hfsq, r), _mm256_mul_ps(e, splat(kLn2Lo)));
    __m256 y = _mm256_fmadd_ps(e, splat(kLn2Hi), _mm256_sub_ps(f, _mm256_sub_ps(hfsq, low)));
    const __m256 inf = splat(__builtin_inff());
    y = _mm256_blendv_ps(y, inf, _mm256_cmp_ps(x, inf, _CMP_EQ_OQ));
    y = _mm256_blendv_ps(y, -inf, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ));
    y = _mm256_blendv_ps(y, splat(__builtin_nanf("")), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
    return _mm256_blendv_ps(y, _mm256_add_ps(x, x), is_nan(x));
}

QL_AVX2_INLINE __m256 sigmoid_lanes(__m256 x)
{
    // e^-|x| never overflows: below 0, e / (1 + e) keeps the subnormal tail
    // that 1 / (1 + e^-x) would flush to 0.
    const __m256 e = exp_lanes(_mm256_or_ps(x, splat(-0.0f)));
    const __m256 negative = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 num = _mm256_blendv_ps(splat(1.0f), e, negative);
    // 1 + e = d + err exactly; the quotient's remainder against that sum then
    // corrects both roundings (of the sum and of the division).
    const __m256 d = _mm256_add_ps(splat(1.0f), e);
    const __m256 err = _mm256_sub_ps(e, _mm256_sub_ps(d, splat(1.0f)));
    const __m256 q = _mm256_div_ps(num, d);
    const __m256 rem = _mm256_fnmadd_ps(q, err, _mm256_fnmadd_ps(q, d, num));
    // 1 / (1 + e): q itself above 0, 1 - q below; plenty for a correction.
    const __m256 inverse = _mm256_blendv_ps(q, _mm256_sub_ps(splat(1.0f), q), negative);
    return _mm256_fmadd_ps(rem, inverse, q);
}

QL_AVX2_INLINE __m256 tanh_lanes(__m256 x)
{
    const __m256 a = abs_of(x);
    const __m256 small = _mm256_cmp_ps(a, splat(kTanhSmall), _CMP_LT_OQ);
    const int small_lanes = _mm256_movemask_ps(small);
    // Both forms are exact functions of the lane, so skipping one that no lane
    // takes changes nothing.
    __m256 near_zero = _mm256_setzero_ps(), far = _mm256_setzero_ps();
    if (small_lanes != 0) {
        // On |x| (sign put back below) so that tanh(-0) keeps its sign.
        const __m256 z = _mm256_mul_ps(a, a);
        near_zero = _mm256_fmadd_ps(_mm256_mul_ps(a, z), horner(z, kTanhPoly), a);
    }
    if (small_lanes != 0xff) {
        // 1 - 2 / (e^2|x| + 1): saturates to 1 once e^2|x| overflows.
        const __m256 e = exp_lanes(_mm256_add_ps(a, a));
        const __m256 t = _mm256_sub_ps(splat(1.0f), _mm256_div_ps(splat(2.0f), _mm256_add_ps(e, splat(1.0f))));
        far = t;
    }
    return with_sign_of(_mm256_blendv_ps(far, near_zero, small), x);
}

QL_AVX2_INLINE __m256 erf_lanes(__m256 x)
{
    const __m256 a = abs_of(x);
    const __m256 small = _mm256_cmp_ps(a, splat(kErfSmall), _CMP_LT_OQ);
    const int small_lanes = _mm256_movemask_ps(small);
    __m256 near_zero = _mm256_setzero_ps(), far = _mm256_setzero_ps();
    if (small_lanes != 0) near_zero = _mm256_fmadd_ps(x, horner(_mm256_mul_ps(x, x), kErfPoly), x);
    if (small_lanes != 0xff) {
        // 1 - erfc(|x|), erfc as the exponential of a polynomial; NaN and inf
        // clamp to the limit here and NaN is restored below.
        const __m256 ac = _mm256_min_ps(a, splat(kErfcLimit));
        const __m256 g = horner(_mm256_sub_ps(ac, splat(kErfcCentre)), kErfcPoly);
        // x^2 as an exact sum of two floats, so that only the exponent's own rounding counts.
        const __m256 sq = _mm256_mul_ps(ac, ac);
        const __m256 sq_low = _mm256_fmsub_ps(ac, ac, sq);
        const __m256 erfc = exp_lanes(_mm256_sub_ps(_mm256_sub_ps(g, sq), sq_low));
        far = with_sign_of(_mm256_sub_ps(splat(1.0f), erfc), x);
    }
    const __m256 y = _mm256_blendv_ps(far, near_zero, small);
    return _mm256_blendv_ps(y, _mm256_add_ps(x, x), is_nan(x));
}

// clang-format off: one line per function
struct ExpLanes {
    QL_AVX2_INLINE static __m256 apply(__m256 x) { return exp_lanes(x); }
};
struct LogLanes {
    QL_AVX2_INLINE static __m256 apply(__m256 x) { return log_lanes(x); }
};
struct SigmoidLanes {
    QL_AVX2_INLINE static __m256 apply(__m256 x) { return sigmoid_lanes(x); }
};
struct TanhLanes {
    QL_AVX2_INLINE static __m256 apply(__m256 x) { return tanh_lanes(x); }
};
struct ErfLanes {
    QL_AVX2_INLINE static __m256 apply(__m256 x) { return erf_lanes(x); }
};
// clang-format on

template <typename F>
QL_AVX2 void lanes_kernel(const void* xv, int64_t sx, void* ov, int64_t n)
{
    const float* x = static_cast<const float*>(xv);
    float* o = static_cast<float*>(ov);
    if (n <= 0) return;
    if (sx == 0) {  // one element repeated
        std::fill(o, o + n, _mm256_cvtss_f32(F::apply(splat(*x))));
        return;
    }
    int64_t i = 0;
    if (sx == 1)
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(o + i, F::apply(_mm256_loadu_ps(x + i)));
    alignas(32) float lane[8];
    for (; i < n; i += 8) {
        const int64_t len = std::min<int64_t>(8, n - i);
        for (int64_t k = 0; k < 8; ++k) lane[k] = k < len ? x[(i + k) * sx] : 0.0f;
        _mm256_store_ps(lane, F::apply(_mm256_load_ps(lane)));
        std::copy(lane, lane + len, o + i);
    }
}

bool has_avx2_fma()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

}  // namespace

UnaryKernel vector_unary_kernel(UnaryOp op)
{
    if (!has_avx2_fma()) return nullptr;
    switch (op) {
        case UnaryOp::Exp: return &lanes_kernel<ExpLanes>;
        case UnaryOp::Log: return &lanes_kernel<LogLanes>;
        case UnaryOp::Sigmoid: return &lanes_kernel<SigmoidLanes>;
        case UnaryOp::Tanh: return &lanes_kernel<TanhLanes>;
        case UnaryOp::Erf: return &lanes_kernel<ErfLanes>;
        default: return nullptr;
    }
}

}  // namespace qlmlx::ew

#else  // not x86-64: the portable loops only

namespace qlmlx::ew {
UnaryKernel vector_unary_kernel(UnaryOp) { return nullptr; }
}  // namespace qlmlx::ew

#endif
