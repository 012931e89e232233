// The nodes that turn a frame's logits into a code: sorts of vocabulary-long
// rows (a top-k threshold), arg-reductions over them and the random bits a
// categorical draw consumes, at the lengths a frame uses and around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "program.h"
#include "single_node.h"

namespace qlmlx {
namespace {

using namespace testing;

// Values of every class that orders specially, spread by a fixed generator.
std::vector<float> mixed_row(int n, uint32_t seed, bool with_nan)
{
    const float specials[] = {0.0f, -0.0f, float(kInf), float(-kInf), 1.0f, -1.0f, 1e-40f, -1e-40f};
    std::vector<float> row(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t pick = seed >> 24;
        if (with_nan && pick < 8)
            row[size_t(i)] = std::bit_cast<float>(0x7FC00000u | (seed & 0xFFFFu) | ((pick & 1u) << 31));
        else if (pick < 40)
            row[size_t(i)] = specials[pick % 8];
        else
            row[size_t(i)] = float(int32_t(seed >> 16) % 97) * 0.25f;  // many ties
    }
    return row;
}

// A stable sort with NaNs last and both zeros equal: the order MLX gives.
std::vector<uint32_t> stable_order(const std::vector<float>& row)
{
    std::vector<uint32_t> order(row.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t u, uint32_t v) {
        if (std::isnan(row[u])) return false;
        if (std::isnan(row[v])) return true;
        return row[u] < row[v];
    });
    return order;
}

TEST(FrameSampler, FloatSortsMatchAStableSortAtEveryRowLength)
{
    struct Case {
        const char* name;
        int rows, n;
        bool with_nan;
        float fill;  // NaN: a mixed row; else every value equal
    };
    const Case cases[] = {
        {"short row, compares", 2, 255, true, float(kNaN)},
        {"first counted row", 1, 256, true, float(kNaN)},
        {"vocabulary, three guided rows", 3, 1024, false, float(kNaN)},
        {"vocabulary with NaNs", 1, 1024, true, float(kNaN)},
        {"odd length", 2, 1031, true, float(kNaN)},
        {"all equal: every pass skipped", 1, 300, false, 2.5f},
        {"all negative zero", 1, 100, false, -0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> all;
        for (int r = 0; r < c.rows; ++r) {
            auto row = std::isnan(c.fill) ? mixed_row(c.n, uint32_t(7 + r), c.with_nan)
                                          : std::vector<float>(size_t(c.n), c.fill);
            all.insert(all.end(), row.begin(), row.end());
        }
        const Shape shape{c.rows, c.n};
        const array x(all.data(), shape);
        const auto sorted = values<float>(run_node("Sort", {x}, State().i32(1), shape, float32));
        const auto order = values<uint32_t>(run_node("ArgSort", {x}, State().i32(1), shape, uint32));
        for (int r = 0; r < c.rows; ++r) {
            const std::vector<float> row(all.begin() + r * c.n, all.begin() + (r + 1) * c.n);
            const auto want = stable_order(row);
            for (int j = 0; j < c.n; ++j) {
                const size_t at = size_t(r * c.n + j);
                ASSERT_EQ(order[at], want[size_t(j)]) << "row " << r << " position " << j;
                // Bit patterns: the sorted copy keeps each NaN's payload and each zero's sign.
                ASSERT_EQ(std::bit_cast<uint32_t>(sorted[at]), std::bit_cast<uint32_t>(row[want[size_t(j)]]))
                    << "row " << r << " position " << j;
            }
        }
    }
}

// Sort then take_along_axis in one graph, as MLX records a top-k threshold: a
// sort read at a few ranks runs as a selection in the unsorted rows.
struct SortedPick {
    Shape x, idx;
    int axis;
    bool sort_is_output = false;  // the sorted rows are read elsewhere too

    testing::GraphBuilder graph() const
    {
        testing::GraphBuilder g;
        const uint64_t sorted = g.node("Sort", {g.input(x, float32)}, State().i32(axis), x, float32);
        g.output(g.node("GatherAxis", {sorted, g.input(idx, int32)}, State().i32(axis), idx, float32));
        if (sort_is_output) g.output(sorted);
        return g;
    }
    bool runs_a_selection() const
    {
        // Read back from its bytes, so that every node carries its parameters.
        const std::vector<uint8_t> bytes = serialize_mlxfn(graph().file());
        const auto program = detail::make_program(parse_mlxfn(bytes.data(), bytes.size()), "picks");
        for (const detail::ExecNode& n : program->plans[0].nodes)
            if (n.entry->name == "Sort") return false;
        return true;
    }
    array run(const array& values, const array& ranks) const
    {
        static int counter = 0;
        return graph().build("picks-" + std::to_string(counter++))(Args{values, ranks})[0];
    }
};

TEST(FrameSampler, ASortReadAtFewRanksGivesTheSortsValuesBitForBit)
{
    struct Case {
        const char* name;
        SortedPick graph;
        std::vector<int32_t> ranks;
        float fill = float(kNaN);  // NaN: mixed rows with NaNs, zeros of both signs and ties; else all equal
        bool selects = true;
    };
    const Case cases[] = {
        {"a vocabulary's top-k threshold", {{1, 1024}, {1, 1}, 1}, {1024 - 40}},
        {"three guided rows, a rank each", {{1, 3, 1024}, {1, 3, 1}, 2}, {983, 0, 1023}},
        {"ranks from the end, several a row", {{2, 300}, {2, 4}, 1}, {-1, 0, -300, 5, 299, -150, 7, 7}},
        {"one row read by two rows of ranks", {{1, 300}, {2, 1}, 1}, {17, -17}},
        {"along the first axis", {{257, 2}, {1, 2}, 0}, {128, 256}},
        {"a row shorter than a bucket", {{1, 5}, {1, 1}, 1}, {2}},
        {"every value equal", {{1, 300}, {1, 2}, 1}, {150, 299}, 2.5f},
        {"every value a negative zero", {{1, 64}, {1, 1}, 1}, {33}, -0.0f},
        {"five ranks a row: sorted", {{1, 300}, {1, 5}, 1}, {1, 2, 3, 4, 5}, float(kNaN), false},
        {"the sorted rows read elsewhere: sorted", {{1, 300}, {1, 1}, 1, true}, {150}, float(kNaN), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SortedPick& g = c.graph;
        EXPECT_EQ(g.runs_a_selection(), c.selects);
        const size_t count = shape_size(g.x);
        std::vector<float> all =
            std::isnan(c.fill) ? mixed_row(int(count), 11, true) : std::vector<float>(count, c.fill);
        const array x(all.data(), g.x);
        const array ranks(c.ranks.data(), g.idx);
        const array sorted = run_node("Sort", {x}, State().i32(g.axis), g.x, float32);
        const auto want = values<float>(run_node("GatherAxis", {sorted, ranks}, State().i32(g.axis), g.idx, float32));
        const auto got = values<float>(g.run(x, ranks));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "pick " << i;
    }
    // A rank past the row fails as the gather does.
    const SortedPick g{{1, 300}, {1, 1}, 1};
    const std::vector<float> row = mixed_row(300, 3, false);
    const int32_t past = 300;
    const array x(row.data(), g.x), ranks(&past, g.idx);
    auto error_of = [](auto&& f) -> std::string {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    };
    const array sorted = run_node("Sort", {x}, State().i32(1), g.x, float32);
    EXPECT_EQ(error_of([&] { g.run(x, ranks); }), error_of([&] {
                  run_node("GatherAxis", {sorted, ranks}, State().i32(1), g.idx, float32);
              }));
}

// The first position of the extreme value; a NaN anywhere wins at its first position.
uint32_t first_extreme(const std::vector<float>& row, bool argmax)
{
    for (size_t i = 0; i < row.size(); ++i)
        if (std::isnan(row[i])) return uint32_t(i);
    uint32_t best = 0;
    for (size_t i = 1; i < row.size(); ++i)
        if (argmax ? row[i] > row[best] : row[i] < row[best]) best = uint32_t(i);
    return best;
}

TEST(FrameSampler, ArgReduceFindsTheFirstExtremeOfLongRows)
{
    struct Case {
        const char* name;
        int n;
        std::vector<std::pair<int, float>> set;  // positions set over the row
        bool signed_zeros = false;               // the row: -1, -0, +0 repeated; else ones
    };
    const float nan = float(kNaN), inf = float(kInf);
    const Case cases[] = {
        {"a vocabulary, ties: the first of equal extremes",
         1024,
         {{700, 9.0f}, {300, 9.0f}, {500, -9.0f}, {900, -9.0f}}},
        {"extremes in the tail after the last full step", 1031, {{1029, 4.0f}, {1030, -4.0f}}},
        {"extremes in the first step", 17, {{0, 4.0f}, {3, -4.0f}}},
        {"a NaN late in the row", 1024, {{10, 9.0f}, {1000, nan}}},
        {"a NaN in the tail", 1027, {{1026, nan}, {5, -9.0f}}},
        {"infinities", 64, {{40, inf}, {41, -inf}, {50, inf}}},
        {"both zeros as extremes", 40, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> row(static_cast<size_t>(c.n), 1.0f);
        if (c.signed_zeros)
            for (int i = 0; i < c.n; ++i) row[size_t(i)] = i % 3 == 1 ? -0.0f : i % 3 == 2 ? 0.0f : -1.0f;
        for (const auto& [at, value] : c.set) row[size_t(at)] = value;
        const array x(row.data(), Shape{1, c.n});
        for (bool argmax : {true, false}) {
            const auto got =
                values<uint32_t>(run_node("ArgReduce", {x}, State().i32(argmax ? 1 : 0).i32(1), Shape{1, 1}, uint32));
            EXPECT_EQ(got[0], first_extreme(row, argmax)) << (argmax ? "argmax" : "argmin");
        }
    }
}

}  // namespace
}  // namespace qlmlx
