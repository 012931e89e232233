// RandomBits, bit for bit as MLX's CPU backend: Threefry-2x32 (20 rounds) over
// counter pairs, one block of output bytes per key.
#include <algorithm>
#include <cstring>

#include "kernels.h"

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
        for (size_t j = 0; j < half; ++j) {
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
