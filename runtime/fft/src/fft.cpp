#include "quietlume/fft.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quietlume::fft {
namespace {

template <typename T>
using cx = std::complex<T>;

// One complex number in one vector register (two doubles fill an SSE register,
// two floats its lower half), so that a sum is one instruction and a product
// with a twiddle four. std::complex would check every product for infinities
// through a library call.
template <typename T>
struct RegOf;
template <>
struct RegOf<double> {
    typedef double type __attribute__((vector_size(16)));
    typedef long long bits __attribute__((vector_size(16)));
};
template <>
struct RegOf<float> {
    typedef float type __attribute__((vector_size(8)));
    typedef int bits __attribute__((vector_size(8)));
};
template <typename T>
using Reg = typename RegOf<T>::type;
template <typename T>
using Bits = typename RegOf<T>::bits;

template <typename T>
inline Reg<T> load(const cx<T>* p)
{
    Reg<T> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline Reg<T> load(const T* p)
{
    Reg<T> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(cx<T>* p, Reg<T> v)
{
    __builtin_memcpy(static_cast<void*>(p), &v, sizeof v);
}

// (im, re).
template <typename T>
inline Reg<T> swap(Reg<T> a)
{
    return __builtin_shufflevector(a, a, 1, 0);
}

// Sign flips are bit operations: exact, and one instruction.
template <typename T>
inline Reg<T> negate_imag(Reg<T> a)
{
    return reinterpret_cast<Reg<T>>(reinterpret_cast<Bits<T>>(a) ^ reinterpret_cast<Bits<T>>(Reg<T>{T(0), T(-0.0)}));
}

template <typename T>
inline Reg<T> negate_real(Reg<T> a)
{
    return reinterpret_cast<Reg<T>>(reinterpret_cast<Bits<T>>(a) ^ reinterpret_cast<Bits<T>>(Reg<T>{T(-0.0), T(0)}));
}

template <typename T>
inline Reg<T> conjugate(Reg<T> a)
{
    return negate_imag<T>(a);
}

// a w from a table entry (re w, re w, -im w, im w):
// (re a re w - im a im w, im a re w + re a im w).
template <typename T>
inline Reg<T> mul_table(Reg<T> a, const T* table, std::size_t index)
{
    return a * load(table + 4 * index) + swap<T>(a) * load(table + 4 * index + 2);
}

// x times -i (forward) or +i (inverse).
template <bool Inverse, typename T>
inline Reg<T> quarter_turn(Reg<T> x)
{
    if constexpr (Inverse)
        return negate_real<T>(swap<T>(x));
    else
        return negate_imag<T>(swap<T>(x));
}

// e^(-2 pi i k / n), computed in double whatever the type.
template <typename T>
cx<T> root(std::size_t k, std::size_t n)
{
    k %= n;
    const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
    return {static_cast<T>(std::cos(angle)), static_cast<T>(std::sin(angle))};
}

template <typename T>
void push_twiddle(std::vector<T>& table, cx<T> w)
{
    table.insert(table.end(), {w.real(), w.real(), -w.imag(), w.imag()});
}

// Radix 8 as long as it divides, as few passes over the data as possible;
// two factors of 4 rather than 8 and 2, as a radix-2 pass does too little per load.
std::vector<std::size_t> radices(std::size_t n)
{
    std::vector<std::size_t> out;
    while (n % 8 == 0) out.push_back(8), n /= 8;
    if (n % 4 == 0) {
        out.push_back(4), n /= 4;
    } else if (n % 2 == 0) {
        n /= 2;
        if (!out.empty())
            out.back() = 4, out.push_back(4);
        else
            out.push_back(2);
    }
    for (std::size_t p = 3; p * p <= n; p += 2)
        while (n % p == 0) out.push_back(p), n /= p;
    if (n > 1) out.push_back(n);
    return out;
}

// The small transforms, in place on registers.
template <bool Inverse, typename T>
inline void dft2(Reg<T>* a)
{
    const Reg<T> t = a[0];
    a[0] = t + a[1];
    a[1] = t - a[1];
}

template <bool Inverse, typename T>
inline void dft3(Reg<T>* a)
{
    using V = Reg<T>;
    const T half_sqrt3 = static_cast<T>(0.86602540378443864676);
    const V sum = a[1] + a[2];
    const V mid = a[0] - sum * T(0.5);
    const V turn = quarter_turn<Inverse, T>((a[1] - a[2]) * half_sqrt3);
    a[0] += sum;
    a[1] = mid + turn;
    a[2] = mid - turn;
}

template <bool Inverse, typename T>
inline void dft4(Reg<T>* a)
{
    using V = Reg<T>;
    const V t0 = a[0] + a[2], t1 = a[0] - a[2], t2 = a[1] + a[3], t3 = quarter_turn<Inverse, T>(a[1] - a[3]);
    a[0] = t0 + t2;
    a[1] = t1 + t3;
    a[2] = t0 - t2;
    a[3] = t1 - t3;
}

// Pairs four apart, the odd half turned by the eighth roots, then two 4-point
// transforms give the even and the odd outputs.
template <bool Inverse, typename T>
inline void dft8(Reg<T>* a)
{
    using V = Reg<T>;
    const T r = static_cast<T>(0.70710678118654752440);
    V even[4], odd[4];
    for (int i = 0; i < 4; ++i) {
        even[i] = a[i] + a[i + 4];
        odd[i] = a[i] - a[i + 4];
    }
    // e^(-+ i pi / 4) o = (o -+ i o) / sqrt 2; three eighths of a turn: (-+ i o - o) / sqrt 2.
    odd[1] = (odd[1] + quarter_turn<Inverse, T>(odd[1])) * r;
    odd[2] = quarter_turn<Inverse, T>(odd[2]);
    odd[3] = (quarter_turn<Inverse, T>(odd[3]) - odd[3]) * r;
    dft4<Inverse, T>(even);
    dft4<Inverse, T>(odd);
    for (int j = 0; j < 4; ++j) {
        a[2 * j] = even[j];
        a[2 * j + 1] = odd[j];
    }
}

template <std::size_t P, bool Inverse, typename T>
inline void small_dft(Reg<T>* a)
{
    if constexpr (P == 2)
        dft2<Inverse, T>(a);
    else if constexpr (P == 3)
        dft3<Inverse, T>(a);
    else if constexpr (P == 4)
        dft4<Inverse, T>(a);
    else
        dft8<Inverse, T>(a);
}

// One P-point butterfly: sequence q's elements k + r m, transformed, times the
// twiddles at w (none when w is null), written to P k + j.
template <std::size_t P, bool Inverse, typename T>
[[gnu::always_inline]] inline void butterfly(std::size_t m, std::size_t s, std::size_t k, std::size_t q, const T* w,
                                             const cx<T>* __restrict x, cx<T>* __restrict y)
{
    Reg<T> a[P];
    for (std::size_t r = 0; r < P; ++r) a[r] = load(x + q + s * (k + r * m));
    small_dft<P, Inverse, T>(a);
    store(y + q + s * (P * k), a[0]);
    for (std::size_t j = 1; j < P; ++j) store(y + q + s * (P * k + j), w ? mul_table(a[j], w, j - 1) : a[j]);
}

// One stage on `s` interleaved sequences of length P * m: the P-point
// transforms of the elements m apart, times the twiddles, written P apart
// (decimation in frequency, Stockham order). The first butterfly of each
// sequence needs no twiddles, and in the last stage (m = 1) that is all.
// The twiddles are read where they are used: held across the inner loop,
// those of radix 8 would not fit in the registers.
template <std::size_t P, bool Inverse, typename T>
void stage_fixed(std::size_t m, std::size_t s, const T* tw, const cx<T>* __restrict x, cx<T>* __restrict y)
{
    if (s == 1) {
        // One sequence (the first stage of a single transform): with the stride
        // known, the loop saves a tenth of the instructions.
        butterfly<P, Inverse, T>(m, 1, 0, 0, nullptr, x, y);
        for (std::size_t k = 1; k < m; ++k) butterfly<P, Inverse, T>(m, 1, k, 0, tw + 4 * (P - 1) * k, x, y);
        return;
    }
    for (std::size_t q = 0; q < s; ++q) butterfly<P, Inverse, T>(m, s, 0, q, nullptr, x, y);
    for (std::size_t k = 1; k < m; ++k)
        for (std::size_t q = 0; q < s; ++q) butterfly<P, Inverse, T>(m, s, k, q, tw + 4 * (P - 1) * k, x, y);
}

// Any other radix: the p-point transform term by term.
template <bool Inverse, typename T>
void stage_generic(std::size_t p, std::size_t m, std::size_t s, const T* tw, const cx<T>* roots, const cx<T>* x,
                   cx<T>* y)
{
    using V = Reg<T>;
    std::vector<V> a(p);
    for (std::size_t k = 0; k < m; ++k)
        for (std::size_t q = 0; q < s; ++q) {
            for (std::size_t r = 0; r < p; ++r) a[r] = load(x + q + s * (k + r * m));
            for (std::size_t j = 0; j < p; ++j) {
                V sum = a[0];
                for (std::size_t r = 1, e = j; r < p; ++r, e = e + j >= p ? e + j - p : e + j) {
                    const cx<T> w = Inverse ? std::conj(roots[e]) : roots[e];
                    sum += a[r] * V{w.real(), w.real()} + swap<T>(a[r]) * V{-w.imag(), w.imag()};
                }
                store(y + q + s * (p * k + j), j == 0 ? sum : mul_table(sum, tw, (p - 1) * k + j - 1));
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
        Stage st{p, length, forward_twiddles_.size(), roots_.size()};
        const std::size_t m = length / p;
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t j = 1; j < p; ++j) {
                const cx<T> w = root<T>(j * k, length);
                push_twiddle(forward_twiddles_, w);
                push_twiddle(backward_twiddles_, std::conj(w));
            }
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
    const T* table = Inverse ? backward_twiddles_.data() : forward_twiddles_.data();
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        const Stage& st = stages_[i];
        cx<T>* dst = (stages_.size() - 1 - i) % 2 == 0 ? out : scratch;
        const std::size_t m = st.length / st.radix;
        const T* tw = table + st.twiddles;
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

// Even n: the n reals read as n / 2 complex values z = even + i odd; one
// half-length transform Z gives both halves' spectra,
//   E[k] = (Z[k] + conj Z[h - k]) / 2,  O[k] = (Z[k] - conj Z[h - k]) / 2i,
// and X[k] = E[k] + e^(-2 pi i k / n) O[k], so X[k] = E[k] + (Z[k] - conj Z[h - k]) u
// with u = -i e^(-2 pi i k / n) / 2. Backward undoes it unnormalised:
// Z[k] = E[k] + i O[k] with E[k] = X[k] + conj X[h - k] and
// i O[k] = (X[k] - conj X[h - k]) v, v = i e^(2 pi i k / n).
template <typename T>
RealPlan<T>::RealPlan(std::size_t n) : n_(n), half_(n % 2 == 0 ? n / 2 : n)
{
    if (n % 2 != 0) return;
    for (std::size_t k = 0; 4 * k <= n; ++k) {
        const cx<T> w = root<T>(k, n);
        push_twiddle(split_, cx<T>(w.imag(), -w.real()) * T(0.5));
        push_twiddle(join_, cx<T>(w.imag(), w.real()));
    }
}

template <typename T>
std::size_t RealPlan<T>::scratch_size() const
{
    return n_ % 2 == 0 ? n_ : 3 * n_;
}

template <typename T>
void RealPlan<T>::forward(const T* in, cx<T>* out, cx<T>* scratch) const
{
    using V = Reg<T>;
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
    // X[h - k] = conj(E[k] - (Z[k] - conj Z[h - k]) u): each pair shares its terms.
    out[0] = {z[0].real() + z[0].imag(), T(0)};
    out[h] = {z[0].real() - z[0].imag(), T(0)};
    const T* u = split_.data();
    for (std::size_t k = 1; 2 * k <= h; ++k) {
        const V a = load(z + k), b = conjugate<T>(load(z + h - k));
        const V even = (a + b) * T(0.5);
        const V turned = mul_table(a - b, u, k);
        store(out + k, even + turned);
        store(out + h - k, conjugate<T>(even - turned));
    }
}

template <typename T>
void RealPlan<T>::backward(const cx<T>* in, T* out, cx<T>* scratch) const
{
    using V = Reg<T>;
    const std::size_t n = n_;
    if (n % 2 != 0) {
        cx<T>* spectrum = scratch;
        spectrum[0] = {in[0].real(), T(0)};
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
    // The imaginary parts of the zero and n / 2 terms, which a real signal cannot have, are ignored.
    const T first = in[0].real(), last = in[h].real();
    z[0] = {first + last, first - last};
    // Z[h - k] = conj(E[k] - i O[k]): each pair shares its terms.
    const T* v = join_.data();
    for (std::size_t k = 1; 2 * k <= h; ++k) {
        const V a = load(in + k), b = conjugate<T>(load(in + h - k));
        const V even = a + b;
        const V turned = mul_table(a - b, v, k);
        store(z + k, even + turned);
        store(z + h - k, conjugate<T>(even - turned));
    }
    half_.backward(z, reinterpret_cast<cx<T>*>(out), scratch + h);
}

template class ComplexPlan<float>;
template class ComplexPlan<double>;
template class RealPlan<float>;
template class RealPlan<double>;

}  // namespace quietlume::fft
