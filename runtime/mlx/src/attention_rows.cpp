#include "attention_rows.h"

#include <algorithm>
#include <cmath>

#include "avx512_target.h"
#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Without FMA: the weighted sum rounds its product and its sum apart.
#define QL_ATTENTION_AVX2 __attribute__((target("avx2")))
#define QL_ATTENTION_AVX2_FMA __attribute__((target("avx2,fma")))
#endif

namespace qlmlx::detail {
namespace {

constexpr int kLanes = 16;
// Rows fetched ahead of the one in use: a frame's caches come from memory,
// and a cache line asked for this far ahead has arrived when it is read.
constexpr int64_t kRowsAhead = 24;
// Keys whose dot products run side by side, to hide the latency of the chains.
constexpr int kKeyBlock = 8;

float join_lanes(const float* s)
{
    float h8[8], h4[4];
    for (int i = 0; i < 8; ++i) h8[i] = s[i] + s[i + 8];
    for (int i = 0; i < 4; ++i) h4[i] = h8[i] + h8[i + 4];
    return (h4[0] + h4[2]) + (h4[1] + h4[3]);
}

void key_dots_portable(const float* q, const float* keys, int64_t n, int64_t width, float* dots)
{
    for (int64_t j = 0; j < n; ++j) {
        const float* k = keys + j * width;
        float s[kLanes] = {};
        for (int64_t c = 0; c < width; c += kLanes)
            for (int l = 0; l < kLanes; ++l) {
                const bool inside = c + l < width;
                s[l] = std::fma(inside ? q[c + l] : 0.0f, inside ? k[c + l] : 0.0f, s[l]);
            }
        dots[j] = join_lanes(s);
    }
}

void weighted_rows_portable(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    std::fill(out, out + width, 0.0f);
    for (int64_t j = 0; j < n; ++j) {
        if (p[j] == 0.0f) continue;
        const float* row = v + j * width;
        for (int64_t d = 0; d < width; ++d) out[d] += p[j] * row[d];
    }
}

#ifdef QL_ATTENTION_AVX2

// Asks for the cache lines of bytes [from, from + bytes).
inline void fetch(const float* from, int64_t bytes)
{
    const char* c = reinterpret_cast<const char*>(from);
    for (int64_t b = 0; b < bytes; b += 64) _mm_prefetch(c + b, _MM_HINT_T0);
}

QL_ATTENTION_AVX2_FMA inline __m256i first_lanes(int64_t count)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(std::clamp<int64_t>(count, 0, 8))),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Sum i + sum i+8 is already in s8; the rest of the halving.
QL_ATTENTION_AVX2_FMA inline float join8(__m256 s8)
{
    const __m128 h4 = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
    const __m128 h2 = _mm_add_ps(h4, _mm_movehl_ps(h4, h4));
    return _mm_cvtss_f32(_mm_add_ss(h2, _mm_shuffle_ps(h2, h2, 1)));
}

// Lanes 0-7 of the 16 partial sums in lo, 8-15 in hi.
template <int R>
QL_ATTENTION_AVX2_FMA void key_block_avx2(const float* q, const float* keys, int64_t width, float* dots)
{
    __m256 lo[R], hi[R];
    for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm256_setzero_ps();
    int64_t c = 0;
    for (; c + kLanes <= width; c += kLanes) {
        const __m256 qlo = _mm256_loadu_ps(q + c), qhi = _mm256_loadu_ps(q + c + 8);
        for (int r = 0; r < R; ++r) {
            lo[r] = _mm256_fmadd_ps(qlo, _mm256_loadu_ps(keys + r * width + c), lo[r]);
            hi[r] = _mm256_fmadd_ps(qhi, _mm256_loadu_ps(keys + r * width + c + 8), hi[r]);
        }
    }
    if (c < width) {
        const __m256i mlo = first_lanes(width - c), mhi = first_lanes(width - c - 8);
        const __m256 qlo = _mm256_maskload_ps(q + c, mlo), qhi = _mm256_maskload_ps(q + c + 8, mhi);
        for (int r = 0; r < R; ++r) {
            lo[r] = _mm256_fmadd_ps(qlo, _mm256_maskload_ps(keys + r * width + c, mlo), lo[r]);
            hi[r] = _mm256_fmadd_ps(qhi, _mm256_maskload_ps(keys + r * width + c + 8, mhi), hi[r]);
        }
    }
    for (int r = 0; r < R; ++r) dots[r] = join8(_mm256_add_ps(lo[r], hi[r]));
}

template <int V>
QL_ATTENTION_AVX2 void weighted_block_avx2(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    __m256 acc[V];
    for (auto& a : acc) a = _mm256_setzero_ps();
    for (int64_t j = 0; j < n; ++j) {
        if (j + kRowsAhead < n) fetch(v + (j + kRowsAhead) * width, 32 * V);
        if (p[j] == 0.0f) continue;
        const __m256 weight = _mm256_set1_ps(p[j]);
        const float* row = v + j * width;
        for (int r = 0; r < V; ++r) acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(weight, _mm256_loadu_ps(row + 8 * r)));
    }
    for (int r = 0; r < V; ++r) _mm256_storeu_ps(out + 8 * r, acc[r]);
}

QL_ATTENTION_AVX2 void weighted_rows_avx2(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    int64_t d = 0;
    for (; d + 64 <= width; d += 64) weighted_block_avx2<8>(p, v + d, n, width, out + d);
    for (; d + 8 <= width; d += 8) weighted_block_avx2<1>(p, v + d, n, width, out + d);
    for (; d < width; ++d) {
        float total = 0.0f;
        for (int64_t j = 0; j < n; ++j)
            if (p[j] != 0.0f) total += p[j] * v[j * width + d];
        out[d] = total;
    }
}

