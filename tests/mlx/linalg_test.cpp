// Factorizations, inverses and eigen-decompositions: each result is checked
// against the identity that defines it, on a range of shapes, and against
// values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "graph_builder.h"
#include "qlmlx/elementwise.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;
using testing::values;
using cplx = std::complex<double>;

// Packs a string as an 8-byte length in native byte order followed by its bytes with no
// terminator, so "L" takes 9 bytes: the number 1, then 'L'. Callers chain boolean() on the result,
// so the string has to come before the flag.
State with_string(const std::string& s)
{
    State st;
    const uint64_t n = s.size();
    st.bytes.resize(8 + s.size());
    std::memcpy(st.bytes.data(), &n, 8);
    std::memcpy(st.bytes.data() + 8, s.data(), s.size());
    return st;
}

// Runs one node on `input`; the node records `shapes` and `dtypes` as its outputs.
std::vector<array> run(const std::string& name, const State& state, const array& input, std::vector<Shape> shapes,
                       std::vector<Dtype> dtypes, const std::string& version = "0.32.2")
{
    // The counter lives across calls, so each graph gets its own name: linalg0, linalg1 and so on.
    static int count = 0;
    GraphBuilder g(version);
    const uint64_t x = g.input(input.shape(), input.dtype());
    // Each id the node returns becomes a graph output, which is why callers can index the result
    // in the order of the shapes and dtypes they passed.
    for (uint64_t id : g.node(name, {x}, state, std::move(shapes), std::move(dtypes))) g.output(id);
    return g.build("linalg" + std::to_string(count++))(Args{input});
}

// Deterministic values in [-1, 1).
std::vector<float> sample(size_t n, uint32_t seed)
{
    const std::vector<double> v = testing::noise(n, seed);
    return std::vector<float>(v.begin(), v.end());
}

// Gives complex64 when asked for it and float32 for any other dtype; the tests here ask for no
// third kind.
array random_array(const Shape& shape, uint32_t seed, Dtype dtype = float32)
{
    const size_t n = shape_size(shape);
    if (dtype != complex64) return array(sample(n, seed).data(), shape);
    // A complex element uses two neighbouring reals, so 2n are drawn: element 1 is parts[2] + i
    // parts[3].
    const auto parts = sample(2 * n, seed);
    std::vector<complex64_t> z(n);
    for (size_t i = 0; i < n; ++i) z[i] = complex64_t(parts[2 * i], parts[2 * i + 1]);
    return array(z.data(), shape);
}

// One matrix of a batch, in double, row-major.
struct Mat {
    int rows = 0, cols = 0;
    std::vector<cplx> v;
    // Element (1, 2) of a 3x4 matrix is v[1 * 4 + 2] = v[6]. Indices are not checked against the
    // shape. Real matrices are held as complex too, so one set of helpers serves both kinds.
    cplx& operator()(int i, int j) { return v[size_t(i * cols + j)]; }
    cplx operator()(int i, int j) const { return v[size_t(i * cols + j)]; }
};

// The vector value-initializes its elements to 0, which mul relies on. A zero dimension gives an
// empty vector but keeps both sizes, so shapes such as 3x0 still compare correctly.
Mat zeros(int rows, int cols) { return Mat{rows, cols, std::vector<cplx>(size_t(rows * cols))}; }

Mat identity(int n)
{
    Mat m = zeros(n, n);
    for (int i = 0; i < n; ++i) m(i, i) = 1;
    return m;
}

// Matrix `b` of an array [..., rows, cols].
Mat take(const array& a, int64_t b)
{
    // Negative axes count from the end, so the same code works with any number of batch
    // dimensions.
    const int rows = a.shape(-2), cols = a.shape(-1);
    Mat m = zeros(rows, cols);
    // The batch dimensions are treated as flattened: in a [2, 3, 4, 4] array, matrix 5 is the last
    // one and starts at element 5 * 16 = 80.
    const size_t off = size_t(b) * m.v.size();
    if (a.dtype() == complex64) {
        const auto all = values<complex64_t>(a);
        for (size_t i = 0; i < m.v.size(); ++i) m.v[i] = cplx(all[off + i]);
    } else {
        // Widening to float64 is exact for float32, so the checks see the very values the kernel
        // produced.
        const auto all = values<double>(astype(a, float64));
        for (size_t i = 0; i < m.v.size(); ++i) m.v[i] = all[off + i];
    }
    return m;
}

