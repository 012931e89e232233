// Microscaling floating-point codes and scales.
//
// The scale rules follow the OCP Microscaling (MX) format definition, since MLX's
// documentation names the formats but not how it picks a group's scale:
// mx formats take the shared exponent floor(log2(max |w|)) minus the largest
// exponent of the element format (2 for E2M1, 8 for E4M3), nvfp4 takes the
// E4M3 value nearest to max |w| / 6. Elements round to nearest, ties to even,
// and saturate at the format's largest finite value.
#include "quantized_fp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "float_dot.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr std::array<float, 8> kE2M1 = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f};

float e4m3_magnitude(uint8_t code)
{
    const int e = (code >> 3) & 15, m = code & 7;
    if (e == 0) return std::ldexp(float(m) / 8.0f, -6);
    return std::ldexp(1.0f + float(m) / 8.0f, e - 7);
}

// Magnitudes of the non-negative finite E4M3 codes 0..126, ascending.
const std::array<float, 127>& e4m3_table()
{
    static const std::array<float, 127> table = [] {
        std::array<float, 127> t{};
        for (int c = 0; c < 127; ++c) t[size_t(c)] = e4m3_magnitude(uint8_t(c));
        return t;
    }();
    return table;
}

// Index of the ascending `table` entry nearest to the magnitude `a`; ties go
// to the even index, which is the even mantissa.
int nearest(float a, const float* table, int n)
{
    if (!(a < table[n - 1])) return n - 1;
    const int hi = int(std::upper_bound(table, table + n, a) - table);
    if (hi == 0) return 0;
    const int lo = hi - 1;
    if (a == table[lo]) return lo;
    const float below = a - table[lo], above = table[hi] - a;
    if (below < above) return lo;
    if (above < below) return hi;
    return lo % 2 == 0 ? lo : hi;
}

// Values of every element code: 16 for E2M1, 256 for E4M3.
const std::array<float, 256>& element_values(int bits)
{
    static const std::array<float, 256> e2m1 = [] {
        std::array<float, 256> t{};
        for (int c = 0; c < 16; ++c) t[size_t(c)] = e2m1_value(uint8_t(c));
        return t;
    }();
    static const std::array<float, 256> e4m3 = [] {
        std::array<float, 256> t{};
        for (int c = 0; c < 256; ++c) t[size_t(c)] = e4m3_value(uint8_t(c));
        return t;
    }();
    return bits == 4 ? e2m1 : e4m3;
}

// Decodes `count` values of packed row `r` from value `first` on; both are
// multiples of the group size.
void decode_span(const FpWeights& w, int64_t r, int64_t first, int64_t count, float* out)
{
    const int bits = fp_bits(w.format), group = fp_group(w.format), per_word = 32 / bits;
    const uint32_t mask = (1u << bits) - 1;
    const auto& values = element_values(bits);
    const uint32_t* row = w.packed + r * (w.cols / per_word);
    const uint8_t* scales = w.scales + r * (w.cols / group);
    const bool e8m0_scales = w.format != FpFormat::Nvfp4;
    for (int64_t g = first / group; g < (first + count) / group; ++g) {
        const float scale = e8m0_scales ? e8m0_value(scales[g]) : e4m3_value(scales[g]);
        float* o = out + (g * group - first);
        for (int64_t word = g * group / per_word; word < (g + 1) * group / per_word; ++word) {
            uint32_t bitsleft = row[word];
            for (int j = 0; j < per_word; ++j, bitsleft >>= bits) *o++ = values[bitsleft & mask] * scale;
        }
    }
}

// Products below this many multiply-adds stay on the calling thread.
constexpr int64_t kParallelMacs = int64_t(1) << 18;

float max_magnitude(const float* w, int n)
{
    float m = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(w[i])) return kNaN;
        m = std::max(m, std::abs(w[i]));
    }
    return m;
}

}  // namespace

int fp_bits(FpFormat format) { return format == FpFormat::Mxfp8 ? 8 : 4; }
int fp_group(FpFormat format) { return format == FpFormat::Nvfp4 ? 16 : 32; }

float e2m1_value(uint8_t code)
{
    const float m = kE2M1[code & 7];
    return (code & 8) ? -m : m;
}

float e4m3_value(uint8_t code)
{
    if ((code & 0x7F) == 0x7F) return kNaN;
    const float m = e4m3_magnitude(code & 0x7F);
    return (code & 0x80) ? -m : m;
}

