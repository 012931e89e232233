#include "quietlume/fft.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quietlume::fft {
namespace {

template <typename T>
using cx = std::complex<T>;

// std::complex's operator* checks for infinities through a library call on
// every product; the transforms need the plain formula.
template <typename T>
inline cx<T> mul(cx<T> a, cx<T> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

template <bool Inverse, typename T>
inline cx<T> twiddle(cx<T> w)
{
    if constexpr (Inverse)
        return std::conj(w);
    else
        return w;
}

// x times -i (forward) or +i (inverse).
template <bool Inverse, typename T>
inline cx<T> quarter_turn(cx<T> x)
{
    if constexpr (Inverse)
        return {-x.imag(), x.real()};
    else
        return {x.imag(), -x.real()};
}

// e^(-2 pi i k / n), computed in double whatever the type.
template <typename T>
cx<T> root(std::size_t k, std::size_t n)
{
    k %= n;
    const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
    return {static_cast<T>(std::cos(angle)), static_cast<T>(std::sin(angle))};
}

std::vector<std::size_t> radices(std::size_t n)
{
    std::vector<std::size_t> out;
    while (n % 8 == 0) out.push_back(8), n /= 8;
    while (n % 4 == 0) out.push_back(4), n /= 4;
    while (n % 2 == 0) out.push_back(2), n /= 2;
    for (std::size_t p = 3; p * p <= n; p += 2)
        while (n % p == 0) out.push_back(p), n /= p;
    if (n > 1) out.push_back(n);
    return out;
}

// The small transforms, in place on registers.
template <bool Inverse, typename T>
inline void dft2(cx<T>* a)
{
    const cx<T> t = a[0];
    a[0] = t + a[1];
    a[1] = t - a[1];
}

template <bool Inverse, typename T>
inline void dft3(cx<T>* a)
{
    const T half_sqrt3 = static_cast<T>(0.86602540378443864676);
    const cx<T> sum = a[1] + a[2];
    const cx<T> mid = a[0] - sum * T(0.5);
    const cx<T> turn = quarter_turn<Inverse>((a[1] - a[2]) * half_sqrt3);
    a[0] += sum;
    a[1] = mid + turn;
    a[2] = mid - turn;
}

template <bool Inverse, typename T>
inline void dft4(cx<T>* a)
{
    const cx<T> t0 = a[0] + a[2], t1 = a[0] - a[2], t2 = a[1] + a[3], t3 = quarter_turn<Inverse>(a[1] - a[3]);
    a[0] = t0 + t2;
    a[1] = t1 + t3;
    a[2] = t0 - t2;
    a[3] = t1 - t3;
}

// Pairs four apart, the odd half turned by the eighth roots, then two 4-point
// transforms give the even and the odd outputs.
template <bool Inverse, typename T>
inline void dft8(cx<T>* a)
{
    const T r = static_cast<T>(0.70710678118654752440);
    cx<T> even[4], odd[4];
    for (int i = 0; i < 4; ++i) {
        even[i] = a[i] + a[i + 4];
        odd[i] = a[i] - a[i + 4];
    }
    const cx<T> o1 = odd[1], o3 = odd[3];
    if constexpr (Inverse) {
        odd[1] = cx<T>(o1.real() - o1.imag(), o1.real() + o1.imag()) * r;
        odd[3] = cx<T>(-o3.real() - o3.imag(), o3.real() - o3.imag()) * r;
    } else {
        odd[1] = cx<T>(o1.real() + o1.imag(), o1.imag() - o1.real()) * r;
        odd[3] = cx<T>(o3.imag() - o3.real(), -o3.real() - o3.imag()) * r;
    }
    odd[2] = quarter_turn<Inverse>(odd[2]);
    dft4<Inverse>(even);
    dft4<Inverse>(odd);
    for (int j = 0; j < 4; ++j) {
        a[2 * j] = even[j];
        a[2 * j + 1] = odd[j];
    }
}

template <std::size_t P, bool Inverse, typename T>
inline void small_dft(cx<T>* a)
{
    if constexpr (P == 2)
        dft2<Inverse>(a);
    else if constexpr (P == 3)
        dft3<Inverse>(a);
    else if constexpr (P == 4)
        dft4<Inverse>(a);
    else
        dft8<Inverse>(a);
}

// One stage on `s` interleaved sequences of length P * m: the P-point
// transforms of the elements m apart, times the twiddles, written P apart
// (decimation in frequency, Stockham order). The first butterfly of each
// sequence needs no twiddles, and in the last stage (m = 1) that is all.
template <std::size_t P, bool Inverse, typename T>
void stage_fixed(std::size_t m, std::size_t s, const cx<T>* tw, const cx<T>* __restrict x, cx<T>* __restrict y)
{
    for (std::size_t q = 0; q < s; ++q) {
        cx<T> a[P];
        for (std::size_t r = 0; r < P; ++r) a[r] = x[q + s * r * m];
        small_dft<P, Inverse>(a);
        for (std::size_t j = 0; j < P; ++j) y[q + s * j] = a[j];
    }
    for (std::size_t k = 1; k < m; ++k) {
        cx<T> w[P - 1];
        for (std::size_t j = 0; j + 1 < P; ++j) w[j] = twiddle<Inverse>(tw[(P - 1) * k + j]);
        for (std::size_t q = 0; q < s; ++q) {
            cx<T> a[P];
            for (std::size_t r = 0; r < P; ++r) a[r] = x[q + s * (k + r * m)];
            small_dft<P, Inverse>(a);
            y[q + s * (P * k)] = a[0];
            for (std::size_t j = 1; j < P; ++j) y[q + s * (P * k + j)] = mul(a[j], w[j - 1]);
        }
    }
}

// Any other radix: the p-point transform term by term.
template <bool Inverse, typename T>
void stage_generic(std::size_t p, std::size_t m, std::size_t s, const cx<T>* tw, const cx<T>* roots, const cx<T>* x,
                   cx<T>* y)
{
    std::vector<cx<T>> a(p);
    for (std::size_t k = 0; k < m; ++k)
        for (std::size_t q = 0; q < s; ++q) {
            for (std::size_t r = 0; r < p; ++r) a[r] = x[q + s * (k + r * m)];
            for (std::size_t j = 0; j < p; ++j) {
                cx<T> sum = a[0];
                for (std::size_t r = 1, e = j; r < p; ++r, e = e + j >= p ? e + j - p : e + j)
                    sum += mul(a[r], twiddle<Inverse>(roots[e]));
                y[q + s * (p * k + j)] = j == 0 ? sum : mul(sum, twiddle<Inverse>(tw[(p - 1) * k + j - 1]));
            }
        }
}

}  // namespace

template <typename T>
ComplexPlan<T>::ComplexPlan(std::size_t n) : n_(n)
{
    if (n == 0) throw std::invalid_argument("a transform needs at least one element");
    std::size_t length = n;
    for (std::size_t p : radices(n)) {
        Stage st{p, length, twiddles_.size(), roots_.size()};
        const std::size_t m = length / p;
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t j = 1; j < p; ++j) twiddles_.push_back(root<T>(j * k, length));
        if (p != 2 && p != 3 && p != 4 && p != 8)
            for (std::size_t r = 0; r < p; ++r) roots_.push_back(root<T>(r, p));
        stages_.push_back(st);
        length = m;
    }
}

