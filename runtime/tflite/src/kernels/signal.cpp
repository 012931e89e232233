// RFFT2D and the complex-to-real operators. The transform runs on FFTW in double
// precision (single precision loses the small bins that a log spectrum shows) with a
// plan made once at prepare for the operator's fft_length.
#include <cmath>
#include <algorithm>
#include <mutex>

#include <fftw3.h>

#include "kernels.h"

namespace quietlume::tflite::kernels {
namespace {

enum Code { kImag = 133, kReal = 134, kComplexAbs = 135 };

// FFTW's planner is not thread-safe; interpreters on other threads may prepare at once.
std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}

struct FftState : OpState {
  int64_t batch = 0, in_h = 0, in_w = 0, fft_h = 0, fft_w = 0, bins = 0;
  double* in = nullptr;            // [fft_h, fft_w], cropped or zero-padded input
  fftw_complex* out = nullptr;    // [fft_h, bins]
  fftw_plan plan = nullptr;
  ~FftState() override {
    std::lock_guard lock(plannerMutex());
    if (plan) fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
  }
};

}  // namespace

void prepareRfft2d(OpContext& ctx) {
  ctx.expectInputs(2, 2);
  ctx.expectOutputs(1);
  const Tensor& x = ctx.in(0);
  ctx.expectType(x, {kTfLiteFloat32}, "the input");
  if (x.rank() < 2) ctx.fail("the input needs at least two dimensions");
  const auto len = ctx.staticInts(1);
  if (len.size() != 2 || len[0] <= 0 || len[1] <= 0 || len[0] > 65536 || len[1] > 65536)
    ctx.fail("fft_length must hold two positive values up to 65536");
  ctx.checkSize(len[0] * len[1], sizeof(double) * 2, "the transform");
  auto& s = ctx.makeState<FftState>();
  const auto r = static_cast<size_t>(x.rank());
  s.in_h = x.shape[r - 2];
  s.in_w = x.shape[r - 1];
  s.batch = product(x.shape, 0, x.rank() - 2);
  s.fft_h = len[0];
  s.fft_w = len[1];
  s.bins = s.fft_w / 2 + 1;
  {
    std::lock_guard lock(plannerMutex());
    s.in = fftw_alloc_real(static_cast<size_t>(s.fft_h * s.fft_w));
    s.out = fftw_alloc_complex(static_cast<size_t>(s.fft_h * s.bins));
    if (s.in && s.out)
      s.plan = fftw_plan_dft_r2c_2d(static_cast<int>(s.fft_h), static_cast<int>(s.fft_w), s.in, s.out, FFTW_ESTIMATE);
  }
  if (!s.plan) ctx.fail("cannot plan a transform of " + std::to_string(s.fft_h) + "x" + std::to_string(s.fft_w));
  Shape out(x.shape.begin(), x.shape.end() - 2);
  out.push_back(static_cast<int32_t>(s.fft_h));
  out.push_back(static_cast<int32_t>(s.bins));
  ctx.setOutput(0, kTfLiteComplex64, std::move(out));
}

void evalRfft2d(OpContext& ctx) {
  const auto& s = ctx.state<FftState>();
  const float* x = ctx.in(0).as<float>();
  auto* y = ctx.out(0).as<Complex64>();
  // The input is cropped or zero-padded to fft_length.
  const int64_t h = std::min(s.in_h, s.fft_h), w = std::min(s.in_w, s.fft_w);
  for (int64_t b = 0; b < s.batch; ++b) {
    std::fill(s.in, s.in + s.fft_h * s.fft_w, 0.0);
    for (int64_t r = 0; r < h; ++r)
      for (int64_t c = 0; c < w; ++c) s.in[r * s.fft_w + c] = static_cast<double>(x[(b * s.in_h + r) * s.in_w + c]);
    fftw_execute(s.plan);
    Complex64* yb = y + b * s.fft_h * s.bins;
    for (int64_t k = 0; k < s.fft_h * s.bins; ++k)
      yb[k] = {static_cast<float>(s.out[k][0]), static_cast<float>(s.out[k][1])};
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