float e8m0_value(uint8_t code) { return code == 0xFF ? kNaN : std::ldexp(1.0f, int(code) - 127); }

uint8_t e2m1_code(float v)
{
    if (std::isnan(v)) return 0;
    const uint8_t c = uint8_t(nearest(std::abs(v), kE2M1.data(), int(kE2M1.size())));
    return v < 0 ? uint8_t(c | 8) : c;
}

uint8_t e4m3_code(float v)
{
    if (std::isnan(v)) return 0x7F;
    const auto& t = e4m3_table();
    const uint8_t c = uint8_t(nearest(std::abs(v), t.data(), int(t.size())));
    return v < 0 ? uint8_t(c | 0x80) : c;
}

void fp_dequantize(const FpWeights& w, float* out)
{
    ThreadPool::shared().parallel_for(w.rows, 16, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) decode_span(w, r, 0, w.cols, out + r * w.cols);
    });
}

// Weights decoded at a time on the stack: a multiple of every group size, and
// a whole row for the usual widths, so a product takes nothing from the heap.
constexpr int64_t kDecodeSpan = 4096;

void fp_qmm_transposed(const float* x, const FpWeights& w, float* out, int64_t x_rows)
{
    const int64_t N = w.rows, K = w.cols;
    auto work = [&](int64_t n0, int64_t n1) {
        float row[kDecodeSpan];
        for (int64_t n = n0; n < n1; ++n) {
            for (int64_t m = 0; m < x_rows; ++m) out[m * N + n] = 0.0f;
            for (int64_t k0 = 0; k0 < K; k0 += kDecodeSpan) {
                const int64_t len = std::min(kDecodeSpan, K - k0);
                decode_span(w, n, k0, len, row);
                for (int64_t m = 0; m < x_rows; ++m) out[m * N + n] += float_dot(x + m * K + k0, row, len);
            }
        }
    };
    if (x_rows * N * K < kParallelMacs)
        work(0, N);
    else
        ThreadPool::shared().parallel_for(N, 16, work);
}

void fp_qmm_plain(const float* x, const FpWeights& w, float* out, int64_t x_rows)
{
    const int64_t K = w.rows, N = w.cols, group = fp_group(w.format);
    auto work = [&](int64_t g0, int64_t g1) {
        float row[kDecodeSpan];
        for (int64_t n0 = g0 * group; n0 < g1 * group; n0 += kDecodeSpan) {
            const int64_t n1 = std::min(n0 + kDecodeSpan, g1 * group);
            for (int64_t m = 0; m < x_rows; ++m) std::fill(out + m * N + n0, out + m * N + n1, 0.0f);
            for (int64_t k = 0; k < K; ++k) {
                decode_span(w, k, n0, n1 - n0, row);
                for (int64_t m = 0; m < x_rows; ++m) {
                    const float xk = x[m * K + k];
                    float* o = out + m * N + n0;
                    for (int64_t n = 0; n < n1 - n0; ++n) o[n] += xk * row[n];
                }
            }
        }
    };
    if (x_rows * N * K < kParallelMacs)
        work(0, N / group);
    else
        ThreadPool::shared().parallel_for(N / group, 1, work);
}

void fp_quantize_group(const float* w, FpFormat format, uint32_t* packed, uint8_t& scale_code)
{
    const int bits = fp_bits(format), group = fp_group(format);
    const float amax = max_magnitude(w, group);
    float scale = 0.0f;
    if (format == FpFormat::Nvfp4) {
        scale_code = e4m3_code(amax / 6.0f);
        scale = e4m3_value(scale_code);
    } else if (std::isnan(amax)) {
        scale_code = 0xFF;
        scale = kNaN;
    } else {
        const int element_emax = bits == 4 ? 2 : 8;
        // Zero groups get the smallest scale: every code is zero anyway.
        const int e = amax == 0.0f ? -127 : std::clamp(std::ilogb(amax) - element_emax, -127, 127);
        scale_code = uint8_t(e + 127);
        scale = std::ldexp(1.0f, e);
    }
    for (int j = 0; j < group; ++j) {
        // A zero scale leaves a group of zeros (or of values too small for it).
        const float v = scale != 0.0f ? w[j] / scale : 0.0f;
        const uint32_t code = bits == 4 ? e2m1_code(v) : e4m3_code(v);
        packed[(j * bits) / 32] |= code << ((j * bits) % 32);
    }
}

}  // namespace qlmlx::detail
