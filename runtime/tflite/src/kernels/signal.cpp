// RFFT2D and the complex-to-real operators. The transform is a direct DFT with
// double-precision twiddles: the sizes in audio front ends are small, and this keeps
// it exact to float rounding for any length, power of two or not.
#include <cmath>
#include <numbers>

#include "kernels.h"

namespace quietlume::tflite::kernels {
namespace {

enum Code { kImag = 133, kReal = 134, kComplexAbs = 135 };

struct FftState : OpState {
  int64_t batch = 0, in_h = 0, in_w = 0, fft_h = 0, fft_w = 0, bins = 0;
  std::vector<double> cos_w, sin_w, cos_h, sin_h;  // twiddles e^{-2 pi i k / n}
};

void twiddles(int64_t n, std::vector<double>& c, std::vector<double>& s) {
  c.resize(static_cast<size_t>(n));
  s.resize(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    c[static_cast<size_t>(k)] = std::cos(a);
    s[static_cast<size_t>(k)] = std::sin(a);
  }
}

}  // namespace

void prepareRfft2d(OpContext& ctx) {
  ctx.expectInputs(2, 2);
  ctx.expectOutputs(1);
  const Tensor& x = ctx.in(0);
  ctx.expectType(x, {kTfLiteFloat32}, "the input");
  if (x.rank() < 2) ctx.fail("the input needs at least two dimensions");
  const auto len = ctx.staticInts(1);
  if (len.size() != 2 || len[0] <= 0 || len[1] <= 0 || len[0] > 65536 || len[1] > 65536)
    ctx.fail("fft_length must hold two positive values");
  auto& s = ctx.makeState<FftState>();
  const auto r = static_cast<size_t>(x.rank());
  s.in_h = x.shape[r - 2];
  s.in_w = x.shape[r - 1];
  s.batch = product(x.shape, 0, x.rank() - 2);
  s.fft_h = len[0];
  s.fft_w = len[1];
  s.bins = s.fft_w / 2 + 1;
  twiddles(s.fft_w, s.cos_w, s.sin_w);
  twiddles(s.fft_h, s.cos_h, s.sin_h);
  ctx.scratch_bytes = static_cast<size_t>(s.fft_h * s.bins) * 2 * sizeof(double);
  Shape out(x.shape.begin(), x.shape.end() - 2);
  out.push_back(static_cast<int32_t>(s.fft_h));
  out.push_back(static_cast<int32_t>(s.bins));
  ctx.setOutput(0, kTfLiteComplex64, std::move(out));
}

void evalRfft2d(OpContext& ctx) {
  const auto& s = ctx.state<FftState>();
  const float* x = ctx.in(0).as<float>();
  auto* y = ctx.out(0).as<Complex64>();
  auto* rows = reinterpret_cast<double*>(ctx.scratch);  // [fft_h, bins] complex, interleaved
  // The input is cropped or zero-padded to fft_length.
  const int64_t h = std::min(s.in_h, s.fft_h), w = std::min(s.in_w, s.fft_w);
  for (int64_t b = 0; b < s.batch; ++b) {
    const float* xb = x + b * s.in_h * s.in_w;
    for (int64_t r = 0; r < s.fft_h; ++r)
      for (int64_t k = 0; k < s.bins; ++k) {
        double re = 0.0, im = 0.0;
        if (r < h) {
          int64_t t = 0;
          for (int64_t n = 0; n < w; ++n) {
            const double v = static_cast<double>(xb[r * s.in_w + n]);
            re += v * s.cos_w[static_cast<size_t>(t)];
            im += v * s.sin_w[static_cast<size_t>(t)];
            t += k;
            if (t >= s.fft_w) t -= s.fft_w;
          }
        }
        rows[2 * (r * s.bins + k)] = re;
        rows[2 * (r * s.bins + k) + 1] = im;
      }
    Complex64* yb = y + b * s.fft_h * s.bins;
    for (int64_t u = 0; u < s.fft_h; ++u)
      for (int64_t k = 0; k < s.bins; ++k) {
        double re = 0.0, im = 0.0;
        int64_t t = 0;
        for (int64_t r = 0; r < s.fft_h; ++r) {
          const double c = s.cos_h[static_cast<size_t>(t)], sn = s.sin_h[static_cast<size_t>(t)];
          const double a = rows[2 * (r * s.bins + k)], bi = rows[2 * (r * s.bins + k) + 1];
          re += a * c - bi * sn;
          im += a * sn + bi * c;
          t += u;
          if (t >= s.fft_h) t -= s.fft_h;
        }
        yb[u * s.bins + k] = {static_cast<float>(re), static_cast<float>(im)};
      }
  }
}

void prepareComplexPart(OpContext& ctx) {
  ctx.expectInputs(1, 1);
  ctx.expectOutputs(1);
  ctx.expectType(ctx.in(0), {kTfLiteComplex64}, "the input");
  ctx.setOutput(0, kTfLiteFloat32, ctx.in(0).shape);
}

void evalComplexPart(OpContext& ctx) {
  const auto* x = ctx.in(0).as<Complex64>();
  float* y = ctx.out(0).as<float>();
  const int64_t n = ctx.out(0).numel();
  switch (ctx.op().code) {
    case kReal: for (int64_t i = 0; i < n; ++i) y[i] = x[i].re; break;
    case kImag: for (int64_t i = 0; i < n; ++i) y[i] = x[i].im; break;
    default: for (int64_t i = 0; i < n; ++i) y[i] = std::hypot(x[i].re, x[i].im); break;
  }
}

}  // namespace quietlume::tflite::kernels
