// The vector math lanes with AVX-512: sixteen floats to a register, the same
// bits as the AVX2 lanes.
#include "vector_math.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

// GCC 12's AVX-512 intrinsics start many results from an "undefined" vector
// and then warn that it may be used uninitialised once they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define QL_LANES __attribute__((target("avx512f,avx2,fma"), always_inline)) inline
// Names avx2 and fma beside avx512f, the same three features has_avx512 tests; the two lists must
// stay in step.
#define QL_LANES_KERNEL __attribute__((target("avx512f,avx2,fma")))

namespace qlmlx::ew {
namespace {

using Lanes = __m512;
using Ints = __m512i;
using Mask = __mmask16;
// Floats per register: 512 bits / 32, one for each bit of the __mmask16 that serves as Mask.
constexpr int64_t kWidth = 16;

// clang-format off: one line per operation
QL_LANES Lanes splat(float v) { return _mm512_set1_ps(v); }
QL_LANES Ints ints_of(int v) { return _mm512_set1_epi32(v); }
QL_LANES Lanes load(const float* p) { return _mm512_loadu_ps(p); }
QL_LANES void store(float* p, Lanes v) { _mm512_storeu_ps(p, v); }
QL_LANES float first_lane(Lanes v) { return _mm512_cvtss_f32(v); }
QL_LANES Lanes add(Lanes a, Lanes b) { return _mm512_add_ps(a, b); }
QL_LANES Lanes sub(Lanes a, Lanes b) { return _mm512_sub_ps(a, b); }
QL_LANES Lanes mul(Lanes a, Lanes b) { return _mm512_mul_ps(a, b); }
QL_LANES Lanes div(Lanes a, Lanes b) { return _mm512_div_ps(a, b); }
// Same NaN rule as the AVX2 instruction: the second operand is returned if either is NaN. Swapping
// arguments here would break the bit equality between the two instruction sets.
QL_LANES Lanes min_of(Lanes a, Lanes b) { return _mm512_min_ps(a, b); }
QL_LANES Lanes max_of(Lanes a, Lanes b) { return _mm512_max_ps(a, b); }
QL_LANES Lanes fmadd(Lanes a, Lanes b, Lanes c) { return _mm512_fmadd_ps(a, b, c); }
QL_LANES Lanes fnmadd(Lanes a, Lanes b, Lanes c) { return _mm512_fnmadd_ps(a, b, c); }
QL_LANES Lanes fmsub(Lanes a, Lanes b, Lanes c) { return _mm512_fmsub_ps(a, b, c); }
QL_LANES Ints as_ints(Lanes x) { return _mm512_castps_si512(x); }
QL_LANES Lanes as_lanes(Ints k) { return _mm512_castsi512_ps(k); }
// The float forms of the 512-bit logic operations need AVX512DQ, which the target does not name.
// The integer forms need only AVX512F, and the casts around them change no bits.
QL_LANES Lanes bit_or(Lanes a, Lanes b) { return as_lanes(_mm512_or_si512(as_ints(a), as_ints(b))); }
QL_LANES Lanes bit_and(Lanes a, Lanes b) { return as_lanes(_mm512_and_si512(as_ints(a), as_ints(b))); }
// As with AVX2, the first operand is the inverted one: ~a & b.
QL_LANES Lanes bit_andnot(Lanes a, Lanes b) { return as_lanes(_mm512_andnot_si512(as_ints(a), as_ints(b))); }
// The upper four bits of the immediate give the number of fraction bits to keep. They are zero
// here, so the result is a whole number, ties to even.
QL_LANES Lanes round_nearest(Lanes x) { return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
QL_LANES Ints to_ints(Lanes x) { return _mm512_cvtps_epi32(x); }
QL_LANES Lanes to_lanes(Ints k) { return _mm512_cvtepi32_ps(k); }
QL_LANES Ints int_add(Ints a, Ints b) { return _mm512_add_epi32(a, b); }
QL_LANES Ints int_sub(Ints a, Ints b) { return _mm512_sub_epi32(a, b); }
QL_LANES Ints int_and(Ints a, Ints b) { return _mm512_and_si512(a, b); }
QL_LANES Ints shift_left(Ints a, unsigned n) { return _mm512_slli_epi32(a, n); }
// Arithmetic, so negative lanes keep their sign. The count is unsigned here and int in the AVX2
// lanes; shared code must pass a value that suits both.
QL_LANES Ints shift_right(Ints a, unsigned n) { return _mm512_srai_epi32(a, n); }
// The zeroing move clears lanes whose mask bit is 0, matching the AVX2 version's AND with an
// all-ones mask.
QL_LANES Ints ints_where(Mask m, Ints v) { return _mm512_maskz_mov_epi32(m, v); }
// Yields one bit per lane rather than a vector, so code shared with AVX2 should handle a Mask only
// through these helpers. NaN lanes compare false.
QL_LANES Mask less(Lanes a, Lanes b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
QL_LANES Mask equal(Lanes a, Lanes b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
QL_LANES Mask is_nan(Lanes x) { return _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q); }
// A set bit picks the blend's last operand, so b is passed first and select(m, a, b) still means a
// where m is set.
QL_LANES Lanes select(Mask m, Lanes a, Lanes b) { return _mm512_mask_blend_ps(m, b, a); }
QL_LANES bool none_of(Mask m) { return m == 0; }
// All sixteen bits set, one per lane.
QL_LANES bool all_of(Mask m) { return m == 0xffff; }
// clang-format on

#include "vector_math_lanes.inc"

bool has_avx512()
{
    // Tested once and cached in the static, so later lookups cost only a read.
    static const bool yes =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

}  // namespace

// The CPU test comes before the op lookup, so no AVX-512 kernel is handed out on a machine that
// cannot run it.
UnaryKernel vector_unary_kernel_avx512(UnaryOp op) { return has_avx512() ? lanes_kernel_for(op) : nullptr; }

}  // namespace qlmlx::ew

#else  // not x86-64: the portable loops only

namespace qlmlx::ew {
// Lets the dispatch code link on other targets, where no vector kernel exists.
UnaryKernel vector_unary_kernel_avx512(UnaryOp) { return nullptr; }
}  // namespace qlmlx::ew

#endif
