/*
 * Builds repeatable quantized weights for tests along with the numbers they should decode to.
 * `random_weights` draws scales and codes from a seeded `Lcg`, packs the codes into 32-bit words
 * and decodes each one in double as it goes. The resulting `QuantWeights` gives the packed form to
 * the runtime through its array methods, while `value` reads the decoded reference for the same
 * element.
 */
#pragma once
// Reference values for quantized weights: random packed codes of every mode,
// the values they stand for (decoded here in double, independently of the
// runtime), and plain double-precision products.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qlmlx/mlx.h"

namespace qlmlx::testing {

struct QuantCase {
    int mode, bits, group;
    std::string name() const
    {
        // Indexed by `mode`, so only modes 0 to 3 have a name.
        static const char* names[] = {"affine", "mxfp4", "mxfp8", "nvfp4"};
        return std::string(names[mode]) + "_b" + std::to_string(bits) + "_g" + std::to_string(group);
    }
    bool affine() const { return mode == 0; }
};

inline const std::vector<QuantCase>& fp_cases()
{
    static const std::vector<QuantCase> c{{1, 4, 32}, {2, 8, 32}, {3, 4, 16}};
    return c;
}

// Six widths by three group sizes make 18 affine cases; the floating-point ones bring the total to
// 21.
inline std::vector<QuantCase> every_quant_case()
{
    std::vector<QuantCase> c;
    for (int bits : {2, 3, 4, 5, 6, 8})
        for (int group : {32, 64, 128}) c.push_back({0, bits, group});
    for (const QuantCase& f : fp_cases()) c.push_back(f);
    return c;
}

// OCP Microscaling encodings.
inline double e2m1(uint32_t c)
{
    // Bit 3 is the sign and the low three bits pick the magnitude: code 13 is 8 + 5, so -3.
    static const double mag[8] = {0, 0.5, 1, 1.5, 2, 3, 4, 6};
    return (c & 8 ? -1 : 1) * mag[c & 7];
}
inline double e4m3(uint32_t c)
{
    // Exponent 0 is subnormal, without the implicit 1. For 0x43, e = 8 and m = 3, giving 1.375 * 2
    // = 2.75. NaN codes are not recognised: 0x7F would come out as 480, so callers keep it away.
    const int e = int(c >> 3) & 15, m = int(c & 7);
    const double v = e == 0 ? m / 8.0 * std::pow(2.0, -6) : (1 + m / 8.0) * std::pow(2.0, e - 7);
    return c & 0x80 ? -v : v;
}
inline double e8m0(uint32_t c) { return std::pow(2.0, int(c) - 127); }

class Lcg {
public:
    explicit Lcg(uint32_t seed) : s_(seed) {}
    uint32_t next()
    {
        // Unsigned wraparound supplies the modulus 2^32. The low bits of such a generator repeat
        // quickly, so the low eight are dropped.
        s_ = s_ * 1664525u + 1013904223u;
        return s_ >> 8;
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() % 10007) / 10006.0f; }

private:
    uint32_t s_;
};

// Quantized [rows, cols] matrices, stacked along the leading dims `lead`.
struct QuantWeights {
    QuantCase q;
    Shape lead;
    int batches, rows, cols;
    std::vector<uint32_t> packed;
    std::vector<float> scales, biases;  // affine
    std::vector<uint8_t> scale_codes;   // floating-point modes
    std::vector<double> values;         // what the codes stand for, [batches, rows, cols]

    // `cols * bits` must be a multiple of 32, since each row starts on a new word: 128 columns of
    // 3 bits take 12 words.
    Shape packed_shape() const { return with(cols * q.bits / 32); }
    Shape group_shape() const { return with(cols / q.group); }
    Shape with(int last) const
    {
        Shape s = lead;
        s.push_back(rows);
        s.push_back(last);
        return s;
    }
    array packed_array() const { return array(packed.data(), packed_shape()); }
    array scales_array() const
    {
        return q.affine() ? array(scales.data(), group_shape()) : array(scale_codes.data(), group_shape());
    }
    // Filled for affine only, so check `q.affine()` first.
    array biases_array() const { return array(biases.data(), group_shape()); }
    Dtype scales_dtype() const { return q.affine() ? float32 : uint8; }
    double value(int b, int r, int c) const { return values[(size_t(b) * rows + r) * cols + c]; }
};

// Codes and scales drawn at random; floating-point codes avoid E4M3's NaN.
inline QuantWeights random_weights(const QuantCase& q, const Shape& lead, int rows, int cols, uint32_t seed)
{
    const int batches = int(shape_size(lead));
    QuantWeights w{q, lead, batches, rows, cols, {}, {}, {}, {}, {}};
    Lcg rng(seed);
    // `cols` must be a multiple of `q.group`, so that no group spans two rows.
    const size_t groups = size_t(batches) * rows * cols / q.group;
    for (size_t g = 0; g < groups; ++g) {
        if (q.affine()) {
            w.scales.push_back(rng.uniform(0.01f, 0.08f));
            w.biases.push_back(rng.uniform(-0.1f, 0.1f));
        } else if (q.mode == 3) {
            w.scale_codes.push_back(uint8_t(0x28 + rng.next() % 0x1C));  // E4M3 from 0.25 to about 3
        } else {
            w.scale_codes.push_back(uint8_t(124 + rng.next() % 6));  // 2^-3 .. 2^2
        }
    }
    const size_t words_per_row = size_t(cols) * q.bits / 32;
    w.packed.assign(size_t(batches) * rows * words_per_row, 0u);
    for (size_t r = 0; r < size_t(batches) * rows; ++r)
        for (int c = 0; c < cols; ++c) {
            uint32_t code = rng.next() % (1u << q.bits);
            // The mask ignores the sign, so both NaN codes become 0x7E, which is +448.
            if (q.mode == 2 && (code & 0x7F) == 0x7F) code = 0x7E;
            const size_t bit = size_t(c) * q.bits;
            // Widened to 64 bits so a code crossing a word boundary keeps its high bits. With 3
            // bits and c = 10, bit is 30: two bits land in word 0 and the third in word 1.
            const uint64_t shifted = uint64_t(code) << (bit % 32);
            uint32_t* row = w.packed.data() + r * words_per_row;
            row[bit / 32] |= uint32_t(shifted);
            if (bit % 32 + q.bits > 32) row[bit / 32 + 1] |= uint32_t(shifted >> 32);
            // `r` runs across all batches, matching the order of the scales: with 128 columns and
            // groups of 64, r = 1, c = 70 gives group 3.
            const size_t g = (r * cols + size_t(c)) / q.group;
            double v;
            if (q.affine())
                v = double(w.scales[g]) * code + double(w.biases[g]);
            else if (q.mode == 3)
                v = (q.bits == 4 ? e2m1(code) : e4m3(code)) * e4m3(w.scale_codes[g]);
            else
                v = (q.bits == 4 ? e2m1(code) : e4m3(code)) * e8m0(w.scale_codes[g]);
            // Row by row, the order `value` indexes.
            w.values.push_back(v);
        }
    return w;
}

inline std::vector<float> random_floats(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f)
{
    Lcg rng(seed);
    std::vector<float> v(n);
    for (float& x : v) x = rng.uniform(lo, hi);
    return v;
}

}  // namespace qlmlx::testing