template <typename T>
template <bool Inverse>
void ComplexPlan<T>::run(const cx<T>* in, cx<T>* out, cx<T>* scratch, std::size_t count) const
{
    if (stages_.empty()) {
        std::copy_n(in, count, out);
        return;
    }
    // Stages alternate between out and scratch so that the last one lands in out.
    const cx<T>* src = in;
    std::size_t s = count;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        const Stage& st = stages_[i];
        cx<T>* dst = (stages_.size() - 1 - i) % 2 == 0 ? out : scratch;
        const std::size_t m = st.length / st.radix;
        const cx<T>* tw = twiddles_.data() + st.twiddles;
        switch (st.radix) {
            case 2: stage_fixed<2, Inverse>(m, s, tw, src, dst); break;
            case 3: stage_fixed<3, Inverse>(m, s, tw, src, dst); break;
            case 4: stage_fixed<4, Inverse>(m, s, tw, src, dst); break;
            case 8: stage_fixed<8, Inverse>(m, s, tw, src, dst); break;
            default: stage_generic<Inverse>(st.radix, m, s, tw, roots_.data() + st.roots, src, dst); break;
        }
        src = dst;
        s *= st.radix;
    }
}

template <typename T>
void ComplexPlan<T>::forward(const cx<T>* in, cx<T>* out, cx<T>* scratch, std::size_t count) const
{
    run<false>(in, out, scratch, count);
}

