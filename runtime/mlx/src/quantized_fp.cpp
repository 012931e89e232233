// Microscaling floating-point codes and scales.
//
// The scale rules follow the OCP Microscaling specification, since MLX's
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

#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr std::array<float, 8> kE2M1 = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f};

float e4m3_magnitude(uint8_t code) {
  const int e = (code >> 3) & 15, m = code & 7;
  if (e == 0) return std::ldexp(float(m) / 8.0f, -6);
  return std::ldexp(1.0f + float(m) / 8.0f, e - 7);
}

// Magnitudes of the non-negative finite E4M3 codes 0..126, ascending.
const std::array<float, 127>& e4m3_table() {
  static const std::array<float, 127> table = [] {
    std::array<float, 127> t{};
    for (int c = 0; c < 127; ++c) t[size_t(c)] = e4m3_magnitude(uint8_t(c));
    return t;
  }();
  return table;
}

// Index of the ascending `table` entry nearest to the magnitude `a`; ties go
// to the even index, which is the even mantissa.
int nearest(float a, const float* table, int n) {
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

uint32_t code_at(const uint32_t* row, int64_t index, int bits) {
  const int64_t bit = index * bits;  // bits is 4 or 8: a code never straddles words
  return (row[bit / 32] >> (bit % 32)) & ((1u << bits) - 1);
}

float max_magnitude(const float* w, int n) {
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

float e2m1_value(uint8_t code) {
  const float m = kE2M1[code & 7];
  return (code & 8) ? -m : m;
}

float e4m3_value(uint8_t code) {
  if ((code & 0x7F) == 0x7F) return kNaN;
  const float m = e4m3_magnitude(code & 0x7F);
  return (code & 0x80) ? -m : m;
}

float e8m0_value(uint8_t code) { return code == 0xFF ? kNaN : std::ldexp(1.0f, int(code) - 127); }

uint8_t e2m1_code(float v) {
  if (std::isnan(v)) return 0;
  const uint8_t c = uint8_t(nearest(std::abs(v), kE2M1.data(), int(kE2M1.size())));
  return v < 0 ? uint8_t(c | 8) : c;
}

uint8_t e4m3_code(float v) {
  if (std::isnan(v)) return 0x7F;
  const auto& t = e4m3_table();
  const uint8_t c = uint8_t(nearest(std::abs(v), t.data(), int(t.size())));
  return v < 0 ? uint8_t(c | 0x80) : c;
}

void fp_dequantize(const FpWeights& w, float* out) {
  const int bits = fp_bits(w.format), group = fp_group(w.format);
  const int64_t words_per_row = w.cols * bits / 32, groups = w.cols / group;
  const bool e8m0_scales = w.format != FpFormat::Nvfp4;
  float (*const element)(uint8_t) = bits == 4 ? &e2m1_value : &e4m3_value;
  ThreadPool::shared().parallel_for(w.rows, 16, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      const uint32_t* row = w.packed + r * words_per_row;
      for (int64_t g = 0; g < groups; ++g) {
        const uint8_t sc = w.scales[r * groups + g];
        const float scale = e8m0_scales ? e8m0_value(sc) : e4m3_value(sc);
        for (int64_t c = g * group; c < (g + 1) * group; ++c)
          out[r * w.cols + c] = element(uint8_t(code_at(row, c, bits))) * scale;
      }
    }
  });
}

void fp_quantize_group(const float* w, FpFormat format, uint32_t* packed, uint8_t& scale_code) {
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
