/*
 * Converts between float and two 16-bit layouts by moving bits, rounding to nearest with ties to
 * even on the way down. Narrowing is explicit while widening is implicit, so an expression mixing
 * these types is computed in float and must be narrowed by name to be stored.
 */
#pragma once
// 16-bit float storage types. Arithmetic goes through float: the runtime only
// needs to store, convert and compute on them, never to be fast on them.
#include <bit>
#include <cstdint>

namespace qlmlx {

struct float16_t {
    uint16_t bits = 0;
    float16_t() = default;
    explicit float16_t(float f) : bits(from_float(f)) {}
    operator float() const { return to_float(bits); }

    static uint16_t from_float(float f);
    static float to_float(uint16_t h);
};

struct bfloat16_t {
    uint16_t bits = 0;
    bfloat16_t() = default;
    explicit bfloat16_t(float f) : bits(from_float(f)) {}
    operator float() const { return std::bit_cast<float>(uint32_t(bits) << 16); }

    static uint16_t from_float(float f)
    {
        uint32_t x = std::bit_cast<uint32_t>(f);
        if ((x & 0x7fffffffu) > 0x7f800000u) return uint16_t((x >> 16) | 0x40);  // quiet NaN
        // The carry does the rounding: 0x3f808000 is a tie with an even upper half and gives
        // 0x3f80, while 0x3f818000 gives 0x3f82.
        x += 0x7fffu + ((x >> 16) & 1u);                                         // round to nearest, ties to even
        return uint16_t(x >> 16);
    }
};

inline uint16_t float16_t::from_float(float f)
{
    const uint32_t x = std::bit_cast<uint32_t>(f);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const uint32_t exp = (x >> 23) & 0xffu;
    uint32_t mant = x & 0x7fffffu;
    // 0x200 keeps a NaN from turning into infinity when its payload sits only in the dropped low
    // 13 bits.
    if (exp == 0xff) return uint16_t(sign | 0x7c00u | (mant ? 0x200u | (mant >> 13) : 0u));
    const int e = int(exp) - 127 + 15;
    if (e >= 31) return uint16_t(sign | 0x7c00u);
    if (e <= 0) {
        // Below 2^-25, half the smallest subnormal, everything rounds to a signed zero.
        if (e < -10) return uint16_t(sign);
        mant |= 0x800000u;
        const int shift = 14 - e;
        uint32_t h = mant >> shift;
        const uint32_t rem = mant & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rem > halfway || (rem == halfway && (h & 1u))) ++h;
        return uint16_t(sign | h);
    }
    uint32_t h = (uint32_t(e) << 10) | (mant >> 13);
    const uint32_t rem = mant & 0x1fffu;
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h;  // a carry into the exponent is right
    return uint16_t(sign | h);
}

inline float float16_t::to_float(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1fu;
    uint32_t mant = h & 0x3ffu;
    if (exp == 0) {
        if (mant == 0) return std::bit_cast<float>(sign);
        int e = -14;
        // Normalizes a subnormal: mant 1 shifts ten times, so e ends at -24 and the result is
        // 2^-24.
        while (!(mant & 0x400u)) {
            mant <<= 1;
            --e;
        }
        mant &= 0x3ffu;
        return std::bit_cast<float>(sign | (uint32_t(e + 127) << 23) | (mant << 13));
    }
    if (exp == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mant << 13));
    return std::bit_cast<float>(sign | ((exp - 15 + 127) << 23) | (mant << 13));
}

}  // namespace qlmlx
