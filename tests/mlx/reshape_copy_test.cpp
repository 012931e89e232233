// A reshape that cannot stay a view copies the strided input element by
// element at the element's own width; every width must keep the values and
// the row-major order, from a view that starts inside its buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "single_node.h"

namespace qlmlx {
namespace {

using testing::doubles;
using testing::GraphBuilder;
using testing::make;
using testing::State;

TEST(ReshapeCopy, TransposedSlicesOfEveryWidthKeepRowMajorOrder)
{
    struct Case {
        const char* name;
        Dtype dtype;
    };
    const Case cases[] = {{"1 byte", uint8}, {"2 bytes", float16}, {"4 bytes", float32}, {"8 bytes", float64}};
    // x [3, 5, 2]; rows 1..2 of it ([2, 5, 2], starting 10 elements in), transposed
    // to [2, 2, 5] and flattened: what the audio decoder does to its two channels.
    std::vector<double> x(30);
    for (size_t i = 0; i < x.size(); ++i) x[i] = double(i);
    std::vector<double> want;
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            for (int p = 0; p < 5; ++p) want.push_back(double(r * 10 + p * 2 + c));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder g;
        const uint64_t in = g.input({3, 5, 2}, c.dtype);
        const uint64_t rows =
            g.node("Slice", {in}, State().ints({1, 0, 0}).ints({3, 5, 2}).ints({1, 1, 1}), {2, 5, 2}, c.dtype);
        const uint64_t t = g.node("Transpose", {rows}, State().ints({0, 2, 1}), {2, 2, 5}, c.dtype);
        g.output(g.node("Reshape", {t}, State().ints({20}), {20}, c.dtype));
        const auto got = g.build("reshape_copy" + std::to_string(n++))(Args{make(x, {3, 5, 2}, c.dtype)});
        EXPECT_EQ(doubles(got[0]), want);
    }
}

}  // namespace
}  // namespace qlmlx