template <typename T>
void ComplexPlan<T>::backward(const cx<T>* in, cx<T>* out, cx<T>* scratch, std::size_t count) const
{
    run<true>(in, out, scratch, count);
}

template <typename T>
RealPlan<T>::RealPlan(std::size_t n) : n_(n), half_(n % 2 == 0 ? n / 2 : n)
{
    if (n % 2 == 0)
        for (std::size_t k = 0; k <= n / 2; ++k) twiddles_.push_back(root<T>(k, n));
}

template <typename T>
std::size_t RealPlan<T>::scratch_size() const
{
    return n_ % 2 == 0 ? n_ : 3 * n_;
}

// Even n: the n reals read as n / 2 complex values z = even + i odd; one
// half-length transform Z gives both halves' spectra,
//   E[k] = (Z[k] + conj Z[h - k]) / 2,  O[k] = (Z[k] - conj Z[h - k]) / 2i,
// and X[k] = E[k] + e^(-2 pi i k / n) O[k].
template <typename T>
void RealPlan<T>::forward(const T* in, cx<T>* out, cx<T>* scratch) const
{
    const std::size_t n = n_;
    if (n % 2 != 0) {
        cx<T>* signal = scratch;
        for (std::size_t t = 0; t < n; ++t) signal[t] = {in[t], T(0)};
        cx<T>* spectrum = scratch + n;
        half_.forward(signal, spectrum, scratch + 2 * n);
        std::copy_n(spectrum, bins(), out);
        return;
    }
    const std::size_t h = n / 2;
    cx<T>* z = scratch;
    half_.forward(reinterpret_cast<const cx<T>*>(in), z, scratch + h);
    // X[h - k] = conj(E[k] - w^k O[k]): each pair shares its terms.
    out[0] = {z[0].real() + z[0].imag(), T(0)};
    out[h] = {z[0].real() - z[0].imag(), T(0)};
    for (std::size_t k = 1; 2 * k <= h; ++k) {
        const cx<T> a = z[k], b = std::conj(z[h - k]);
        const cx<T> even = (a + b) * T(0.5);
        const cx<T> turned = mul(quarter_turn<false>(a - b) * T(0.5), twiddles_[k]);
        out[k] = even + turned;
        out[h - k] = std::conj(even - turned);
    }
}

// The steps of forward in reverse, unnormalised: Z[k] = E[k] + i O[k] with
// E[k] = X[k] + conj X[h - k] and O[k] = (X[k] - conj X[h - k]) e^(2 pi i k / n),
// and a backward half-length transform gives n times (even + i odd).
template <typename T>
void RealPlan<T>::backward(const cx<T>* in, T* out, cx<T>* scratch) const
{
    const std::size_t n = n_;
    const auto bin = [&](std::size_t k) {
        const bool real_only = k == 0 || 2 * k == n;
        return real_only ? cx<T>(in[k].real(), T(0)) : in[k];
    };
    if (n % 2 != 0) {
        cx<T>* spectrum = scratch;
        spectrum[0] = bin(0);
        for (std::size_t k = 1; k <= n / 2; ++k) {
            spectrum[k] = in[k];
            spectrum[n - k] = std::conj(in[k]);
        }
        cx<T>* signal = scratch + n;
        half_.backward(spectrum, signal, scratch + 2 * n);
        for (std::size_t t = 0; t < n; ++t) out[t] = signal[t].real();
        return;
    }
    const std::size_t h = n / 2;
    cx<T>* z = scratch;
    const T first = in[0].real(), last = in[h].real();
    z[0] = {first + last, first - last};
    // Z[h - k] = conj(E[k]) + i conj(O[k]): each pair shares its terms.
    for (std::size_t k = 1; 2 * k <= h; ++k) {
        const cx<T> a = in[k], b = std::conj(in[h - k]);
        const cx<T> even = a + b;
        const cx<T> odd = mul(a - b, std::conj(twiddles_[k]));
        z[k] = even + quarter_turn<true>(odd);
        z[h - k] = std::conj(even) + quarter_turn<true>(std::conj(odd));
    }
    half_.backward(z, reinterpret_cast<cx<T>*>(out), scratch + h);
}

template class ComplexPlan<float>;
template class ComplexPlan<double>;
template class RealPlan<float>;
template class RealPlan<double>;

}  // namespace quietlume::fft
