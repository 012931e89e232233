// Kernels over affine-quantized weights kept in their packed form.
#include "quantized_affine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

uint32_t extract(const uint32_t* words, int64_t index, int bits) {
  const int64_t bit = index * bits;
  const uint64_t lo = words[bit / 32];
  const uint64_t hi = (bit % 32 + bits > 32) ? uint64_t(words[bit / 32 + 1]) << 32 : 0;
  return uint32_t(((lo | hi) >> (bit % 32)) & ((1u << bits) - 1));
}

// Dequantizes rows of packed words into float rows of `cols` values.
void dequantize_rows(const uint32_t* w, const float* scales, const float* biases, float* out, int64_t rows,
                     int64_t cols, int bits, int group) {
  const int64_t words_per_row = cols * bits / 32;
  const int64_t groups = cols / group;
  ThreadPool::shared().parallel_for(rows, 16, [&](int64_t b, int64_t e) {
    for (int64_t r = b; r < e; ++r) {
      const uint32_t* wr = w + r * words_per_row;
      for (int64_t c = 0; c < cols; ++c) {
        const int64_t g = r * groups + c / group;
        out[r * cols + c] = scales[g] * float(extract(wr, c, bits)) + biases[g];
      }
    }
  });
}

// Unpacks `count` values starting at value `first` of a packed row and applies
// each group's scale and bias.
void dequantize_span(const uint32_t* row, const float* scales, const float* biases, int64_t first, int64_t count,
                     int bits, int group, float* out) {
  if (32 % bits == 0 && first % (32 / bits) == 0 && count % (32 / bits) == 0) {
    const int per = 32 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (int64_t k = 0; k < count; k += per) {
      uint32_t word = row[(first + k) / per];
      const int64_t g = (first + k) / group;
      const float s = scales[g], b = biases[g];
      for (int j = 0; j < per; ++j, word >>= bits) out[k + j] = s * float(word & mask) + b;
    }
    return;
  }
  for (int64_t k = 0; k < count; ++k) {
    const int64_t g = (first + k) / group;
    out[k] = scales[g] * float(extract(row, first + k, bits)) + biases[g];
  }
}

// Eight partial sums: vectorisable, and the same order on every run.
float dot(const float* a, const float* b, int64_t n) {
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
  float total = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

// Work below this many multiply-adds stays on the calling thread.
constexpr int64_t kParallelMacs = int64_t(1) << 18;

// out[m, n] = sum_k x[m, k] * (scale * q[n, k] + bias), weights stored [N, K]:
// each weight row is unpacked once and used for every input row.
void qmm_transposed(const float* x, const uint32_t* w, const float* sc, const float* bi, float* out, int64_t rows,
                    int64_t N, int64_t K, int bits, int group) {
  const int64_t words_per_row = K * bits / 32, groups = K / group;
  auto work = [&](int64_t n0, int64_t n1) {
    std::vector<float> wrow(static_cast<size_t>(K));
    for (int64_t n = n0; n < n1; ++n) {
      dequantize_span(w + n * words_per_row, sc + n * groups, bi + n * groups, 0, K, bits, group, wrow.data());
      for (int64_t m = 0; m < rows; ++m) out[m * N + n] = dot(x + m * K, wrow.data(), K);
    }
  };
  if (rows * N * K < kParallelMacs) work(0, N);
  else ThreadPool::shared().parallel_for(N, 16, work);
}

// out[m, n] = sum_k x[m, k] * (scale * q[k, n] + bias), weights stored [K, N]:
// each weight row is unpacked once and added, scaled, to every output row.
void qmm_plain(const float* x, const uint32_t* w, const float* sc, const float* bi, float* out, int64_t rows,
               int64_t N, int64_t K, int bits, int group) {
  const int64_t words_per_row = N * bits / 32, groups = N / group;
  auto work = [&](int64_t g0, int64_t g1) {
    const int64_t n0 = g0 * group, n1 = g1 * group;
    std::vector<float> wrow(static_cast<size_t>(n1 - n0));
    for (int64_t m = 0; m < rows; ++m) std::fill(out + m * N + n0, out + m * N + n1, 0.0f);
    for (int64_t k = 0; k < K; ++k) {
      dequantize_span(w + k * words_per_row, sc + k * groups, bi + k * groups, n0, n1 - n0, bits, group, wrow.data());
      for (int64_t m = 0; m < rows; ++m) {
        const float xk = x[m * K + k];
        float* om = out + m * N + n0;
        for (int64_t n = 0; n < n1 - n0; ++n) om[n] += xk * wrow[size_t(n)];
      }
    }
  };
  if (rows * N * K < kParallelMacs) work(0, groups);
  else ThreadPool::shared().parallel_for(groups, 1, work);
}

// MLX's affine rule: the scale spans the group's range and is nudged so that the
// larger-magnitude edge is represented exactly.
void affine_quantize_group_impl(const float* w, int group, int bits, uint32_t* packed, float& scale_out, float& bias_out) {
  const float n_bins = float((1 << bits) - 1);
  const float eps = 1e-7f;
  float w_min = w[0], w_max = w[0];
  for (int j = 1; j < group; ++j) {
    w_min = std::min(w_min, w[j]);
    w_max = std::max(w_max, w[j]);
  }
  const bool min_is_edge = std::abs(w_min) > std::abs(w_max);
  float scale = std::max((w_max - w_min) / n_bins, eps);
  scale = min_is_edge ? scale : -scale;
  const float edge = min_is_edge ? w_min : w_max;
  const float q0 = std::rint(edge / scale);
  float bias = 0;
  if (q0 != 0) {
    scale = edge / q0;
    bias = edge;
  }
  for (int j = 0; j < group; ++j) {
    const float qv = std::min(std::max(std::rint((w[j] - bias) / scale), 0.0f), n_bins);
    const int64_t bit = int64_t(j) * bits;
    const uint64_t v = uint64_t(qv) << (bit % 32);
    packed[bit / 32] |= uint32_t(v);
    if (bit % 32 + bits > 32) packed[bit / 32 + 1] |= uint32_t(v >> 32);
  }
  scale_out = scale;
  bias_out = bias;
}

}  // namespace

void affine_dequantize(const AffineWeights& w, float* out) {
  dequantize_rows(w.packed, w.scales, w.biases, out, w.rows, w.cols, w.bits, w.group);
}

void affine_qmm_transposed(const float* x, const AffineWeights& w, float* out, int64_t x_rows) {
  qmm_transposed(x, w.packed, w.scales, w.biases, out, x_rows, w.rows, w.cols, w.bits, w.group);
}

void affine_qmm_plain(const float* x, const AffineWeights& w, float* out, int64_t x_rows) {
  qmm_plain(x, w.packed, w.scales, w.biases, out, x_rows, w.cols, w.rows, w.bits, w.group);
}

void affine_quantize_group(const float* w, int group, int bits, uint32_t* packed, float& scale, float& bias) {
  affine_quantize_group_impl(w, group, bits, packed, scale, bias);
}

}  // namespace qlmlx::detail
