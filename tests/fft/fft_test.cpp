// The transforms against a DFT summed term by term in long double, over lengths
// that take every kind of stage (radix 4, 2, 3, the generic one) alone and mixed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "quietlume/fft.h"

namespace quietlume::fft {
namespace {

using wide = std::complex<long double>;

// sign -1: forward; +1: backward (unnormalised).
std::vector<wide> dft(const std::vector<wide>& x, int sign)
{
    const size_t n = x.size();
    std::vector<wide> out(n);
    for (size_t f = 0; f < n; ++f)
        for (size_t t = 0; t < n; ++t)
            out[f] += x[t] * std::polar(1.0L, sign * 2 * static_cast<long double>(M_PI) *
                                                  static_cast<long double>(f * t % n) / static_cast<long double>(n));
    return out;
}

std::vector<double> noise(size_t n, uint32_t seed)
{
    std::vector<double> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<double>(seed >> 8) / static_cast<double>(1 << 23) - 1.0;
    }
    return v;
}

// Worst error relative to the largest reference magnitude.
template <typename T>
double relative_error(const std::vector<std::complex<T>>& got, const std::vector<wide>& want)
{
    long double scale = 1e-30L, err = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        scale = std::max(scale, std::abs(want[i]));
        err = std::max(err, std::abs(wide(got[i].real(), got[i].imag()) - want[i]));
    }
    return static_cast<double>(err / scale);
}

const size_t kLengths[] = {1,  2,  3,  4,  5,  6,  7,   8,   9,   12,  15,   16,
                           25, 30, 49, 60, 64, 97, 100, 128, 210, 256, 1000, 1024};

template <typename T>
void check_complex(double tolerance)
{
    for (size_t n : kLengths)
        for (size_t count : {size_t{1}, size_t{3}}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " interleaved " + std::to_string(count));
            const auto re = noise(n * count, uint32_t(n)), im = noise(n * count, uint32_t(n + 7));
            std::vector<std::complex<T>> x(n * count);
            for (size_t i = 0; i < x.size(); ++i) x[i] = {T(re[i]), T(im[i])};
            const ComplexPlan<T> plan(n);
            std::vector<std::complex<T>> fwd(x.size()), back(x.size()), scratch(plan.scratch_size() * count);
            plan.forward(x.data(), fwd.data(), scratch.data(), count);
            plan.backward(x.data(), back.data(), scratch.data(), count);
            for (size_t q = 0; q < count; ++q) {
                std::vector<wide> seq(n);
                std::vector<std::complex<T>> got_fwd(n), got_back(n);
                for (size_t k = 0; k < n; ++k) {
                    seq[k] = {x[q + count * k].real(), x[q + count * k].imag()};
                    got_fwd[k] = fwd[q + count * k];
                    got_back[k] = back[q + count * k];
                }
                EXPECT_LT(relative_error(got_fwd, dft(seq, -1)), tolerance) << "sequence " << q;
                EXPECT_LT(relative_error(got_back, dft(seq, 1)), tolerance) << "sequence " << q;
            }
        }
}

TEST(Fft, ComplexTransformsMatchTheDftAtEveryLength)
{
    check_complex<double>(1e-14);
    check_complex<float>(2e-6);
}

template <typename T>
void check_real(double tolerance)
{
    for (size_t n : kLengths) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto v = noise(n, uint32_t(3 * n + 1));
        std::vector<T> x(v.begin(), v.end());
        const RealPlan<T> plan(n);
        ASSERT_EQ(plan.bins(), n / 2 + 1);
        std::vector<std::complex<T>> spectrum(plan.bins()), scratch(plan.scratch_size());
        plan.forward(x.data(), spectrum.data(), scratch.data());
        std::vector<wide> seq(x.begin(), x.end());
        auto want = dft(seq, -1);
        want.resize(plan.bins());
        EXPECT_LT(relative_error(spectrum, want), tolerance);

        // Imaginary parts a real signal cannot have are ignored on the way back.
        spectrum[0] += std::complex<T>(0, T(0.75));
        if (n % 2 == 0) spectrum[n / 2] += std::complex<T>(0, T(-0.5));
        std::vector<T> back(n);
        plan.backward(spectrum.data(), back.data(), scratch.data());
        double err = 0;
        for (size_t t = 0; t < n; ++t) err = std::max(err, std::abs(double(back[t]) / double(n) - double(x[t])));
        EXPECT_LT(err, tolerance * 4) << "round trip";
    }
}

TEST(Fft, RealTransformsAndTheirInverseMatchTheDft)
{
    check_real<double>(1e-14);
    check_real<float>(2e-6);
}

TEST(Fft, RefusesAnEmptyLength) { EXPECT_THROW(ComplexPlan<float>(0), std::invalid_argument); }

}  // namespace
}  // namespace quietlume::fft
