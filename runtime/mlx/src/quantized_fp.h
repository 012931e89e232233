#pragma once
// Microscaling floating-point quantization: each group of consecutive values
// along a row shares one 8-bit scale, and every value keeps a small float code.
//   mxfp4: E2M1 codes, groups of 32, E8M0 (power-of-two) scales
//   mxfp8: E4M3 codes, groups of 32, E8M0 scales
//   nvfp4: E2M1 codes, groups of 16, E4M3 scales
// The codes are packed as affine codes are: one little-endian bit stream per
// row, least-significant bits first, in uint32 words.
#include <cstdint>

namespace qlmlx::detail {

// The numbers are the mode values stored in files.
enum class FpFormat { Mxfp4 = 1, Mxfp8 = 2, Nvfp4 = 3 };

int fp_bits(FpFormat format);
int fp_group(FpFormat format);

struct FpWeights {
    const uint32_t* packed = nullptr;  // rows x (cols * bits / 32) words
    const uint8_t* scales = nullptr;   // rows x (cols / group) scale codes
    int64_t rows = 0;
    int64_t cols = 0;  // unpacked values per row
    FpFormat format = FpFormat::Mxfp4;
};

// Values of the element and scale encodings (OCP Microscaling formats).
float e2m1_value(uint8_t code);  // sign bit 3, no NaN or infinity
float e4m3_value(uint8_t code);  // sign bit 7, S.1111.111 is NaN, no infinity
float e8m0_value(uint8_t code);  // 2^(code - 127), 0xFF is NaN

// The nearest code, ties to the even code, magnitudes beyond the largest
// finite value saturating to it (NaN gives E4M3's NaN and E2M1's zero).
uint8_t e2m1_code(float v);
uint8_t e4m3_code(float v);

// The float rows x cols matrix the weights stand for.
void fp_dequantize(const FpWeights& w, float* out);

// out[m, n] = sum_k x[m, k] * W[n, k], weights stored [N, K] (N = w.rows).
void fp_qmm_transposed(const float* x, const FpWeights& w, float* out, int64_t x_rows);
// out[m, n] = sum_k x[m, k] * W[k, n], weights stored [K, N] (K = w.rows).
void fp_qmm_plain(const float* x, const FpWeights& w, float* out, int64_t x_rows);

// Quantizes one group of fp_group(format) floats, OR-ing the codes into
// `packed` (which must start zeroed).
void fp_quantize_group(const float* w, FpFormat format, uint32_t* packed, uint8_t& scale);

}  // namespace qlmlx::detail