// Needs a.cols == b.rows, which is not checked. When the inner size is 0 the loops add nothing and
// the result is the zero matrix of the outer sizes.
Mat mul(const Mat& a, const Mat& b)
{
    Mat c = zeros(a.rows, b.cols);
    for (int i = 0; i < a.rows; ++i)
        for (int k = 0; k < a.cols; ++k)
            for (int j = 0; j < b.cols; ++j) c(i, j) += a(i, k) * b(k, j);
    return c;
}

// The conjugate transpose (the plain transpose of a real matrix).
Mat adjoint(const Mat& a)
{
    Mat t = zeros(a.cols, a.rows);
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j) t(j, i) = std::conj(a(i, j));
    return t;
}

// The largest absolute difference between matching elements, or 0 for empty matrices. A shape
// mismatch is recorded as a failure but does not stop the function, so the loop is bounded by the
// shorter vector to stay within both.
double max_diff(const Mat& a, const Mat& b)
{
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    double d = 0;
    for (size_t i = 0; i < std::min(a.v.size(), b.v.size()); ++i) d = std::max(d, std::abs(a.v[i] - b.v[i]));
    return d;
}

// The comparison with zero is exact, without a tolerance: the kernel must write true zeros in the
// other triangle, not small leftovers. It also works on rectangular matrices, such as the 3x5 R of
// a wide input, and an empty matrix passes.
bool triangular(const Mat& a, bool upper)
{
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j)
            if ((upper ? j < i : j > i) && a(i, j) != cplx(0)) return false;
    return true;
}

// The product of all dimensions but the last two: 6 for [2, 3, 4, 4], 1 for a plain matrix, and 0
// for [0, 3, 3], where the checking loops then do not run. Writing i + 2 < size avoids an unsigned
// subtraction that would wrap for short shapes.
int64_t batch_count(const Shape& s)
{
    int64_t n = 1;
    for (size_t i = 0; i + 2 < s.size(); ++i) n *= s[i];
    return n;
}

// Replaces the two matrix dimensions and keeps the batch ones: [2, 3, 4, 4] with tail {4} becomes
// [2, 3, 4], the shape of one vector per matrix. The shape must have at least two dimensions.
Shape with_tail(Shape s, std::initializer_list<int> tail)
{
    s.resize(s.size() - 2);
    for (int t : tail) s.push_back(t);
    return s;
}

// An absolute bound on each element, not scaled by the size of the matrix. It suits entries of
// order one; the Cholesky test has larger entries and sets its own limit.
constexpr double kTol = 2e-4;

// Square, tall, wide, batched and 1x1 shapes, then two kinds of empty. [0, 3, 3] holds no
// matrices, so only output shapes are checked; [3, 0] holds one matrix without columns, so the
// identities are still checked, with k = 0.
const Shape kShapes[] = {{3, 3}, {5, 3}, {3, 5}, {2, 3, 4, 4}, {1, 1}, {0, 3, 3}, {3, 0}};

TEST(Linalg, QrfGivesOrthonormalQAndUpperRWhoseProductIsTheInput)
{
    uint32_t seed = 1;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape_to_string(shape));
        // The reduced form is expected: a 5x3 input gives a 5x3 Q and a 3x3 R, while a 3x5 input
        // gives a 3x3 Q and a 3x5 R.
        const int m = shape[shape.size() - 2], n = shape.back(), k = std::min(m, n);
        const array a = random_array(shape, seed++);
        const auto res =
            run("QRF", State(), a, {with_tail(shape, {m, k}), with_tail(shape, {k, n})}, {float32, float32});
        // take reads its sizes from the result's own shape, so a wrong shape must stop the test
        // before any element is indexed.
        ASSERT_EQ(res[0].shape(), with_tail(shape, {m, k}));
        ASSERT_EQ(res[1].shape(), with_tail(shape, {k, n}));
        for (int64_t b = 0; b < batch_count(shape); ++b) {
            const Mat q = take(res[0], b), r = take(res[1], b);
            EXPECT_LT(max_diff(mul(q, r), take(a, b)), kTol);
            // Q* Q is the product to test, in this order: a 5x3 Q has orthonormal columns, but its
            // Q Q* is a projection of rank 3 and not the 5x5 identity.
            EXPECT_LT(max_diff(mul(adjoint(q), q), identity(k)), kTol);
            EXPECT_TRUE(triangular(r, true));
        }
    }
}

