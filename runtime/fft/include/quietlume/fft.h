#pragma once
// Fast Fourier transforms of any length, planned once per length and run many
// times: mixed radix 8, 4, 3 and 2 (Stockham order, so no bit reversal), with
// any other prime factor taken directly. Transforms are unnormalised, as the
// usual libraries define them: backward(forward(x)) is n times x.
#include <complex>
#include <cstddef>
#include <vector>

namespace quietlume::fft {

template <typename T>
class ComplexPlan {
public:
    explicit ComplexPlan(std::size_t n);

    std::size_t size() const { return n_; }
    // Elements of scratch each call needs per interleaved sequence.
    std::size_t scratch_size() const { return n_; }

    // `count` sequences stored interleaved: element k of sequence q is at
    // q + count * k (count 1: one contiguous sequence; the columns of a
    // row-major matrix of `count` columns otherwise). `in` and `out` must not
    // overlap; `scratch` holds scratch_size() * count elements.
    void forward(const std::complex<T>* in, std::complex<T>* out, std::complex<T>* scratch,
                 std::size_t count = 1) const;
    void backward(const std::complex<T>* in, std::complex<T>* out, std::complex<T>* scratch,
                  std::size_t count = 1) const;

private:
    struct Stage {
        std::size_t radix = 0, length = 0;  // length: radix times the sub-transform's length
        std::size_t twiddles = 0;           // offset of this stage's (radix - 1) * length / radix twiddles
        std::size_t roots = 0;              // offset of the radix's roots of unity (generic radices)
    };

    template <bool Inverse>
    void run(const std::complex<T>* in, std::complex<T>* out, std::complex<T>* scratch, std::size_t count) const;

    std::size_t n_;
    std::vector<Stage> stages_;
    // Each twiddle w as the products read it (re w, re w, -im w, im w), one
    // table per direction so that no call conjugates.
    std::vector<T> forward_twiddles_, backward_twiddles_;
    std::vector<std::complex<T>> roots_;  // the forward roots of unity of the generic radices, per stage
};

// Transforms of n real values: forward gives the n / 2 + 1 non-redundant
// coefficients; backward takes them (ignoring the imaginary parts that a real
// signal cannot have: those of the zero and, for even n, the n / 2 terms) and
// gives n real values, n times the signal.
template <typename T>
class RealPlan {
public:
    explicit RealPlan(std::size_t n);

    std::size_t size() const { return n_; }
    std::size_t bins() const { return n_ / 2 + 1; }
    std::size_t scratch_size() const;

    // `in` and `out` must not overlap; `scratch` holds scratch_size() elements.
    void forward(const T* in, std::complex<T>* out, std::complex<T>* scratch) const;
    void backward(const std::complex<T>* in, T* out, std::complex<T>* scratch) const;

private:
    std::size_t n_;
    ComplexPlan<T> half_;  // n / 2 for even n, n for odd n
    // For even n, per k <= n / 4, the factors that split the half-length
    // spectrum (forward) and join it (backward), as the products read them.
    std::vector<T> split_, join_;
};

extern template class ComplexPlan<float>;
extern template class ComplexPlan<double>;
extern template class RealPlan<float>;
extern template class RealPlan<double>;

}  // namespace quietlume::fft
