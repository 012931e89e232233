// RFFT2D and the complex-to-real operators. The transform runs in double
// precision (single precision loses the small bins that a log spectrum shows)
// with plans made once at prepare for the operator's fft_length.
#include <cmath>
#include <algorithm>
#include <complex>
#include <optional>
#include <vector>

#include "kernels.h"
#include "quietlume/fft.h"

namespace quietlume::tflite::kernels {
namespace {

enum Code { kImag = 133, kReal = 134, kComplexAbs = 135 };

struct FftState : OpState {
    int64_t batch = 0, in_h = 0, in_w = 0, fft_h = 0, fft_w = 0, bins = 0;
    std::optional<fft::RealPlan<double>> rows;        // along fft_w
    std::optional<fft::ComplexPlan<double>> columns;  // along fft_h, every bin's column at once
    std::vector<double> in;                           // [fft_h, fft_w], cropped or zero-padded input
    std::vector<std::complex<double>> spectrum;       // [fft_h, bins] after the rows
    std::vector<std::complex<double>> out;            // [fft_h, bins] after the columns
    std::vector<std::complex<double>> scratch;
};

}  // namespace

void prepareRfft2d(OpContext& ctx)
{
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
    s.rows.emplace(static_cast<size_t>(s.fft_w));
    s.columns.emplace(static_cast<size_t>(s.fft_h));
    const auto cells = static_cast<size_t>(s.fft_h * s.bins);
    s.in.assign(static_cast<size_t>(s.fft_h * s.fft_w), 0.0);
    s.spectrum.resize(cells);
    s.out.resize(cells);
    s.scratch.resize(std::max(s.rows->scratch_size(), cells));
    Shape out(x.shape.begin(), x.shape.end() - 2);
    out.push_back(static_cast<int32_t>(s.fft_h));
    out.push_back(static_cast<int32_t>(s.bins));
    ctx.setOutput(0, kTfLiteComplex64, std::move(out));
}

void evalRfft2d(OpContext& ctx)
{
    auto& s = ctx.state<FftState>();
    const float* x = ctx.in(0).as<float>();
    auto* y = ctx.out(0).as<Complex64>();
    // The input is cropped or zero-padded to fft_length.
    const int64_t h = std::min(s.in_h, s.fft_h), w = std::min(s.in_w, s.fft_w);
    for (int64_t b = 0; b < s.batch; ++b) {
        std::fill(s.in.begin(), s.in.end(), 0.0);
        for (int64_t r = 0; r < h; ++r)
            for (int64_t c = 0; c < w; ++c)
                s.in[static_cast<size_t>(r * s.fft_w + c)] = static_cast<double>(x[(b * s.in_h + r) * s.in_w + c]);
        for (int64_t r = 0; r < s.fft_h; ++r)
            s.rows->forward(s.in.data() + r * s.fft_w, s.spectrum.data() + r * s.bins, s.scratch.data());
        const std::complex<double>* result = s.spectrum.data();
        if (s.fft_h > 1) {
            s.columns->forward(s.spectrum.data(), s.out.data(), s.scratch.data(), static_cast<size_t>(s.bins));
            result = s.out.data();
        }
        Complex64* yb = y + b * s.fft_h * s.bins;
        for (int64_t k = 0; k < s.fft_h * s.bins; ++k)
            yb[k] = {static_cast<float>(result[k].real()), static_cast<float>(result[k].imag())};
    }
}

void prepareComplexPart(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    ctx.expectType(ctx.in(0), {kTfLiteComplex64}, "the input");
    ctx.setOutput(0, kTfLiteFloat32, ctx.in(0).shape);
}

void evalComplexPart(OpContext& ctx)
{
    const auto* x = ctx.in(0).as<Complex64>();
    float* y = ctx.out(0).as<float>();
    const int64_t n = ctx.out(0).numel();
    switch (ctx.op().code) {
        case kReal:
            for (int64_t i = 0; i < n; ++i) y[i] = x[i].re;
            break;
        case kImag:
            for (int64_t i = 0; i < n; ++i) y[i] = x[i].im;
            break;
        default:
            // Squares of floats are exact in double and cannot overflow there, so the
            // plain formula is as accurate as hypotf, which costs several times more.
            for (int64_t i = 0; i < n; ++i) {
                const double re = static_cast<double>(x[i].re), im = static_cast<double>(x[i].im);
                y[i] = static_cast<float>(std::sqrt(re * re + im * im));
            }
            break;
    }
}

}  // namespace quietlume::tflite::kernels