TEST(Linalg, SvdReconstructsTheInputWithDescendingValuesAndOrthogonalBases)
{
    uint32_t seed = 10;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape_to_string(shape));
        const int m = shape[shape.size() - 2], n = shape.back(), k = std::min(m, n);
        const array a = random_array(shape, seed++);
        const Shape s_shape = with_tail(shape, {k});
        // With the flag set, the bases are full squares, m x m and n x n, even for a rectangular
        // input. For 5x3 that means a 5x5 U, of which the last two columns belong to no singular
        // value.
        const auto res =
            run("SVD", State().boolean(true), a, {with_tail(shape, {m, m}), s_shape, with_tail(shape, {n, n})},
                {float32, float32, float32});
        // With the flag cleared, the node has a single output, the singular values, so its results
        // sit at index 0 instead of 1.
        const auto only_s = run("SVD", State().boolean(false), a, {s_shape}, {float32});
        ASSERT_EQ(res[1].shape(), s_shape);
        ASSERT_EQ(only_s[0].shape(), s_shape);
        for (int64_t b = 0; b < batch_count(shape); ++b) {
            const Mat u = take(res[0], b), vt = take(res[2], b);
            // The values go on the diagonal of an m x n matrix, not k x k, so that the product
            // with the full bases has matching sizes.
            Mat s = zeros(m, n);
            const auto sv = values<float>(res[1]), sv_only = values<float>(only_s[0]);
            for (int i = 0; i < k; ++i) {
                // Each matrix of the batch owns k consecutive values, so value i of matrix b is at
                // b * k + i.
                const float si = sv[size_t(b * k + i)];
                s(i, i) = si;
                EXPECT_GE(si, 0.0f);
                if (i > 0) {
                    EXPECT_LE(si, sv[size_t(b * k + i - 1)]);
                }
                // Leaving out the vectors may take another route through the solver, but must give
                // the same values in the same order.
                EXPECT_NEAR(sv_only[size_t(b * k + i)], si, kTol);
            }
            EXPECT_LT(max_diff(mul(mul(u, s), vt), take(a, b)), kTol);
            EXPECT_LT(max_diff(mul(adjoint(u), u), identity(m)), kTol);
            EXPECT_LT(max_diff(mul(vt, adjoint(vt)), identity(n)), kTol);
        }
    }
}

// A well-conditioned square batch: random values with a heavy diagonal.
array conditioned(const Shape& shape, uint32_t seed, Dtype dtype = float32)
{
    auto data = sample(shape_size(shape), seed);
    const int n = shape.back();
    // The position inside one matrix is i mod n^2, and the diagonal falls on multiples of n + 1:
    // 0, 4 and 8 for n = 3. Adding n + 1 leaves diagonal entries of at least n, while the other n
    // - 1 entries of a row sum to at most n - 1 in size. Such a matrix is strictly diagonally
    // dominant, so it and both its triangles are invertible. Empty shapes skip the loop, so there
    // is no division by n = 0.
    for (size_t i = 0; i < data.size(); ++i)
        if (int(i % size_t(n * n)) % (n + 1) == 0) data[i] += float(n) + 1.0f;
    return astype(array(data.data(), shape), dtype);
}

// The last two shapes matter at the ends: [0, 0] is one matrix of size zero, so it goes through
// every check with empty operands, and [6, 6] is the largest size tried.
const Shape kSquareShapes[] = {{3, 3}, {2, 3, 4, 4}, {1, 1}, {0, 3, 3}, {0, 0}, {6, 6}};

