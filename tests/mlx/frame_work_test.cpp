// The work a bench's limit is computed from: each product's multiply-adds and
// each leaf read once, on small graphs whose counts are worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "frame_work.h"
#include "graph_builder.h"

namespace qlmlx::tool {
namespace {

using testing::GraphBuilder;
using testing::State;

// The buffer is sized in bytes, elements times the type's size, so one helper makes both float
// weights and packed uint32 words. The expected counts are worked out from shapes and types, so
// zeros do for contents.
array zeros(Shape shape, Dtype dtype = float32)
{
    std::vector<uint8_t> bytes(shape_size(shape) * size_of(dtype));
    return array(bytes.data(), shape, dtype);
}

TEST(FrameWork, CountsProductsAndReadsEachLeafOnce)
{
    struct Case {
        const char* name;
        std::function<void(GraphBuilder&)> build;
        double multiply_adds, bytes_read;
    };
    const Case cases[] = {
        {"a weight used by two products is read once",
         [](GraphBuilder& g) {
             // Each product costs 2 * 3 * 4 * 5 = 120 multiply-adds and is counted twice, while
             // the 24 floats of x and the 20 of w are counted once, giving 176 bytes.
             const uint64_t x = g.input({2, 3, 4}, float32), w = g.constant(zeros({4, 5}));
             g.output(g.node("Matmul", {x, w}, State(), Shape{2, 3, 5}, float32));
             g.output(g.node("Matmul", {x, w}, State(), Shape{2, 3, 5}, float32));
         },
         2 * 120, (24 + 20) * 4},
        {"a 4-bit product reads its packed words, scales and biases",
         [](GraphBuilder& g) {
             const uint64_t x = g.input({3, 256}, float32);
             // A row of 256 values at 4 bits fills 32 uint32 words, and groups of 64 give it 4
             // scales and 4 biases. The reads are then 3072 bytes of x, 8192 of words and 2048 of
             // scales and biases.
             const uint64_t w = g.constant(zeros({64, 32}, uint32)), s = g.constant(zeros({64, 4})),
                            b = g.constant(zeros({64, 4}));
             g.output(g.node("QuantizedMatmul", {x, w, s, b}, State().i32(64).i32(4).i32(0).boolean(true), Shape{3, 64},
                             float32));
         },
         3 * 64 * 256, 3 * 256 * 4 + 64 * 32 * 4 + 2 * 64 * 4 * 4},
        {"a transposed convolution counts only the real input values",
         [](GraphBuilder& g) {
             // Input dilation 2 spreads the 4 positions over 7 with zeros between them, so about
             // half of the 7 * 6 * 3 * 8 = 1008 kernel products meet a zero; 504 are expected.
             const uint64_t x = g.input({1, 4, 8}, float32), w = g.constant(zeros({6, 3, 8}));
             g.output(g.node("Convolution", {x, w},
                             State().ints({1}).ints({1}).ints({1}).ints({1}).ints({2}).i32(1).boolean(true),
                             Shape{1, 7, 6}, float32));
         },
         7 * 6 * 3 * 8 / 2, (32 + 144) * 4},
        {"attention takes the scores and the weighted values",
         [](GraphBuilder& g) {
             // There are 2 * 3 * 5 = 30 query-key pairs, each costing 4 multiply-adds for its
             // score and 6 for its weighted value, 300 together.
             const uint64_t q = g.input({1, 2, 3, 4}, float32), k = g.input({1, 2, 5, 4}, float32),
                            v = g.input({1, 2, 5, 6}, float32);
             g.output(g.node("ScaledDotProductAttention", {q, k, v},
                             State().f32(0.5f).boolean(false).boolean(false).boolean(false).boolean(false),
                             Shape{1, 2, 3, 6}, float32));
         },
         2 * 3 * 5 * (4 + 6), (24 + 40 + 60) * 4},
        {"a gather reads the rows it picks; element-wise nodes multiply nothing",
         [](GraphBuilder& g) {
             // Three picked rows of 8 floats are 96 bytes and the indices 12, against 3200 for the
             // whole table. The Add reads a computed result, not a leaf, so it adds no bytes.
             const uint64_t table = g.constant(zeros({100, 8})), idx = g.input({3}, int32);
             const uint64_t rows =
                 g.node("Gather", {table, idx}, State().ints({0}).ints({1, 8}), Shape{3, 1, 8}, float32);
             g.output(g.node("Add", {rows, rows}, State(), Shape{3, 1, 8}, float32));
         },
         0, 3 * 8 * 4 + 3 * 4},
    };
    for (const Case& c : cases) {
        GraphBuilder g;
        c.build(g);
        // The count is taken from a parsed file, so the graph goes through its serialized form
        // first.
        const std::vector<uint8_t> bytes = serialize_mlxfn(g.file());
        const MlxfnFile file = parse_mlxfn(bytes.data(), bytes.size());
        const FrameWork work = count_frame_work(file, file.traces[0]);
        EXPECT_EQ(work.multiply_adds, c.multiply_adds) << c.name;
        EXPECT_EQ(work.bytes_read, c.bytes_read) << c.name;
    }
}

}  // namespace
}  // namespace qlmlx::tool