template <int R>
QL_AVX512 void key_block_avx512(const float* q, const float* keys, int64_t width, float* dots)
{
    __m512 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm512_setzero_ps();
    int64_t c = 0;
    for (; c + kLanes <= width; c += kLanes) {
        const __m512 qv = _mm512_loadu_ps(q + c);
        for (int r = 0; r < R; ++r) acc[r] = _mm512_fmadd_ps(qv, _mm512_loadu_ps(keys + r * width + c), acc[r]);
    }
    if (c < width) {
        const __mmask16 m = __mmask16((1u << (width - c)) - 1);
        const __m512 qv = _mm512_maskz_loadu_ps(m, q + c);
        for (int r = 0; r < R; ++r)
            acc[r] = _mm512_fmadd_ps(qv, _mm512_maskz_loadu_ps(m, keys + r * width + c), acc[r]);
    }
    for (int r = 0; r < R; ++r) {
        const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(acc[r]), 1));
        dots[r] = join8(_mm256_add_ps(_mm512_castps512_ps256(acc[r]), high));
    }
}

// Blocks of keys, fetching the keys of the block kRowsAhead ahead first.
using KeyBlockFn = void (*)(const float* q, const float* keys, int64_t width, float* dots);
template <KeyBlockFn Block, KeyBlockFn One>
void key_dots_by_blocks(const float* q, const float* keys, int64_t n, int64_t width, float* dots)
{
    int64_t j = 0;
    for (; j + kKeyBlock <= n; j += kKeyBlock) {
        const int64_t ahead = std::min(n, j + kRowsAhead + kKeyBlock) - (j + kRowsAhead);
        if (ahead > 0) fetch(keys + (j + kRowsAhead) * width, ahead * width * 4);
        Block(q, keys + j * width, width, dots + j);
    }
    for (; j < n; ++j) One(q, keys + j * width, width, dots + j);
}

// The rounding variants keep the compiler from fusing the product into the sum.
template <int V>
QL_AVX512 void weighted_block_avx512(const float* p, const float* v, int64_t n, int64_t width, float* out,
                                     __mmask16 last)
{
    __m512 acc[V];
    for (auto& a : acc) a = _mm512_setzero_ps();
    for (int64_t j = 0; j < n; ++j) {
        if (j + kRowsAhead < n) fetch(v + (j + kRowsAhead) * width, 64 * V);
        if (p[j] == 0.0f) continue;
        const __m512 weight = _mm512_set1_ps(p[j]);
        const float* row = v + j * width;
        for (int r = 0; r < V; ++r) {
            const __m512 x = r + 1 < V ? _mm512_loadu_ps(row + 16 * r) : _mm512_maskz_loadu_ps(last, row + 16 * r);
            acc[r] = _mm512_add_round_ps(acc[r], _mm512_mul_round_ps(weight, x, _MM_FROUND_CUR_DIRECTION),
                                         _MM_FROUND_CUR_DIRECTION);
        }
    }
    for (int r = 0; r + 1 < V; ++r) _mm512_storeu_ps(out + 16 * r, acc[r]);
    _mm512_mask_storeu_ps(out + 16 * (V - 1), last, acc[V - 1]);
}

QL_AVX512 void weighted_rows_avx512(const float* p, const float* v, int64_t n, int64_t width, float* out)
{
    int64_t d = 0;
    for (; d + 128 <= width; d += 128) weighted_block_avx512<8>(p, v + d, n, width, out + d, 0xFFFF);
    for (; d + 64 <= width; d += 64) weighted_block_avx512<4>(p, v + d, n, width, out + d, 0xFFFF);
    for (; d < width; d += 16) {
        const int64_t left = std::min<int64_t>(16, width - d);
        weighted_block_avx512<1>(p, v + d, n, width, out + d, __mmask16((1u << left) - 1));
    }
}

#endif

AttentionKernels resolved(AttentionKernels kernels)
{
    if (kernels != AttentionKernels::best) return kernels;
    if (attention_kernels_available(AttentionKernels::avx512)) return AttentionKernels::avx512;
    if (attention_kernels_available(AttentionKernels::avx2)) return AttentionKernels::avx2;
    return AttentionKernels::portable;
}

}  // namespace

bool attention_kernels_available(AttentionKernels kernels)
{
#ifdef QL_ATTENTION_AVX2
    if (kernels == AttentionKernels::avx512) return cpu_has_avx512();
    if (kernels == AttentionKernels::avx2) return cpu_has_avx2_fma();
#else
    if (kernels == AttentionKernels::avx512 || kernels == AttentionKernels::avx2) return false;
#endif
    return true;
}

void key_dots(const float* q, const float* keys, int64_t n, int64_t width, float* dots, AttentionKernels kernels)
{
    switch (resolved(kernels)) {
#ifdef QL_ATTENTION_AVX2
        case AttentionKernels::avx512:
            return key_dots_by_blocks<&key_block_avx512<kKeyBlock>, &key_block_avx512<1>>(q, keys, n, width, dots);
        case AttentionKernels::avx2:
            return key_dots_by_blocks<&key_block_avx2<kKeyBlock>, &key_block_avx2<1>>(q, keys, n, width, dots);
#endif
        default: return key_dots_portable(q, keys, n, width, dots);
    }
}

void weighted_rows(const float* p, const float* values, int64_t n, int64_t width, float* out, AttentionKernels kernels)
{
    switch (resolved(kernels)) {
#ifdef QL_ATTENTION_AVX2
        case AttentionKernels::avx512: return weighted_rows_avx512(p, values, n, width, out);
        case AttentionKernels::avx2: return weighted_rows_avx2(p, values, n, width, out);
#endif
        default: return weighted_rows_portable(p, values, n, width, out);
    }
}

}  // namespace qlmlx::detail
