// RandomBits, bit for bit as MLX's CPU backend: Threefry-2x32 (20 rounds) over
// counter pairs, one block of output bytes per key.
#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "quantized_affine_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QL_RANDOM_AVX2 __attribute__((target("avx2")))
#endif

namespace qlmlx::detail {
namespace {

inline uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

std::pair<uint32_t, uint32_t> threefry2x32(uint32_t k0, uint32_t k1, uint32_t c0, uint32_t c1)
{
    static constexpr int kRotations[2][4] = {{13, 15, 26, 6}, {17, 29, 16, 24}};
    const uint32_t ks[3] = {k0, k1, k0 ^ k1 ^ 0x1BD11BDAu};
    uint32_t x0 = c0 + ks[0], x1 = c1 + ks[1];
    for (int g = 0; g < 5; ++g) {
        for (int r : kRotations[g % 2]) {
            x0 += x1;
            x1 = rotl(x1, r);
            x1 ^= x0;
        }
        x0 += ks[(g + 1) % 3];
        x1 += ks[(g + 2) % 3] + uint32_t(g + 1);
    }
    return {x0, x1};
}

// Draws of the first and second word of blocks j0..j0+7 of a key, eight
// counters per instruction: the same integer steps as threefry2x32, so the
// same bits.
#ifdef QL_RANDOM_AVX2
QL_RANDOM_AVX2 inline __m256i rotl8(__m256i x, int r)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, r), _mm256_srli_epi32(x, 32 - r));
}

QL_RANDOM_AVX2 void threefry2x32_x8(uint32_t k0, uint32_t k1, uint32_t c0, uint32_t c1, uint32_t* first,
                                    uint32_t* second)
{
    static constexpr int kRotations[2][4] = {{13, 15, 26, 6}, {17, 29, 16, 24}};
    const __m256i ks[3] = {_mm256_set1_epi32(int(k0)), _mm256_set1_epi32(int(k1)),
                           _mm256_set1_epi32(int(k0 ^ k1 ^ 0x1BD11BDAu))};
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i x0 = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(int(c0)), lane), ks[0]);
    __m256i x1 = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(int(c1)), lane), ks[1]);
    for (int g = 0; g < 5; ++g) {
        for (int r : kRotations[g % 2]) {
            x0 = _mm256_add_epi32(x0, x1);
            x1 = _mm256_xor_si256(rotl8(x1, r), x0);
        }
        x0 = _mm256_add_epi32(x0, ks[(g + 1) % 3]);
        x1 = _mm256_add_epi32(x1, _mm256_add_epi32(ks[(g + 2) % 3], _mm256_set1_epi32(g + 1)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), x0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second), x1);
}
#endif

void random_bits_kernel(OpContext& ctx)
{
    const array keys = ctx.in[0].contiguous();
    if (keys.dtype() != uint32 || keys.ndim() == 0 || keys.shape().back() != 2)
        ctx.fail("keys must be uint32 [..., 2], not " + shape_to_string(keys.shape()) + " " + dtype_name(keys.dtype()));
    array out = ctx.make_out();
    const size_t n_keys = keys.size() / 2;
    const size_t total = out.nbytes();
    if (total == 0) return void(ctx.out[0] = std::move(out));  // no bytes to draw, and no block to copy from
    if (n_keys == 0 || total % n_keys != 0)
        ctx.fail("output of " + std::to_string(total) + " bytes does not split across " + std::to_string(n_keys) +
                 " keys");
    const size_t block = total / n_keys;
    const size_t words = (block + 3) / 4;
    const size_t half = words / 2, odd = words % 2;
    const uint32_t* kp = static_cast<const uint32_t*>(keys.raw());
    auto* dst = static_cast<uint8_t*>(out.mutable_raw());
    for (size_t k = 0; k < n_keys; ++k) {
        const uint32_t k0 = kp[2 * k], k1 = kp[2 * k + 1];
        uint8_t* out_block = dst + k * block;
        // Little-endian words written in place; the last one is cut at the block end.
        auto put = [&](size_t word, uint32_t value) {
            const size_t at = word * 4;
            std::memcpy(out_block + at, &value, std::min<size_t>(4, block - at));
        };
        size_t j = 0;
#ifdef QL_RANDOM_AVX2
        if (cpu_has_avx2_fma())
            for (; j + 8 <= half; j += 8) {
                uint32_t a[8], b[8];
                threefry2x32_x8(k0, k1, uint32_t(j), uint32_t(j + half + odd), a, b);
                // The first words end at half, before the block's end; the
                // second ones may reach the cut last word.
                std::memcpy(out_block + 4 * j, a, sizeof a);
                if (4 * (j + 8 + half + odd) <= block)
                    std::memcpy(out_block + 4 * (j + half + odd), b, sizeof b);
                else
                    for (size_t lane = 0; lane < 8; ++lane) put(j + lane + half + odd, b[lane]);
            }
#endif
        for (; j < half; ++j) {
            const auto [a, b] = threefry2x32(k0, k1, uint32_t(j), uint32_t(j + half + odd));
            put(j, a);
            put(j + half + odd, b);
        }
        if (odd) put(half, threefry2x32(k0, k1, uint32_t(half), 0).first);
    }
    ctx.out[0] = std::move(out);
}

}  // namespace

void register_random_kernels(KernelRegistry& r) { r["RandomBits"] = {&random_bits_kernel, 1, 1, 1, 1}; }

}  // namespace qlmlx::detail