TEST(Linalg, InverseTimesTheMatrixIsTheIdentity)
{
    uint32_t seed = 20;
    for (const Dtype dtype : {float32, float64}) {
        for (const Shape& shape : kSquareShapes) {
            SCOPED_TRACE(shape_to_string(shape) + dtype_name(dtype));
            const int n = shape.back();
            const array a = conditioned(shape, seed++, dtype);
            // The first flag selects the triangular inverse and the second names the upper
            // triangle; with the first one false, the whole matrix is used.
            const auto res = run("Inverse", State().boolean(false).boolean(false), a, {shape}, {dtype});
            // A float64 input must not be narrowed: the tolerance alone would not notice a result
            // computed in float32.
            ASSERT_EQ(res[0].dtype(), dtype);
            for (int64_t b = 0; b < batch_count(shape); ++b)
                EXPECT_LT(max_diff(mul(take(a, b), take(res[0], b)), identity(n)), kTol);
        }
    }
}

// Only the named triangle is read: the other one holds noise that must not leak in.
TEST(Linalg, TriangularInverseReadsOneTriangleAndLeavesTheOtherZero)
{
    uint32_t seed = 30;
    for (const bool upper : {false, true}) {
        for (const Shape& shape : kSquareShapes) {
            SCOPED_TRACE(shape_to_string(shape) + (upper ? " upper" : " lower"));
            const int n = shape.back();
            const array a = conditioned(shape, seed++);
            // The matrix is passed with both triangles filled; only the reference copy t below has
            // the unnamed one cleared. A kernel that read the noise would fail the product check.
            const auto res = run("Inverse", State().boolean(true).boolean(upper), a, {shape}, {float32});
            for (int64_t b = 0; b < batch_count(shape); ++b) {
                Mat t = take(a, b);
                // For upper, the entries with j < i are cleared, otherwise those with j > i; the
                // diagonal belongs to both triangles and stays.
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        if (upper ? j < i : j > i) t(i, j) = 0;
                const Mat inv = take(res[0], b);
                EXPECT_TRUE(triangular(inv, upper));
                EXPECT_LT(max_diff(mul(t, inv), identity(n)), kTol);
            }
        }
    }
}

// B B^T + n I, symmetric positive definite.
array spd(const Shape& shape, uint32_t seed)
{
    // The diagonal is made heavy in B before the product is formed. That makes B invertible, and B
    // B^T of an invertible real B is symmetric and positive definite.
    const array b = conditioned(shape, seed, float64);
    const int n = shape.back();
    std::vector<float> out(shape_size(shape));
    for (int64_t k = 0; k < batch_count(shape); ++k) {
        const Mat m = take(b, k), p = mul(m, adjoint(m));
        // The product is formed in double and rounded to float once, at the end. B is real, so
        // dropping the imaginary part loses nothing.
        for (size_t i = 0; i < p.v.size(); ++i) out[size_t(k) * size_t(n * n) + i] = float(p.v[i].real());
    }
    return array(out.data(), shape);
}

TEST(Linalg, CholeskyFactorTimesItsTransposeIsTheInput)
{
    uint32_t seed = 40;
    for (const bool upper : {false, true}) {
        for (const Shape& shape : kSquareShapes) {
            SCOPED_TRACE(shape_to_string(shape) + (upper ? " upper" : " lower"));
            const array a = spd(shape, seed++);
            const auto res = run("Cholesky", State().boolean(upper), a, {shape}, {float32});
            for (int64_t b = 0; b < batch_count(shape); ++b) {
                const Mat f = take(res[0], b);
                EXPECT_TRUE(triangular(f, upper));
                // The factor sits on different sides: the input is U^T U for the upper factor and
                // L L^T for the lower one. Swapping them would give another matrix.
                const Mat product = upper ? mul(adjoint(f), f) : mul(f, adjoint(f));
                EXPECT_LT(max_diff(product, take(a, b)), 1e-3);  // entries of order n^2
            }
        }
    }
}

