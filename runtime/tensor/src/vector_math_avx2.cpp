// The vector math lanes with AVX2 and FMA: eight floats to a register.
#include "vector_math.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

// The target attribute lets these functions use AVX2 and FMA in a plain x86-64 build. An
// always_inline function can only be inlined into a caller whose target includes its own, hence
// the matching kernel macro.
#define QL_LANES __attribute__((target("avx2,fma"), always_inline)) inline
#define QL_LANES_KERNEL __attribute__((target("avx2,fma")))

namespace qlmlx::ew {
namespace {

using Lanes = __m256;
using Ints = __m256i;
using Mask = __m256;  // all ones in a set lane
// Floats per register: 256 bits / 32. The 0xff in all_of depends on it.
constexpr int64_t kWidth = 8;

// clang-format off: one line per operation
QL_LANES Lanes splat(float v) { return _mm256_set1_ps(v); }
QL_LANES Ints ints_of(int v) { return _mm256_set1_epi32(v); }
QL_LANES Lanes load(const float* p) { return _mm256_loadu_ps(p); }
QL_LANES void store(float* p, Lanes v) { _mm256_storeu_ps(p, v); }
QL_LANES float first_lane(Lanes v) { return _mm256_cvtss_f32(v); }
QL_LANES Lanes add(Lanes a, Lanes b) { return _mm256_add_ps(a, b); }
QL_LANES Lanes sub(Lanes a, Lanes b) { return _mm256_sub_ps(a, b); }
QL_LANES Lanes mul(Lanes a, Lanes b) { return _mm256_mul_ps(a, b); }
QL_LANES Lanes div(Lanes a, Lanes b) { return _mm256_div_ps(a, b); }
// When either operand is NaN, the instruction returns the second one: min_of(NaN, 1) is 1, but
// min_of(1, NaN) is NaN. Operand order therefore decides whether a NaN survives; max_of behaves
// alike.
QL_LANES Lanes min_of(Lanes a, Lanes b) { return _mm256_min_ps(a, b); }
QL_LANES Lanes max_of(Lanes a, Lanes b) { return _mm256_max_ps(a, b); }
QL_LANES Lanes fmadd(Lanes a, Lanes b, Lanes c) { return _mm256_fmadd_ps(a, b, c); }
// Computes c - a * b with a single rounding, while fmsub computes a * b - c.
QL_LANES Lanes fnmadd(Lanes a, Lanes b, Lanes c) { return _mm256_fnmadd_ps(a, b, c); }
QL_LANES Lanes fmsub(Lanes a, Lanes b, Lanes c) { return _mm256_fmsub_ps(a, b, c); }
QL_LANES Lanes bit_or(Lanes a, Lanes b) { return _mm256_or_ps(a, b); }
QL_LANES Lanes bit_and(Lanes a, Lanes b) { return _mm256_and_ps(a, b); }
// Inverts the first operand, not the second: ~a & b.
QL_LANES Lanes bit_andnot(Lanes a, Lanes b) { return _mm256_andnot_ps(a, b); }
// Ties go to the even integer, so 2.5 becomes 2 and 3.5 becomes 4.
QL_LANES Lanes round_nearest(Lanes x) { return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
// Rounds by the thread's current rounding mode instead of truncating. NaN and values outside int32
// become 0x80000000.
QL_LANES Ints to_ints(Lanes x) { return _mm256_cvtps_epi32(x); }
QL_LANES Lanes to_lanes(Ints k) { return _mm256_cvtepi32_ps(k); }
QL_LANES Ints as_ints(Lanes x) { return _mm256_castps_si256(x); }
QL_LANES Lanes as_lanes(Ints k) { return _mm256_castsi256_ps(k); }
QL_LANES Ints int_add(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
QL_LANES Ints int_sub(Ints a, Ints b) { return _mm256_sub_epi32(a, b); }
QL_LANES Ints int_and(Ints a, Ints b) { return _mm256_and_si256(a, b); }
QL_LANES Ints shift_left(Ints a, int n) { return _mm256_slli_epi32(a, n); }
// Arithmetic shift that copies the sign bit, so -8 shifted by 1 is -4.
QL_LANES Ints shift_right(Ints a, int n) { return _mm256_srai_epi32(a, n); }
// Keeps v in set lanes and gives 0 in the others.
QL_LANES Ints ints_where(Mask m, Ints v) { return _mm256_and_si256(_mm256_castps_si256(m), v); }
// Ordered comparison: a lane holding NaN on either side compares false, as it does in equal.
QL_LANES Mask less(Lanes a, Lanes b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
QL_LANES Mask equal(Lanes a, Lanes b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
QL_LANES Mask is_nan(Lanes x) { return _mm256_cmp_ps(x, x, _CMP_UNORD_Q); }
// Takes a where m is set, otherwise b. The blend instruction picks its second operand for set
// lanes, hence the swapped arguments.
QL_LANES Lanes select(Mask m, Lanes a, Lanes b) { return _mm256_blendv_ps(b, a, m); }
QL_LANES bool none_of(Mask m) { return _mm256_movemask_ps(m) == 0; }
QL_LANES bool all_of(Mask m) { return _mm256_movemask_ps(m) == 0xff; }
// clang-format on

#include "vector_math_lanes.inc"

bool has_avx2_fma()
{
    // Evaluated on the first call and kept. Both features are needed because the kernels are
    // compiled for both; running one on a CPU without them would be an illegal instruction.
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

}  // namespace

UnaryKernel vector_unary_kernel_avx2(UnaryOp op) { return has_avx2_fma() ? lanes_kernel_for(op) : nullptr; }

UnaryKernel vector_unary_kernel(UnaryOp op)
{
    // The wider set goes first; a nullptr, from a CPU without it or an op without a vector form,
    // falls through to AVX2, which may return nullptr too.
    if (UnaryKernel k = vector_unary_kernel_avx512(op)) return k;
    return vector_unary_kernel_avx2(op);
}

}  // namespace qlmlx::ew

#else  // not x86-64: the portable loops only

namespace qlmlx::ew {
// Other targets still get the symbols, and nullptr sends the caller to the portable loop.
UnaryKernel vector_unary_kernel_avx2(UnaryOp) { return nullptr; }
UnaryKernel vector_unary_kernel(UnaryOp) { return nullptr; }
}  // namespace qlmlx::ew

#endif
