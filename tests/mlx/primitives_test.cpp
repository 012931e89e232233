// Single primitives with MLX's semantics, on small graphs built in the test.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "graph_builder.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;
using testing::values;

// Reference bits are those of JAX's Threefry-2x32, which MLX reproduces.
TEST(Primitives, RandomBitsMatchThreefryReferenceBits)
{
    // The width is in bytes, and the expected values are held as uint64 so that one table serves
    // the three output types.
    struct Case {
        std::vector<uint32_t> key;
        Shape key_shape;
        Shape shape;
        int width;
        std::vector<uint64_t> expected;
    };
    // Narrow outputs are the low bits of the same words: for key {0, 0}, 1797259609 mod 65536 is
    // 345, and 345 mod 256 is 89. A word is cut low half first, so 4146024105 gives 20137 and then
    // 63263. Five 16-bit values take ten bytes, so the third word supplies only its low half,
    // 16513. In the last case each of the two keys fills its own row of three, and the first row
    // equals the {3, 1} case.
    const Case cases[] = {
        {{0, 0}, {2}, {}, 4, {1797259609u}},
        {{0, 0}, {2}, {}, 2, {345}},
        {{0, 0}, {2}, {}, 1, {89}},
        {{0, 1}, {2}, {}, 4, {507451445u}},
        {{0, 1}, {2}, {}, 2, {6197}},
        {{0, 0}, {2}, {3, 1}, 4, {4146024105u, 1351547692u, 2718843009u}},  // an odd word count
        {{0, 0}, {2}, {5}, 2, {20137, 63263, 64300, 20622, 16513}},         // cut inside a word
        {{0, 0}, {2}, {7}, 2, {20137, 63263, 1497, 14756, 16513, 41486, 44591}},
        {{0, 0, 1, 1},
         {2, 2},
         {2, 3},
         4,
         {4146024105u, 1351547692u, 2718843009u, 3725146706u, 1802982961u, 1349634643u}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        GraphBuilder g;
        // The key is a graph input and not a constant, so its leading dimension can carry a batch
        // of keys.
        const uint64_t key = g.input(c.key_shape, uint32);
        const Dtype out = c.width == 4 ? uint32 : c.width == 2 ? uint16 : uint8;
        g.output(g.node("RandomBits", {key}, State().ints(c.shape).i32(c.width), c.shape, out));
        const auto fn = g.build("random" + std::to_string(n++));
        // Widening to uint64 keeps the unsigned value whatever the output width, which lets one
        // comparison cover the three types.
        const array bits = astype(fn(Args{array(c.key.data(), c.key_shape)})[0], uint64);
        EXPECT_EQ(values<uint64_t>(bits), c.expected);
    }
}

// MLX 0.31 divided with truncation; 0.32 floors, and the remainder follows.
TEST(Primitives, DivModFollowsTheFileVersion)
{
    // The four sign combinations of 7 and 2; only the mixed-sign pairs tell truncation from
    // flooring.
    const std::vector<int32_t> a{7, -7, 7, -7}, b{2, 2, -2, -2};
    struct Case {
        const char* version;
        std::vector<int32_t> q, r;
    };
    // In both tables q * b + r gives back a. For -7 and 2, truncation gives -3 with remainder -1
    // and flooring gives -4 with remainder 1, so the remainder takes the dividend's sign in the
    // first table and the divisor's in the second.
    for (const auto& c :
         {Case{"0.31.1", {3, -3, -3, 3}, {1, -1, 1, -1}}, Case{"0.32.2", {3, -4, -4, 3}, {1, 1, -1, -1}}}) {
        // The version goes into the built file, and it is the only thing that differs between the
        // two graphs; the node and its operands are the same.
        GraphBuilder g(c.version);
        const uint64_t x = g.input({4}, int32), y = g.input({4}, int32);
        // A node with two results takes lists of shapes and types and returns one id for each,
        // quotient first.
        const auto outs = g.node("DivMod", {x, y}, State(), {{4}, {4}}, {int32, int32});
        g.output(outs[0]);
        g.output(outs[1]);
        const auto res = g.build(std::string("divmod") + c.version)(Args{array(a.data(), {4}), array(b.data(), {4})});
        EXPECT_EQ(values<int32_t>(res[0]), c.q) << c.version;
        EXPECT_EQ(values<int32_t>(res[1]), c.r) << c.version;
    }
}

TEST(Primitives, ScanOverAnEmptyAxisGivesAnEmptyResult)
{
    GraphBuilder g;
    // The scanned axis has length 0, so there is no first element to start a running sum from. The
    // kernel has to return before it touches one.
    const uint64_t x = g.input({1, 0, 12}, int32);
    g.output(g.node("Scan", {x}, State().i32(2).i32(1).boolean(false).boolean(true), {1, 0, 12}, int32));
    const auto res = g.build("scan_empty")(Args{array::empty({1, 0, 12}, int32)});
    EXPECT_EQ(res[0].shape(), (Shape{1, 0, 12}));
}

TEST(Primitives, ScanVariants)
{
    struct Case {
        int type;
        bool reverse, inclusive;
        std::vector<float> expected;
    };
    const std::vector<float> x{1, 2, 3, 4};
    const float ninf = -std::numeric_limits<float>::infinity();
    // Type 2 adds, 3 multiplies and 0 takes the maximum. An exclusive scan leaves out the element
    // itself and so starts from the operation's identity: 0 for a sum, minus infinity for a
    // maximum. Reversed, the sum runs from the right: inclusive gives 4, 7, 9, 10 read backwards,
    // and exclusive puts the 0 at the last position.
    const Case cases[] = {
        {2, false, true, {1, 3, 6, 10}}, {2, false, false, {0, 1, 3, 6}}, {2, true, true, {10, 9, 7, 4}},
        {2, true, false, {9, 7, 4, 0}},  {3, false, true, {1, 2, 6, 24}}, {0, false, false, {ninf, 1, 2, 3}},
    };
    int n = 0;
    for (const auto& c : cases) {
        GraphBuilder g;
        const uint64_t in = g.input({4}, float32);
        // The state fields are read in order: type, axis, reverse, inclusive. Swapping the two
        // flags would still build, but it would compute a different scan.
        g.output(
            g.node("Scan", {in}, State().i32(c.type).i32(0).boolean(c.reverse).boolean(c.inclusive), {4}, float32));
        EXPECT_EQ(values<float>(g.build("scan" + std::to_string(n++))(Args{array(x.data(), {4})})[0]), c.expected) << n;
    }
}

TEST(Primitives, SortPutsNaNLastAndArgSortIsStable)
{
    const float nan = std::nanf("");
    // The two 3s sit at positions 0 and 3, so the index result shows whether ties keep their
    // order; the NaN sits early so that it has to move.
    const std::vector<float> x{3, nan, 1, 3, -2};
    GraphBuilder g;
    const uint64_t in = g.input({5}, float32);
    // Axis -1 counts from the end and names the same single axis as the 0 given to ArgSort below.
    g.output(g.node("Sort", {in}, State().i32(-1), {5}, float32));
    g.output(g.node("ArgSort", {in}, State().i32(0), {5}, uint32));
    const auto res = g.build("sort")(Args{array(x.data(), {5})});
    const auto sorted = values<float>(res[0]);
    // NaN compares unequal to itself, so comparing whole vectors would fail even on a right
    // answer. The first four values are compared and the last is tested on its own.
    EXPECT_EQ(std::vector<float>(sorted.begin(), sorted.begin() + 4), (std::vector<float>{-2, 1, 3, 3}));
    EXPECT_TRUE(std::isnan(sorted[4]));
    EXPECT_EQ(values<uint32_t>(res[1]), (std::vector<uint32_t>{4, 2, 0, 3, 1}));
}

// Both zeros are one value and every NaN sorts last, so the stable order keeps
// their positions' order; a long row against std::stable_sort.
TEST(Primitives, FloatSortTiesZerosAndNaNsByPosition)
{
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    // Hand-placed values come first so that their positions are known: zeros of both signs at 0, 1
    // and 6, NaNs of both signs at 2 and 4, and the two infinities at 3 and 5.
    std::vector<float> x{0.0f, -0.0f, nan, -inf, -nan, inf, -0.0f, 1.0f};
    std::mt19937 rng(3);
    // Draws fall on 41 quarter steps from -5 to 5, so 1017 of them must repeat values, and zeros
    // turn up among them too. The fixed seed gives the same row on each run, 1025 values in all.
    for (int i = 0; i < 1017; ++i) x.push_back(float(int(rng() % 41) - 20) * 0.25f);  // many ties
    const int32_t n = int32_t(x.size());
    GraphBuilder g;
    const uint64_t in = g.input({n}, float32);
    g.output(g.node("ArgSort", {in}, State().i32(0), {n}, uint32));
    g.output(g.node("Sort", {in}, State().i32(0), {n}, float32));
    const auto res = g.build("float-sort")(Args{array(x.data(), {n})});
    std::vector<uint32_t> want(x.size());
    std::iota(want.begin(), want.end(), 0u);
    // The order must be a strict weak one or std::stable_sort is undefined. A NaN on the left is
    // never less, a number is less than a NaN on the right, and two NaNs are therefore equivalent.
    // The plain < already treats the two zeros as equal, so position decides among them.
    std::stable_sort(want.begin(), want.end(), [&](uint32_t u, uint32_t v) {
        if (std::isnan(x[u])) return false;
        return std::isnan(x[v]) || x[u] < x[v];
    });
    const auto order = values<uint32_t>(res[0]);
    EXPECT_EQ(order, want);
    EXPECT_EQ(std::vector<uint32_t>(order.end() - 2, order.end()), (std::vector<uint32_t>{2, 4}));  // NaNs last
    const auto sorted = values<float>(res[1]);
    for (size_t i = 0; i < x.size(); ++i) {
        // Comparing bits catches a 0.0 returned where -0.0 belongs, which == would accept. For
        // NaNs only their being NaN is required, not their sign or payload.
        const float w = x[want[i]];
        EXPECT_TRUE(std::isnan(w) ? std::isnan(sorted[i])
                                  : std::bit_cast<uint32_t>(sorted[i]) == std::bit_cast<uint32_t>(w))
            << i;
    }
}

TEST(Primitives, SearchSortedLeftAndRight)
{
    // The value 1 occurs twice in the sequence, which is where the sides differ: left gives 1,
    // before both, and right gives 3, after both. A value between entries gets the same answer
    // from either side (2 gives 3), one below the sequence gives 0, and one above it gives the
    // length, 4.
    const std::vector<float> seq{0, 1, 1, 3}, v{1, 2, -1, 5};
    for (bool right : {false, true}) {
        GraphBuilder g;
        const uint64_t s = g.input({4}, float32), q = g.input({4}, float32);
        g.output(g.node("SearchSorted", {s, q}, State().boolean(right), {4}, uint32));
        const auto res =
            g.build(right ? "search_right" : "search_left")(Args{array(seq.data(), {4}), array(v.data(), {4})});
        EXPECT_EQ(values<uint32_t>(res[0]),
                  right ? (std::vector<uint32_t>{3, 3, 0, 4}) : (std::vector<uint32_t>{1, 3, 0, 4}));
    }
}

// Indices come from the caller: a bad one must be an error, never a stray write.
TEST(Primitives, OutOfRangeIndicesAreErrorsAndWindowsAreClamped)
{
    GraphBuilder g;
    const uint64_t src = g.input({4, 2}, float32), idx = g.input({1}, int32);
    // The state holds the indexed axis and then the slice sizes, so each index picks a block of
    // shape [1, 2]. The output shape is the index shape [1] followed by that block shape.
    g.output(g.node("Gather", {src, idx}, State().ints({0}).ints({1, 2}), {1, 1, 2}, float32));
    const auto gather = g.build("gather");
    const std::vector<float> data{0, 1, 2, 3, 4, 5, 6, 7};
    // A negative index counts from the end: -1 on four rows is row 3, which holds 6 and 7.
    EXPECT_EQ(values<float>(gather(Args{array(data.data(), {4, 2}), array({-1}, {1})})[0]), (std::vector<float>{6, 7}));
    // Index 4 is the first one past the end, the tightest bad value on that side. The error comes
    // when the graph is called, since the index is input data and is not known at build time.
    EXPECT_THROW(gather(Args{array(data.data(), {4, 2}), array({4}, {1})}), std::runtime_error);

    GraphBuilder h;
    const uint64_t dst = h.input({4}, int32), upd = h.input({2}, int32), start = h.input({1}, int32);
    h.output(h.node("DynamicSliceUpdate", {dst, upd, start}, State().ints({0}), {4}, int32));
    const auto update = h.build("dsu");
    // Unlike Gather, this primitive moves a bad start to the nearest place where the window fits.
    // Two values in four slots allow starts 0 to 2, so 3 and 100 both become 2 and -100 becomes 0.
    for (int s : {3, 100, -100}) {
        const auto res = update(Args{array({0, 0, 0, 0}, {4}), array({7, 8}, {2}), array({s}, {1})});
        EXPECT_EQ(values<int32_t>(res[0]),
                  s == -100 ? (std::vector<int32_t>{7, 8, 0, 0}) : (std::vector<int32_t>{0, 0, 7, 8}))
            << s;
    }
}

TEST(Primitives, OutputsMayNameInputsConstantsAndOneValueTwice)
{
    GraphBuilder g;
    const uint64_t x = g.input({2}, float32);
    const uint64_t c = g.constant(array({5.f, 6.f}, {2}));
    const uint64_t y = g.node("Add", {x, c}, State(), {2}, float32);
    // The output list mixes a computed value, an untouched input and a constant, and names the
    // computed value a second time. The caller must get four results in this order, so an
    // evaluator may not give away or reuse y's buffer after its first mention.
    g.output(y);
    g.output(x);
    g.output(c);
    g.output(y);
    // The sums are 1 + 5 = 6 and 2 + 6 = 8. Finding the input and the constant unchanged
    // afterwards shows that the addition did not write its result into an operand that is itself
    // an output.
    const auto res = g.build("outputs")(Args{array({1.f, 2.f}, {2})});
    ASSERT_EQ(res.size(), 4u);
    EXPECT_EQ(values<float>(res[0]), (std::vector<float>{6, 8}));
    EXPECT_EQ(values<float>(res[1]), (std::vector<float>{1, 2}));
    EXPECT_EQ(values<float>(res[2]), (std::vector<float>{5, 6}));
    EXPECT_EQ(values<float>(res[3]), (std::vector<float>{6, 8}));
}

TEST(Primitives, ImportNamesPrimitivesThisRuntimeCannotRun)
{
    GraphBuilder k;
    const uint64_t y = k.input({4}, float32);
    k.output(k.node("CustomKernel", {y}, State(), {4}, float32));
    try {
        // The refusal has to come from the build, before a call is made. FAIL returns from the
        // test without throwing, so the handler below sees only the importer's own error.
        k.build("custom");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message must contain the primitive's name, so that a user can tell which operation
        // stopped the import.
        EXPECT_NE(std::string(e.what()).find("CustomKernel"), std::string::npos) << e.what();
    }
}

TEST(Primitives, ShapelessFilesRunWithOtherShapes)
{
    // y = sum(exp(x) * w, axis 1) @ m, recorded for x [2,3]
    GraphBuilder g;
    // Without this flag the graph would be tied to the shapes it was recorded with, and the
    // four-row call below would not match.
    g.shapeless(true);
    const uint64_t x = g.input({2, 3}, float32), w = g.input({3}, float32), m = g.input({1, 2}, float32);
    const uint64_t e = g.node("Exp", {x}, State(), {2, 3}, float32);
    // The state records the target as [2, 3], which is wrong for four rows. The second operand e
    // is there so that the result can follow the actual shape of the exponentials.
    const uint64_t wb = g.node("Broadcast", {w, e}, State().ints({2, 3}), {2, 3}, float32);
    const uint64_t p = g.node("Multiply", {e, wb}, State(), {2, 3}, float32);
    // Code 2 sums over axis 1 and keeps that axis with length 1, which leaves [rows, 1], ready to
    // multiply the [1, 2] matrix.
    const uint64_t r = g.node("Reduce", {p}, State().i32(2).ints({1}), {2, 1}, float32);
    g.output(g.node("Matmul", {r, m}, State(), {2, 2}, float32));
    const auto fn = g.build("shapeless");
    // The input values are zeros, so each exponential is 1 and a row sums to the weights alone, 6.
    // Twelve values cover the larger call of four rows by three; the two-row call needs only six.
    const std::vector<float> ones(12, 0.0f), w3{1, 2, 3}, m2{1, 10};
    for (int rows : {2, 4}) {
        const auto res = fn(Args{array(ones.data(), {rows, 3}), array(w3.data(), {3}), array(m2.data(), {1, 2})});
        EXPECT_EQ(res[0].shape(), (Shape{rows, 2}));
        EXPECT_EQ(values<float>(res[0])[1], 60.0f);  // exp(0) * (1 + 2 + 3) * 10
    }
    // The shape [2, 3, 1] holds as many values as the recorded [2, 3], so an element count alone
    // would let it through. The check has to look at the rank.
    EXPECT_THROW(fn(Args{array::empty({2, 3, 1}, float32), array(w3.data(), {3}), array(m2.data(), {1, 2})}),
                 std::invalid_argument);  // rank differs: no trace matches

    // Strides that address the recorded buffer have no meaning for another size.
    GraphBuilder h;
    h.shapeless(true);
    const uint64_t y = h.input({4}, float32);
    // shape [2], strides vec<i64> {2}, offset u64 0, each 64-bit field as two 32-bit halves
    h.output(h.node("AsStrided", {y}, State().ints({2}).i32(1).i32(0).i32(2).i32(0).i32(0).i32(0), {2}, float32));
    const auto strided = h.build("shapeless_as_strided");
    // The recorded size still runs, even though the graph is marked shapeless. Only the shape is
    // checked, because the input was allocated without being given values.
    EXPECT_EQ(strided(Args{array::empty({4}, float32)})[0].shape(), (Shape{2}));
    try {
        // Six values in place of four force new shapes to be worked out, and that is the step
        // which must fail. The build above succeeded, so the error belongs to the call.
        strided(Args{array::empty({6}, float32)});
        FAIL() << "no error";
    } catch (const std::invalid_argument& ex) {
        EXPECT_NE(std::string(ex.what()).find("[AsStrided] cannot infer output shapes"), std::string::npos)
            << ex.what();
    }
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

TEST(Primitives, ConvolutionStridesPaddingDilationGroupsAndFlip)
{
    // Data is laid out as batch, spatial dims, channels, and weights as output channels, spatial
    // dims, input channels per group. The five lists have one entry per spatial dim, and padding
    // is given apart for the low and high ends.
    struct Case {
        const char* name;
        Shape x_shape;
        std::vector<float> x;
        Shape w_shape;
        std::vector<float> w;
        std::vector<int32_t> stride, lo, hi, kdil, idil;
        int groups;
        bool flip;
        Shape out_shape;
        std::vector<float> expected;
    };
    const std::vector<float> ramp{1, 2, 3, 4, 5};
    const std::vector<float> diff{1, 0, -1};
    // With taps {1, 0, -1} the plain result is 1 - 3 = -2, and flipping the taps negates it.
    // Padding by one and stepping by two gives 0 - 2, 2 - 4 and 4 - 0. Kernel dilation 2 stretches
    // the taps over five values: 1 - 5 = -4. Input dilation 2 puts zeros between the values, so
    // windows alternate between 1 - 2 = -1 and 0. With two groups each channel meets its own
    // weight: 1 * 2 = 2 and 10 * 3 = 30.
    const Case cases[] = {
        {"plain", {1, 5, 1}, ramp, {1, 3, 1}, diff, {1}, {0}, {0}, {1}, {1}, 1, false, {1, 3, 1}, {-2, -2, -2}},
        {"flipped", {1, 5, 1}, ramp, {1, 3, 1}, diff, {1}, {0}, {0}, {1}, {1}, 1, true, {1, 3, 1}, {2, 2, 2}},
        {"stride and padding",
         {1, 5, 1},
         ramp,
         {1, 3, 1},
         diff,
         {2},
         {1},
         {1},
         {1},
         {1},
         1,
         false,
         {1, 3, 1},
         {-2, -2, 4}},
        {"kernel dilation", {1, 5, 1}, ramp, {1, 3, 1}, diff, {1}, {0}, {0}, {2}, {1}, 1, false, {1, 1, 1}, {-4}},
        {"input dilation",
         {1, 5, 1},
         ramp,
         {1, 3, 1},
         diff,
         {1},
         {0},
         {0},
         {1},
         {2},
         1,
         false,
         {1, 7, 1},
         {-1, 0, -1, 0, -1, 0, -1}},
        {"groups",
         {1, 2, 2},
         {1, 10, 2, 20},
         {2, 1, 1},
         {2, 3},
         {1},
         {0},
         {0},
         {1},
         {1},
         2,
         false,
         {1, 2, 2},
         {2, 30, 4, 60}},
        {"two spatial dims",
         {1, 2, 2, 1},
         {1, 2, 3, 4},
         {1, 2, 2, 1},
         {1, 1, 1, 1},
         {1, 1},
         {0, 0},
         {0, 0},
         {1, 1},
         {1, 1},
         1,
         false,
         {1, 1, 1, 1},
         {10}},
    };
    int n = 0;
    for (const auto& c : cases) {
        GraphBuilder g;
        const uint64_t x = g.input(c.x_shape, float32), w = g.input(c.w_shape, float32);
        // The order of the state fields is fixed: stride, low padding, high padding, kernel
        // dilation, input dilation, groups, flip. Several are lists of the same type, so a swapped
        // pair would go unnoticed until the numbers differ.
        g.output(
            g.node("Convolution", {x, w},
                   State().ints(c.stride).ints(c.lo).ints(c.hi).ints(c.kdil).ints(c.idil).i32(c.groups).boolean(c.flip),
                   c.out_shape, float32));
        const auto res =
            g.build("conv" + std::to_string(n++))(Args{array(c.x.data(), c.x_shape), array(c.w.data(), c.w_shape)});
        // The inputs are small whole numbers that float32 holds exactly, so the results can be
        // compared without a tolerance.
        EXPECT_EQ(values<float>(res[0]), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

TEST(Primitives, FourierTransformsForwardInverseAndReal)
{
    using c = complex64_t;
    struct Case {
        const char* name;
        Shape in_shape;
        Dtype in_dtype;
        std::vector<c> input;  // real inputs use the real parts
        std::vector<int32_t> axes;
        bool inverse, real;
        Shape out_shape;
        std::vector<c> expected;
    };
    // The inverse cases undo the forward ones, including the division by the length: the four bins
    // add up to 4, and 4 / 4 = 1 is the first value. A real transform of length n keeps n / 2 + 1
    // bins, so 4 gives 3. Going back, three bins could mean length 4 or 5, so the length has to
    // come from the recorded output shape.
    const Case cases[] = {
        {"rfft", {4}, float32, {1, 2, 3, 4}, {0}, false, true, {3}, {10, c(-2, 2), -2}},
        {"fft", {4}, complex64, {1, 2, 3, 4}, {0}, false, false, {4}, {10, c(-2, 2), -2, c(-2, -2)}},
        {"ifft", {4}, complex64, {10, c(-2, 2), -2, c(-2, -2)}, {0}, true, false, {4}, {1, 2, 3, 4}},
        {"irfft", {3}, complex64, {10, c(-2, 2), -2}, {0}, true, true, {4}, {1, 2, 3, 4}},
        {"rfft2", {2, 2}, float32, {1, 2, 3, 4}, {0, 1}, false, true, {2, 2}, {10, -2, -4, 0}},
    };
    int n = 0;
    for (const auto& t : cases) {
        GraphBuilder g;
        const uint64_t x = g.input(t.in_shape, t.in_dtype);
        State st;
        // The axes are written as a 64-bit count followed by 64-bit entries, so they are put in
        // one at a time; the two flags follow directly.
        st.u64(t.axes.size());
        for (int32_t a : t.axes) st.u64(uint64_t(a));
        st.boolean(t.inverse).boolean(t.real);
        // Only the inverse real transform returns plain floats. The forward real one takes floats
        // but still gives complex bins.
        const Dtype out_dtype = t.real && t.inverse ? float32 : complex64;
        g.output(g.node("FFT", {x}, st, t.out_shape, out_dtype));
        // The table keeps its inputs as complex numbers. For a float input the cast drops the
        // imaginary parts, which are zero in those rows.
        const array in = t.in_dtype == complex64 ? array(t.input.data(), t.in_shape)
                                                 : astype(array(t.input.data(), t.in_shape), float32);
        const array got = astype(g.build("fft" + std::to_string(n++))(Args{in})[0], complex64);
        // A fatal check, because the loop below indexes the expected values by the result's length
        // and would read past them if the result were longer.
        ASSERT_EQ(got.shape(), t.out_shape) << t.name;
        const auto v = values<c>(got);
        for (size_t i = 0; i < v.size(); ++i) EXPECT_LT(std::abs(v[i] - t.expected[i]), 1e-5f) << t.name << " " << i;
    }
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

// Both paths (packed weights read directly for a few rows, dequantized and
// multiplied by BLAS for many) against a plain double-precision product.
TEST(Primitives, QuantizedMatmulBitsTransposeAndRowCounts)
{
    // K is the width of x and N the width of the product. Both are multiples of the group size, so
    // a group never crosses a row in either orientation.
    const int K = 128, N = 64, group = 64;
    for (int bits : {4, 8}) {
        for (bool transpose : {true, false}) {
            const int out_dim = N, in_dim = K;
            // Transposed, the weight rows are the output features, a [64, 128] matrix; otherwise
            // they are the input features, [128, 64].
            const int w_rows = transpose ? out_dim : in_dim, w_cols = transpose ? in_dim : out_dim;
            // Codes are packed into 32-bit words: 64 * 128 codes of 4 bits take 1024 words, and
            // codes of 8 bits take 2048.
            std::vector<uint32_t> packed(static_cast<size_t>(w_rows * w_cols * bits / 32));
            // The product is cut to its low 32 bits, which gives varied codes that are the same on
            // each run.
            for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint32_t(i * 2654435761u);
            const int groups = w_rows * w_cols / group;
            std::vector<float> scales(static_cast<size_t>(groups)), biases(static_cast<size_t>(groups));
            // Scales repeat every 7 groups and biases every 5, so neighbouring groups differ, and
            // reading the parameters of the wrong group changes the result.
            for (int g = 0; g < groups; ++g) {
                scales[size_t(g)] = 0.01f * float(1 + g % 7);
                biases[size_t(g)] = -0.05f * float(g % 5);
            }
            // Unpacks one weight by its flat position, lowest bits first. With 4 bits, row 0 and
            // column 9, the code starts at bit 36, which is word 1 shifted right by 4 and masked
            // with 15. Running the position on across rows works because each row fills whole
            // words.
            auto deq = [&](int r, int c) {
                const int64_t idx = int64_t(r) * w_cols + c;
                const uint32_t v = (packed[size_t(idx * bits / 32)] >> (idx * bits % 32)) & ((1u << bits) - 1);
                const int g = int(idx / group);
                return double(scales[size_t(g)]) * double(v) + double(biases[size_t(g)]);
            };
            GraphBuilder gb;
            // The graph is recorded with two rows of x but is also called with sixteen, which
            // needs shapes that may change.
            gb.shapeless(true);
            const uint64_t x = gb.input({2, K}, float32);
            const uint64_t w = gb.input({w_rows, w_cols * bits / 32}, uint32);
            const uint64_t s = gb.input({w_rows, w_cols / group}, float32),
                           b = gb.input({w_rows, w_cols / group}, float32);
            gb.output(gb.node("QuantizedMatmul", {x, w, s, b}, State().i32(group).i32(bits).i32(0).boolean(transpose),
                              {2, N}, float32));
            const auto fn = gb.build("qmm" + std::to_string(bits) + (transpose ? "t" : "n"));
            // The row count is what selects the path: two rows stand for the direct one and
            // sixteen for the dequantized one. The same weights go through both.
            for (int rows : {2, 16}) {
                std::vector<float> xv(static_cast<size_t>(rows * K));
                for (size_t i = 0; i < xv.size(); ++i) xv[i] = float(int(i % 13) - 6) * 0.1f;
                const auto res = fn(Args{
                    array(xv.data(), {rows, K}), array(packed.data(), {w_rows, w_cols * bits / 32}),
                    array(scales.data(), {w_rows, w_cols / group}), array(biases.data(), {w_rows, w_cols / group})});
                const auto got = values<float>(res[0]);
                for (int m = 0; m < rows; ++m)
                    for (int n = 0; n < N; ++n) {
                        // The reference adds in double over the unpacked weights. With transpose
                        // the output index picks the weight row, without it the column.
                        double want = 0;
                        for (int k = 0; k < K; ++k)
                            want += double(xv[size_t(m * K + k)]) * (transpose ? deq(n, k) : deq(k, n));
                        // The absolute part of the tolerance covers sums that cancel to near zero,
                        // where a relative bound alone would demand too much of float32.
                        ASSERT_NEAR(got[size_t(m * N + n)], want, 1e-3 + 1e-4 * std::abs(want))
                            << "bits " << bits << " transpose " << transpose << " rows " << rows;
                    }
            }
        }
    }
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

TEST(Primitives, ScatterAssignsOrCombinesAndMaskedScatterFillsInOrder)
{
    struct Case {
        int reduce;
        std::vector<float> expected;
    };
    // dst [4, 2] zeros; indices {1, 3, 1} on axis 0; one [1, 2] row each.
    for (const auto& c : {Case{2, {0, 0, 6, 8, 0, 0, 3, 4}}, Case{4, {0, 0, 5, 6, 0, 0, 3, 4}}}) {
        GraphBuilder g;
        // The update shape is the index shape [3] followed by the block written for each index,
        // [1, 2].
        const uint64_t dst = g.input({4, 2}, float32), idx = g.input({3}, int32), upd = g.input({3, 1, 2}, float32);
        g.output(g.node("Scatter", {dst, idx, upd}, State().i32(c.reduce).ints({0}), {4, 2}, float32));
        const std::vector<float> zeros(8, 0.0f), rows{1, 2, 3, 4, 5, 6};
        const auto res = g.build("scatter" + std::to_string(c.reduce))(
            Args{array(zeros.data(), {4, 2}), array({1, 3, 1}, {3}), array(rows.data(), {3, 1, 2})});
        EXPECT_EQ(values<float>(res[0]), c.expected) << c.reduce;
    }
    GraphBuilder m;
    const uint64_t dst = m.input({4}, int32), mask = m.input({4}, bool_), src = m.input({3}, int32);
    m.output(m.node("MaskedScatter", {dst, mask, src}, State(), {4}, int32));
    const auto fn = m.build("masked_scatter");
    // The source is consumed only where the mask is true, so 7, 8 and 9 land at positions 0, 2 and
    // 3. Had it been read by position, the last slot would have needed a fourth source value.
    const auto res = fn(Args{array({0, 0, 0, 0}, {4}), array({true, false, true, true}, {4}), array({7, 8, 9}, {3})});
    EXPECT_EQ(values<int32_t>(res[0]), (std::vector<int32_t>{7, 0, 8, 9}));
    // Four true entries need four source values and there are three. Running out must be an error
    // rather than a read past the end.
    EXPECT_THROW(fn(Args{array({0, 0, 0, 0}, {4}), array({true, true, true, true}, {4}), array({7, 8, 9}, {3})}),
                 std::runtime_error);
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

// Reshapes of strided views keep row-major element order, whether they can
// stay views (merging dims that are contiguous together) or need a copy.
TEST(Primitives, ReshapesOfTransposedAndBroadcastViews)
{
    struct Case {
        const char* name;
        std::vector<int32_t> perm;
        Shape target;
    };
    // Swapping the first two axes of [2, 3, 4] gives shape [3, 2, 4] with strides 4, 12, 1.
    // Joining the last two dims would need a stride of 4 * 1 = 4 where there is 12, so {3, 8} has
    // to be copied. Splitting the 4 into 2 by 2 works with strides 2 and 1 on the same buffer.
    const Case cases[] = {
        {"merge after transpose (copy)", {1, 0, 2}, {3, 8}},
        {"split a contiguous tail (view)", {1, 0, 2}, {3, 2, 2, 2}},
        {"add unit dims", {2, 1, 0}, {4, 1, 3, 2, 1}},
        {"flatten everything", {0, 2, 1}, {24}},
    };
    std::vector<int32_t> data(24);
    // Each element holds its own position in the buffer, so a wrong result shows directly which
    // element was read.
    for (int i = 0; i < 24; ++i) data[size_t(i)] = i;
    int n = 0;
    for (const auto& c : cases) {
        GraphBuilder g;
        const uint64_t x = g.input({2, 3, 4}, int32);
        // Axis i of the transposed shape is axis perm[i] of the source, the same rule the strides
        // follow below.
        const Shape tshape{Shape{2, 3, 4}[size_t(c.perm[0])], Shape{2, 3, 4}[size_t(c.perm[1])],
                           Shape{2, 3, 4}[size_t(c.perm[2])]};
        const uint64_t t = g.node("Transpose", {x}, State().ints(c.perm), tshape, int32);
        g.output(g.node("Reshape", {t}, State().ints(c.target), c.target, int32));
        const auto got =
            values<int32_t>(g.build("reshape" + std::to_string(n++))(Args{array(data.data(), {2, 3, 4})})[0]);
        // Expected: the transposed elements in row-major order.
        std::vector<int32_t> want;
        // Row-major strides of [2, 3, 4], in elements. For the order {1, 0, 2}, position (1, 1, 2)
        // reads 1 * 4 + 1 * 12 + 2 * 1 = 18.
        const int64_t st[3] = {12, 4, 1};
        for (int i = 0; i < tshape[0]; ++i)
            for (int j = 0; j < tshape[1]; ++j)
                for (int k = 0; k < tshape[2]; ++k)
                    want.push_back(int32_t(i * st[c.perm[0]] + j * st[c.perm[1]] + k * st[c.perm[2]]));
        EXPECT_EQ(got, want) << c.name;
    }
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

// Smooth, repeatable values between -1 and 1; a different step gives unrelated-looking data
// without a random generator.
std::vector<float> ramp_values(size_t n, float step)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(float(i) * step);
    return v;
}

// Runs one fused attention node on q [1,4,3,8] with k, v of `kv_heads` heads.
std::vector<float> attention(const std::string& name, int kv_heads, const array* mask, bool causal,
                             std::vector<float> kv = {}, std::vector<float> vv = {})
{
    // Shapes are batch, heads, length, width: three queries against five keys. Callers compare the
    // vectors this returns, so whatever they leave out must be filled the same way each time.
    GraphBuilder g;
    const uint64_t q = g.input({1, 4, 3, 8}, float32);
    const uint64_t k = g.input({1, kv_heads, 5, 8}, float32), v = g.input({1, kv_heads, 5, 8}, float32);
    std::vector<uint64_t> ops{q, k, v};
    // The mask is a fourth operand only when there is one, and it keeps its own shape and type, so
    // boolean and additive masks go through the same code.
    if (mask) ops.push_back(g.input(mask->shape(), mask->dtype()));
    // null slot, scale, causal, sinks, logsumexp, force_fused
    g.output(g.node("ScaledDotProductAttention", ops,
                    State().f32(0.35f).boolean(causal).boolean(false).boolean(false).boolean(false), {1, 4, 3, 8},
                    float32));
    const auto qv = ramp_values(96, 0.37f);
    // Empty means a default ramp: 40 values, five keys of width 8, for each key head. Two calls
    // with the same head count therefore see the same keys and values and differ only in masking.
    if (kv.empty()) kv = ramp_values(size_t(kv_heads) * 40, 0.11f);
    if (vv.empty()) vv = ramp_values(size_t(kv_heads) * 40, 0.23f);
    Args args{array(qv.data(), {1, 4, 3, 8}), array(kv.data(), {1, kv_heads, 5, 8}),
              array(vv.data(), {1, kv_heads, 5, 8})};
    // Arguments are matched to graph inputs by position, so the mask goes last, as it was
    // declared.
    if (mask) args.push_back(*mask);
    return values<float>(g.build(name)(args)[0]);
}

TEST(Primitives, AttentionMasksAndGroupedHeadsAgree)
{
    // Key j visible to query i when j <= i + 2 (the causal rule for 3 queries over 5 keys).
    std::vector<bool> keep;
    std::vector<float> additive;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) {
            // The same rule in two forms. Adding minus infinity to a score makes its softmax
            // weight zero, which is what false does in the boolean mask. Query 0 sees keys 0 to 2
            // and query 2 sees all five.
            keep.push_back(j <= i + 2);
            additive.push_back(j <= i + 2 ? 0.0f : -std::numeric_limits<float>::infinity());
        }
    // std::vector<bool> packs its entries and has no pointer to plain bools, so they are copied
    // out for the array constructor.
    bool keep_raw[15];
    for (size_t i = 0; i < 15; ++i) keep_raw[i] = keep[i];
    const array bool_mask(keep_raw, {3, 5});
    const array add_mask(additive.data(), {3, 5});
    const auto by_bool = attention("sdpa_bool", 4, &bool_mask, false);
    const auto by_add = attention("sdpa_add", 4, &add_mask, false);
    const auto by_causal = attention("sdpa_causal", 4, nullptr, true);
    for (size_t i = 0; i < by_bool.size(); ++i) {
        ASSERT_NEAR(by_bool[i], by_add[i], 1e-6f) << i;
        ASSERT_NEAR(by_bool[i], by_causal[i], 1e-6f) << i;
    }
    const auto plain = attention("sdpa_plain", 4, nullptr, false);
    // The three masked runs would also agree if masking did nothing. Query 0 loses keys 3 and 4,
    // so its output must differ from the unmasked one.
    EXPECT_GT(std::abs(plain[0] - by_bool[0]), 1e-4f);  // the mask matters for the first query

    // Two KV heads serve four query heads in pairs: the same as repeating them.
    const auto k2 = ramp_values(80, 0.11f), v2 = ramp_values(80, 0.23f);
    std::vector<float> k4, v4;
    // Each key head is written twice in a row, 40 values at a time, so query heads 0 and 1 use the
    // first and 2 and 3 the second. The order 0, 1, 0, 1 would describe a different pairing.
    for (int h : {0, 0, 1, 1}) {
        k4.insert(k4.end(), k2.begin() + h * 40, k2.begin() + h * 40 + 40);
        v4.insert(v4.end(), v2.begin() + h * 40, v2.begin() + h * 40 + 40);
    }
    const auto grouped = attention("sdpa_gqa", 2, nullptr, true, k2, v2);
    const auto repeated = attention("sdpa_rep", 4, nullptr, true, k4, v4);
    for (size_t i = 0; i < grouped.size(); ++i) ASSERT_NEAR(grouped[i], repeated[i], 1e-6f) << i;
}

TEST(Primitives, ReductionsSoftmaxAndLogSumExp)
{
    const std::vector<float> x{1, 5, 5, -2, 0, 3};  // [2, 3]
    struct Case {
        const char* name;
        std::vector<float> expected;
    };
    GraphBuilder g;
    const uint64_t in = g.input({2, 3}, float32);
    // Reduced axes stay in the shape with length 1. The rows are {1, 5, 5} and {-2, 0, 3}, so the
    // sums are 11 and 1.
    g.output(g.node("Reduce", {in}, State().i32(2).ints({1}), {2, 1}, float32));     // sum
    g.output(g.node("Reduce", {in}, State().i32(5).ints({0, 1}), {1, 1}, float32));  // max
    g.output(g.node("Reduce", {in}, State().i32(4).ints({0}), {1, 3}, float32));     // min
    g.output(g.node("ArgReduce", {in}, State().i32(1).i32(1), {2, 1}, uint32));      // argmax, first of ties
    g.output(g.node("ArgReduce", {in}, State().i32(0).i32(0), {1, 3}, uint32));      // argmin
    g.output(g.node("Softmax", {in}, State().boolean(true), {2, 3}, float32));
    g.output(g.node("LogSumExp", {in}, State(), {2, 1}, float32));
    const auto res = g.build("reductions")(Args{array(x.data(), {2, 3})});
    EXPECT_EQ(values<float>(res[0]), (std::vector<float>{11, 1}));
    EXPECT_EQ(values<float>(res[1]), (std::vector<float>{5}));
    EXPECT_EQ(values<float>(res[2]), (std::vector<float>{-2, 0, 3}));
    EXPECT_EQ(values<uint32_t>(res[3]), (std::vector<uint32_t>{1, 2}));
    // The minimum is taken down each column: -2 is below 1, 0 below 5 and 3 below 5, so row 1 wins
    // in all three.
    EXPECT_EQ(values<uint32_t>(res[4]), (std::vector<uint32_t>{1, 1, 1}));
    const auto sm = values<float>(res[5]);
    // The sum of exponentials of the first row, {1, 5, 5}. It is both the divisor of that row's
    // softmax and, through its logarithm, the expected LogSumExp.
    const double z = std::exp(1.0) + 2 * std::exp(5.0);
    EXPECT_NEAR(sm[0], std::exp(1.0) / z, 1e-6);
    EXPECT_NEAR(sm[1], std::exp(5.0) / z, 1e-6);
    const auto lse = values<float>(res[6]);
    EXPECT_NEAR(lse[0], std::log(z), 1e-5);
    EXPECT_NEAR(lse[1], std::log(std::exp(-2.0) + 1 + std::exp(3.0)), 1e-5);
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

// Quantize then dequantize inside one graph: every value within a step (the
// scale is nudged so that the group's larger-magnitude edge comes back exactly,
// MLX's affine rule, which can stretch the far edge).
TEST(Primitives, QuantizeRoundTripsWithinAStep)
{
    std::vector<float> w(2 * 64);
    // Two rows of 64 make one group each. The second is a hundred times smaller, so it has to get
    // a scale of its own to stay within its tolerance.
    for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(float(i) * 0.7f) * (i < 64 ? 1.0f : 0.01f);
    w[5] = -3.0f;  // the first group's edge is its minimum
    for (int bits : {4, 8}) {
        GraphBuilder g;
        const uint64_t x = g.input({2, 64}, float32);
        // The last flag picks the direction: false packs x and returns the codes, scales and
        // biases; true, below, turns those three back into floats. With 4 bits a row of 64 takes 8
        // words.
        const auto q = g.node("Quantize", {x}, State().i32(64).i32(bits).i32(0).boolean(false),
                              {{2, 64 * bits / 32}, {2, 1}, {2, 1}}, {uint32, float32, float32});
        g.output(
            g.node("Quantize", {q[0], q[1], q[2]}, State().i32(64).i32(bits).i32(0).boolean(true), {2, 64}, float32));
        // The scales are an output as well because the error bound below is measured in them.
        g.output(q[1]);
        const auto res = g.build("quantize" + std::to_string(bits))(Args{array(w.data(), {2, 64})});
        const auto back = values<float>(res[0]);
        const auto scales = values<float>(res[1]);
        // The bound is a whole step because of the stretched edge. The scale's magnitude is used,
        // so its sign does not matter, and i / 64 finds the row's only group.
        for (size_t i = 0; i < w.size(); ++i)
            ASSERT_LE(std::abs(back[i] - w[i]), std::abs(scales[i / 64]) + 1e-6f) << "bits " << bits << " at " << i;
        EXPECT_FLOAT_EQ(back[5], -3.0f) << bits;
    }
}

TEST(Primitives, SliceUpdateLayoutsOfBothVersions)
{
    struct Case {
        const char* version;
        int reduce;  // -1: the 0.31 layout, which has no reduce field
        std::vector<int32_t> expected;
    };
    // Positions 1 and 3 hold 2 and 4 and are updated with 9. Code 2 adds, giving 11 and 13; the
    // other rows of the table end with 9 in both places. The remaining elements must come through
    // untouched.
    const Case cases[] = {{"0.31.1", -1, {1, 9, 3, 9, 5}},
                          {"0.32.2", 4, {1, 9, 3, 9, 5}},
                          {"0.32.2", 2, {1, 11, 3, 13, 5}},
                          {"0.32.2", 0, {1, 9, 3, 9, 5}}};
    int n = 0;
    for (const auto& c : cases) {
        GraphBuilder g(c.version);
        const uint64_t dst = g.input({5}, int32), upd = g.input({2}, int32);
        State st;
        // The field comes first in the newer layout. Writing it for the older one would shift the
        // lists that follow, and the start would be read from the wrong place.
        if (c.reduce >= 0) st.i32(c.reduce);
        st.ints({1}).ints({5}).ints({2});  // start, stop, strides: positions 1 and 3
        g.output(g.node("SliceUpdate", {dst, upd}, st, {5}, int32));
        const auto res =
            g.build("slice_update" + std::to_string(n++))(Args{array({1, 2, 3, 4, 5}, {5}), array({9, 9}, {2})});
        EXPECT_EQ(values<int32_t>(res[0]), c.expected) << c.version << " reduce " << c.reduce;
    }
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

// Sizes large enough that every split path runs on several threads.
TEST(Primitives, LargeKernelsGiveTheSameBitsOnOneThreadAndOnMany)
{
    // One graph holds the kernels, so a single call runs them together, and the whole call is made
    // once on one thread and once on four. The results are compared with each other and not with
    // reference values.
    GraphBuilder g;
    const uint64_t x = g.input({128, 512}, float32), x8 = g.input({8, 512}, float32);
    // At 4 bits, 64 words hold the 512 weights of a row, and groups of 64 need 8 scales and 8
    // biases.
    const uint64_t w = g.input({512, 64}, uint32), s = g.input({512, 8}, float32), b = g.input({512, 8}, float32);
    const uint64_t q = g.input({1, 8, 64, 64}, float32), ones = g.input({512}, float32);
    const State qmm = State().i32(64).i32(4).i32(0).boolean(true);
    g.output(g.node("QuantizedMatmul", {x, w, s, b}, qmm, {128, 512}, float32));  // dequantize + BLAS, split
    g.output(g.node("QuantizedMatmul", {x8, w, s, b}, qmm, {8, 512}, float32));   // packed rows, split
    // The second operand is a transposed view of x itself, so this product reads one buffer in
    // both orders.
    g.output(g.node("Matmul", {x, g.node("Transpose", {x}, State().ints({1, 0}), {512, 128}, float32)}, State(),
                    {128, 128}, float32));
    // Products of a few rows: one split by columns, one by batches on each layout.
    const uint64_t x4 = g.input({4, 512}, float32), q3 = g.input({8, 3, 64}, float32),
                   kc = g.input({8, 256, 64}, float32);
    const uint64_t p3 = g.input({8, 3, 256}, float32);
    g.output(g.node("Matmul", {x4, g.node("Transpose", {x}, State().ints({1, 0}), {512, 128}, float32)}, State(),
                    {4, 128}, float32));
    g.output(g.node("Matmul", {q3, g.node("Transpose", {kc}, State().ints({0, 2, 1}), {8, 64, 256}, float32)}, State(),
                    {8, 3, 256}, float32));
    g.output(g.node("Matmul", {p3, kc}, State(), {8, 3, 64}, float32));
    // 1-d convolutions split by output phase and block of rows: transposed (stride 8), and 3 taps.
    const uint64_t cx = g.input({1, 64, 64}, float32), cw = g.input({32, 16, 64}, float32);
    const uint64_t px = g.input({1, 512, 32}, float32), pw = g.input({32, 3, 32}, float32);
    // The padding is the same on both ends and the stride is 1; the transposed case gets its
    // upsampling from the input dilation. There 64 inputs spread to 63 * 8 + 1 = 505, padding adds
    // 22, and 16 taps leave 512 outputs.
    auto conv = [](int lo, int dil, bool flip) {
        return State().ints({1}).ints({lo}).ints({lo}).ints({1}).ints({dil}).i32(1).boolean(flip);
    };
    g.output(g.node("Convolution", {cx, cw}, conv(11, 8, true), {1, 512, 32}, float32));
    g.output(g.node("Convolution", {px, pw}, conv(1, 1, false), {1, 512, 32}, float32));
    g.output(g.node("Softmax", {x}, State().boolean(true), {128, 512}, float32));
    g.output(g.node("Exp", {x}, State(), {128, 512}, float32));
    g.output(g.node("RMSNorm", {x, ones}, State().f32(1e-5f), {128, 512}, float32));
    g.output(g.node("ScaledDotProductAttention", {q, q, q},
                    State().f32(0.125f).boolean(true).boolean(false).boolean(false).boolean(false), {1, 8, 64, 64},
                    float32));
    const auto fn = g.build("large");
    // Inputs share a few ramps. An array takes as many leading values as its shape needs, so a
    // ramp may be longer than that but never shorter.
    const auto xv = ramp_values(128 * 512, 0.013f), qv = ramp_values(8 * 64 * 64, 0.007f),
               sv = ramp_values(512 * 8, 0.3f), kv = ramp_values(8 * 256 * 64, 0.011f);
    std::vector<uint32_t> wv(512 * 64);
    for (size_t i = 0; i < wv.size(); ++i) wv[i] = uint32_t(i * 2654435761u);
    const std::vector<float> onev(512, 1.0f);
    // The order must be that of the input calls above, including those declared between the output
    // nodes: x4, q3, kc, p3, then the four convolution operands.
    const Args args{array(xv.data(), {128, 512}),   array(xv.data(), {8, 512}),     array(wv.data(), {512, 64}),
                    array(sv.data(), {512, 8}),     array(sv.data(), {512, 8}),     array(qv.data(), {1, 8, 64, 64}),
                    array(onev.data(), {512}),      array(xv.data(), {4, 512}),     array(xv.data(), {8, 3, 64}),
                    array(kv.data(), {8, 256, 64}), array(xv.data(), {8, 3, 256}),  array(xv.data(), {1, 64, 64}),
                    array(qv.data(), {32, 16, 64}), array(xv.data(), {1, 512, 32}), array(sv.data(), {32, 3, 32})};
    std::vector<std::vector<float>> runs[2];
    for (int r = 0; r < 2; ++r) {
        // The size belongs to the pool that the kernels share, so it is set before the call whose
        // threads it should decide.
        ThreadPool::set_shared_size(r == 0 ? 1 : 4);
        for (const array& out : fn(args)) runs[r].push_back(values<float>(out));
    }
    ThreadPool::set_shared_size(4);
    // There is no tolerance: adding in a different order can round differently, so a split may not
    // regroup the terms of a sum depending on the thread count.
    for (size_t k = 0; k < runs[0].size(); ++k) EXPECT_EQ(runs[0][k], runs[1][k]) << "output " << k;
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

TEST(Primitives, HadamardTransformInSylvesterOrder)
{
    GraphBuilder g;
    const uint64_t x = g.input({2, 4}, float32);
    g.output(g.node("Hadamard", {x}, State().f32(0.5f), {2, 4}, float32));
    // The scale 0.5 is 1 / sqrt(4), which makes the transform orthonormal. For the first row the
    // signed sums are 10, -2, -4 and 0, halved to 5, -1, -2 and 0; another row order would swap
    // them. The second row is a single 1 and gives 0.5 everywhere.
    const std::vector<float> v{1, 2, 3, 4, 1, 0, 0, 0};
    const auto res = g.build("hadamard")(Args{array(v.data(), {2, 4})});
    EXPECT_EQ(values<float>(res[0]), (std::vector<float>{5, -1, -2, 0, 0.5f, 0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

TEST(Primitives, ShapelessQuantizeRoundTripOnMoreRows)
{
    GraphBuilder g;
    // Recorded with one row and called with three, so the shapes of the three quantized outputs
    // must be worked out anew: [3, 16], [3, 1] and [3, 1].
    g.shapeless(true);
    const uint64_t x = g.input({1, 64}, float32);
    const auto q = g.node("Quantize", {x}, State().i32(64).i32(8).i32(0).boolean(false), {{1, 16}, {1, 1}, {1, 1}},
                          {uint32, float32, float32});
    g.output(g.node("Quantize", {q[0], q[1], q[2]}, State().i32(64).i32(8).i32(0).boolean(true), {1, 64}, float32));
    const auto fn = g.build("shapeless_quantize");
    const auto v = ramp_values(3 * 64, 0.05f);
    const auto res = fn(Args{array(v.data(), {3, 64})});
    ASSERT_EQ(res[0].shape(), (Shape{3, 64}));
    const auto back = values<float>(res[0]);
    // The values lie within -1 and 1, a range of at most 2, and 8 bits divide it into 255 steps,
    // so 2 / 255 is the widest a step should be.
    for (size_t i = 0; i < v.size(); ++i) ASSERT_NEAR(back[i], v[i], 2.0f / 255.0f) << i;
}

}  // namespace
}  // namespace qlmlx