// A v = lambda v for every pair, unit columns; complex pairs included.
TEST(Linalg, EigPairsSatisfyTheDefiningEquation)
{
    uint32_t seed = 50;
    for (const Dtype dtype : {float32, complex64}) {
        for (const Shape& shape : kSquareShapes) {
            SCOPED_TRACE(shape_to_string(shape) + dtype_name(dtype));
            const int n = shape.back();
            const array a = random_array(shape, seed++, dtype);  // non-symmetric: complex pairs are likely
            const Shape w_shape = with_tail(shape, {n});
            // Both outputs are complex64 even for a float32 input, since a real matrix can have
            // complex eigenvalues.
            const auto res = run("Eig", State().boolean(true), a, {w_shape, shape}, {complex64, complex64});
            const auto only_w = run("Eig", State().boolean(false), a, {w_shape}, {complex64});
            ASSERT_EQ(res[0].dtype(), complex64);
            for (int64_t b = 0; b < batch_count(shape); ++b) {
                const Mat am = take(a, b), v = take(res[1], b);
                const auto wv = values<complex64_t>(res[0]), wv_only = values<complex64_t>(only_w[0]);
                Mat lambda = zeros(n, n);
                for (int i = 0; i < n; ++i) {
                    lambda(i, i) = cplx(wv[size_t(b * n + i)]);
                    // The two runs are compared index by index, so they must agree on the order of
                    // the eigenvalues as well as on their values.
                    EXPECT_LT(std::abs(cplx(wv_only[size_t(b * n + i)]) - lambda(i, i)), kTol);
                }
                // This checks all n equations at once. Lambda has to stand on the right, where it
                // scales column j of V by eigenvalue j; on the left it would scale rows.
                EXPECT_LT(max_diff(mul(am, v), mul(v, lambda)), kTol);
                const Mat gram = mul(adjoint(v), v);
                // Only the diagonal of the Gram matrix is checked, because the eigenvectors of a
                // general matrix have unit length here but need not be orthogonal.
                for (int i = 0; i < n; ++i) EXPECT_NEAR(gram(i, i).real(), 1.0, kTol);
            }
        }
    }
}

// Ascending values, orthonormal vectors, and only the named triangle read
// (and of a complex diagonal only the real part).
TEST(Linalg, EighGivesAscendingValuesAndOrthonormalVectorsFromOneTriangle)
{
    uint32_t seed = 60;
    for (const Dtype dtype : {float32, complex64}) {
        for (const char* uplo : {"L", "U"}) {
            for (const Shape& shape : kSquareShapes) {
                SCOPED_TRACE(shape_to_string(shape) + uplo + dtype_name(dtype));
                const int n = shape.back();
                const array noisy = random_array(shape, seed++, dtype);
                const Shape w_shape = with_tail(shape, {n});
                // The input is passed as plain noise, not made Hermitian first. The eigenvalues
                // are float32 for both input types, since a Hermitian matrix has real ones, while
                // the vectors keep the input's dtype.
                const auto res =
                    run("Eigh", with_string(uplo).boolean(true), noisy, {w_shape, shape}, {float32, dtype});
                const auto only_w = run("Eigh", with_string(uplo).boolean(false), noisy, {w_shape}, {float32});
                const auto wv = values<float>(res[0]), wv_only = values<float>(only_w[0]);
                for (int64_t b = 0; b < batch_count(shape); ++b) {
                    Mat sym = take(noisy, b);
                    // Builds the matrix the kernel should have understood: for "L", each entry
                    // above the diagonal becomes the conjugate of its mirror below. The entries
                    // copied from are never overwritten, so working in place is fine. The diagonal
                    // is outside this rule and is handled next.
                    for (int i = 0; i < n; ++i)
                        for (int j = 0; j < n; ++j)
                            if (uplo[0] == 'L' ? j > i : j < i) sym(i, j) = std::conj(sym(j, i));
                    for (int i = 0; i < n; ++i) sym(i, i) = sym(i, i).real();
                    const Mat v = take(res[1], b);
                    Mat lambda = zeros(n, n);
                    for (int i = 0; i < n; ++i) {
                        lambda(i, i) = wv[size_t(b * n + i)];
                        if (i > 0) {
                            EXPECT_LE(wv[size_t(b * n + i - 1)], wv[size_t(b * n + i)]);
                        }
                        EXPECT_NEAR(wv_only[size_t(b * n + i)], wv[size_t(b * n + i)], kTol);
                    }
                    EXPECT_LT(max_diff(mul(sym, v), mul(v, lambda)), kTol);
                    // Unlike in the Eig test, the whole Gram matrix must be the identity: a
                    // Hermitian matrix has an orthonormal set of eigenvectors.
                    EXPECT_LT(max_diff(mul(adjoint(v), v), identity(n)), kTol);
                }
            }
        }
    }
}

// Worked by hand, or printed in MLX's documentation.
TEST(Linalg, HandComputedCases)
{
    struct Case {
        const char* name;
        State state;
        Shape shape;
        std::vector<float> input;
        std::vector<Shape> out_shapes;
        std::vector<Dtype> out_dtypes;
        // One list per output, row-major. The entries are complex even for real outputs, so that
        // one comparison serves all dtypes.
        std::vector<std::vector<cplx>> expected;
        bool unordered = false;  // eigenvalues in no promised order
        int vectors = -1;        // the output of eigenvectors, whose signs are not promised
    };
    const cplx i1(0, 1);
    // Each component of a 2-vector of unit length whose components have equal size: 1 / sqrt(2).
    const double h = std::sqrt(0.5);
    // The QRF case fixes the signs too: the first column (2, 1) has length sqrt(5), R starts with
    // -2.236068 and Q's first column is -(2, 1) / sqrt(5). In the triangular inverse the 9 lies
    // outside the named triangle and must not count: the corner is -1 / (2 * 4) = -0.125. The SVD
    // of diag(-3, 1, 2) needs both absolute values and sorting to give 3, 2, 1.
    const Case cases[] = {
        {"QRF",
         State(),
         {2, 2},
         {2, 3, 1, 2},
         {{2, 2}, {2, 2}},
         {float32, float32},
         {{-0.894427, -0.447214, -0.447214, 0.894427}, {-2.236068, -3.577709, 0, 0.447214}}},
        {"Eigh",
         with_string("L").boolean(true),
         {2, 2},
         {1, -2, -2, 1},
         {{2}, {2, 2}},
         {float32, float32},
         {{-1, 3}, {h, -h, h, h}},
         false,
         1},
        {"Eig",
         State().boolean(true),
         {2, 2},
         {1, -2, -2, 1},
         {{2}, {2, 2}},
         {complex64, complex64},
         {{3, -1}, {h, h, -h, h}},
         false,
         1},
        {"Eig", State().boolean(false), {3, 3}, {0, -1, 0, 1, 0, 0, 0, 0, 2}, {{3}}, {complex64}, {{-i1, i1, 2}}, true},
        {"Inverse",
         State().boolean(false).boolean(false),
         {2, 2},
         {4, 7, 2, 6},
         {{2, 2}},
         {float32},
         {{0.6, -0.7, -0.2, 0.4}}},
        {"Inverse",
         State().boolean(true).boolean(true),
         {2, 2},
         {2, 1, 9, 4},
         {{2, 2}},
         {float32},
         {{0.5, -0.125, 0, 0.25}}},
        {"Cholesky",
         State().boolean(false),
         {3, 3},
         {4, 12, -16, 12, 37, -43, -16, -43, 98},
         {{3, 3}},
         {float32},
         {{2, 0, 0, 6, 1, 0, -8, 5, 3}}},
        {"Cholesky",
         State().boolean(true),
         {3, 3},
         {4, 12, -16, 12, 37, -43, -16, -43, 98},
         {{3, 3}},
         {float32},
         {{2, 6, -8, 0, 1, 5, 0, 0, 3}}},
        {"SVD", State().boolean(false), {3, 3}, {-3, 0, 0, 0, 1, 0, 0, 0, 2}, {{3}}, {float32}, {{3, 2, 1}}},
        {"SVD", State().boolean(false), {2, 2}, {0, 2, 1, 0}, {{2}}, {float32}, {{2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + shape_to_string(c.shape));
        const auto res = run(c.name, c.state, array(c.input.data(), c.shape), c.out_shapes, c.out_dtypes);
        ASSERT_EQ(res.size(), c.expected.size());
        for (size_t k = 0; k < res.size(); ++k) {
            ASSERT_EQ(res[k].dtype(), c.out_dtypes[k]);
            std::vector<cplx> got;
            if (res[k].dtype() == complex64)
                for (const auto& z : values<complex64_t>(res[k])) got.emplace_back(z);
            else
                for (double x : values<double>(astype(res[k], float64))) got.emplace_back(x);
            std::vector<cplx> want = c.expected[k];
            // An eigenvector times -1 is still an eigenvector, so each column whose first entry is
            // negative is negated, in both lists. The expected Eigh column (-h, h) becomes (h,
            // -h), and so does a computed one of either sign.
            if (int(k) == c.vectors) {
                const int n = c.shape.back();
                for (auto* v : {&got, &want})
                    for (int j = 0; j < n; ++j)
                        if ((*v)[size_t(j)].real() < 0)
                            for (int i = 0; i < n; ++i) (*v)[size_t(i * n + j)] = -(*v)[size_t(i * n + j)];
            }
            if (c.unordered) {
                // Orders by real part, then by imaginary part, because std::sort needs an ordering
                // and complex numbers have none. The expected -i, i, 2 stays as it is: the first
                // two tie on the real part 0 and are split by -1 < 1.
                const auto by_parts = [](cplx a, cplx b) {
                    return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
                };
                std::sort(got.begin(), got.end(), by_parts);
                std::sort(want.begin(), want.end(), by_parts);
            }
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_LT(std::abs(got[i] - want[i]), 1e-5) << "output " << k << " [" << i << "]";
        }
    }
}

TEST(Linalg, HermitianEigenvaluesAreRealFromEitherTriangle)
{
    // [[2, i], [-i, 2]] has eigenvalues 1 and 3; each triangle alone describes it.
    const std::vector<complex64_t> a{{2, 0}, {0, 1}, {0, -1}, {2, 0}};
    for (const char* uplo : {"L", "U"}) {
        const auto res = run("Eigh", with_string(uplo).boolean(false), array(a.data(), {2, 2}), {{2}}, {float32});
        const auto w = values<float>(res[0]);
        // The trace is 4 and the determinant is 4 - i * (-i) = 3, which gives 1 and 3. If the
        // imaginary parts were lost, the matrix would be diag(2, 2) and both values 2.
        EXPECT_NEAR(w[0], 1.0f, 1e-5f) << uplo;
        EXPECT_NEAR(w[1], 3.0f, 1e-5f) << uplo;
    }
}

// A transposed view reaches the kernel with strides, not as row-major bytes.
TEST(Linalg, StridedOperandsAreReadInTheirLogicalOrder)
{
    GraphBuilder g;
    const uint64_t x = g.input({2, 2}, float32);
    const uint64_t t = g.node("Transpose", {x}, State().ints({1, 0}), {2, 2}, float32);
    g.output(g.node("Inverse", {t}, State().boolean(false).boolean(false), {2, 2}, float32));
    const auto res = g.build("linalg_strided")(Args{array({4.f, 7.f, 2.f, 6.f}, {2, 2})});
    const auto inv = values<float>(res[0]);
    // The view is [[4, 2], [7, 6]] with determinant 10. Reading the buffer in stored order would
    // invert [[4, 7], [2, 6]] instead and swap the -0.2 and -0.7.
    const std::vector<float> want{0.6f, -0.2f, -0.7f, 0.4f};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(inv[i], want[i], 1e-6f) << i;
}

// Files from before SVD recorded its flag always hold the three outputs.
TEST(Linalg, SvdWithoutStateFromOldFilesGivesAllThreeOutputs)
{
    const std::vector<float> data{0, 2, 1, 0};
    // The empty state and the older version string go together: with no flag to read, the three
    // recorded outputs must be accepted as they are.
    const auto res =
        run("SVD", State(), array(data.data(), {2, 2}), {{2, 2}, {2}, {2, 2}}, {float32, float32, float32}, "0.23.0");
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(values<float>(res[1]), (std::vector<float>{2, 1}));
}

TEST(Linalg, BadInputsAreErrorsNamingThePrimitive)
{
    struct Case {
        const char* name;
        State state;
        array input;
        std::vector<Shape> out_shapes;
        std::vector<Dtype> out_dtypes;
        // A part of the expected error text, not all of it.
        const char* message;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Most inputs break one numeric or structural condition. [[1, 2], [2, 4]] has a second row
    // twice the first, and [[1, 2], [2, 1]] has the eigenvalue -1. The later cases have valid
    // input but a record that disagrees with it: a 3x2 matrix gives a 3x2 Q, so a recorded 3x3 is
    // refused.
    const Case cases[] = {
        {"Inverse",
         State().boolean(false).boolean(false),
         array({1.f, 2.f, 2.f, 4.f}, {2, 2}),
         {{2, 2}},
         {float32},
         "[Inverse] the matrix is singular"},
        // The second matrix of the batch fails: the whole call fails.
        {"Inverse",
         State().boolean(true).boolean(false),
         array({1.f, 0.f, 5.f, 1.f, 1.f, 0.f, 3.f, 0.f}, {2, 2, 2}),
         {{2, 2, 2}},
         {float32},
         "[Inverse] the matrix is singular"},
        {"Cholesky",
         State().boolean(false),
         array({1.f, 2.f, 2.f, 1.f}, {2, 2}),
         {{2, 2}},
         {float32},
         "[Cholesky] the matrix is not positive definite"},
        {"Inverse",
         State().boolean(false).boolean(false),
         array({1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, {2, 3}),
         {{2, 3}},
         {float32},
         "[Inverse] needs square matrices"},
        {"QRF",
         State(),
         array({1.f, 2.f}, {2}),
         {{2, 1}, {1, 1}},
         {float32, float32},
         "[QRF] needs an array of at least 2 dimensions"},
        {"Cholesky",
         State().boolean(false),
         array({4, 0, 0, 4}, {2, 2}),
         {{2, 2}},
         {int32},
         "[Cholesky] supports float32 and float64 arrays, not int32"},
        {"SVD",
         State().boolean(false),
         array({1.f, nan, 0.f, 1.f}, {2, 2}),
         {{2}},
         {float32},
         "[SVD] the input holds NaN or infinite values"},
        {"Inverse",
         State().boolean(false).boolean(false),
         array({1.f, inf, 0.f, 1.f}, {2, 2}),
         {{2, 2}},
         {float32},
         "[Inverse] the input holds NaN or infinite values"},
        {"Eigh",
         with_string("X").boolean(false),
         array({1.f, 0.f, 0.f, 1.f}, {2, 2}),
         {{2}},
         {float32},
         "[Eigh] UPLO must be \"L\" or \"U\""},
        {"QRF",
         State(),
         array({1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, {3, 2}),
         {{3, 3}, {3, 2}},
         {float32, float32},
         "[QRF] output 0 is recorded as [3,3] float32 but the input gives [3,2] float32"},
        {"Eigh",
         with_string("L").boolean(false),
         array({1.f, 0.f, 0.f, 1.f}, {2, 2}),
         {{2}},
         {complex64},
         "[Eigh] output 0 is recorded as [2] complex64 but the input gives [2] float32"},
        {"SVD",
         State().boolean(true),
         array({1.f, 0.f, 0.f, 1.f}, {2, 2}),
         {{2}},
         {float32},
         "[SVD] the node records the wrong number of outputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Building and calling both happen inside run, so an error from either stage counts.
        // ADD_FAILURE records a missing error without leaving the loop, and the remaining cases
        // still run.
        try {
            run(c.name, c.state, c.input, c.out_shapes, c.out_dtypes);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace qlmlx
