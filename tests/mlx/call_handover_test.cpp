// Inputs handed over to a call (Args&&) may be updated in place when nobody
// else holds them; a caller that keeps its arrays never sees them change.
#include <gtest/gtest.h>

#include <functional>

#include "graph_builder.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;
using testing::values;

struct UpdateCase {
    const char* name;
    std::function<ImportedFunction()> build;
    Args (*extra_inputs)();
};

// dst [6] int32 with {7, 8} written at positions 2 and 3.
const UpdateCase kCases[] = {
    {"DynamicSliceUpdate",
     [] {
         GraphBuilder g;
         const uint64_t dst = g.input({6}, int32), upd = g.input({2}, int32), start = g.input({1}, int32);
         g.output(g.node("DynamicSliceUpdate", {dst, upd, start}, State().ints({0}), {6}, int32));
         return g.build("handover_dsu");
     },
     [] {
         return Args{array({7, 8}, {2}), array({2}, {1})};
     }},
    {"SliceUpdate",
     [] {
         GraphBuilder g;
         const uint64_t dst = g.input({6}, int32), upd = g.input({2}, int32);
         g.output(g.node("SliceUpdate", {dst, upd}, State().i32(4).ints({2}).ints({4}).ints({1}), {6}, int32));
         return g.build("handover_slice_update");
     },
     [] {
         return Args{array({7, 8}, {2})};
     }},
};

const std::vector<int32_t> kBefore{1, 2, 3, 4, 5, 6}, kAfter{1, 2, 7, 8, 5, 6};

Args inputs_with(const array& dst, const UpdateCase& c)
{
    Args args{dst};
    for (array& a : c.extra_inputs()) args.push_back(a);
    return args;
}

TEST(CallHandover, SoleOwnedInputsAreUpdatedInPlaceAndKeptOnesNever)
{
    for (const UpdateCase& c : kCases) {
        const ImportedFunction fn = c.build();
        const CompiledFunction compiled = compile(fn);
        using Call = std::function<std::vector<array>(Args &&)>;
        const Call taking[] = {[&](Args&& a) { return fn(std::move(a)); },
                               [&](Args&& a) { return compiled(std::move(a)); }};
        const Call keeping[] = {[&](Args&& a) { return fn(static_cast<const Args&>(a)); },
                                [&](Args&& a) { return compiled(static_cast<const Args&>(a)); }};
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(std::string(c.name) + (form ? " compiled" : " imported"));
            {
                // Handed over with no other owner: the result is the input's own buffer.
                Args args = inputs_with(array(kBefore.data(), {6}), c);
                const void* storage = args[0].raw();
                const auto out = taking[form](std::move(args));
                EXPECT_EQ(values<int32_t>(out[0]), kAfter);
                EXPECT_EQ(out[0].raw(), storage);
            }
            {
                // Handed over while the caller still holds the array elsewhere.
                const array kept(kBefore.data(), {6});
                const auto out = taking[form](inputs_with(kept, c));
                EXPECT_EQ(values<int32_t>(out[0]), kAfter);
                EXPECT_EQ(values<int32_t>(kept), kBefore);
            }
            {
                // Not handed over at all.
                Args args = inputs_with(array(kBefore.data(), {6}), c);
                const auto out = keeping[form](std::move(args));
                EXPECT_EQ(values<int32_t>(out[0]), kAfter);
                EXPECT_EQ(values<int32_t>(args[0]), kBefore);
                EXPECT_FALSE(out[0].shares_buffer_with(args[0]));
            }
        }
    }
}

TEST(CallHandover, ACallNoTraceMatchesLeavesTheInputsAlone)
{
    const ImportedFunction fn = kCases[0].build();
    Args args = inputs_with(array(kBefore.data(), {6}), kCases[0]);
    args[1] = array({7, 8, 9}, {3});
    EXPECT_THROW(fn(std::move(args)), std::invalid_argument);
    EXPECT_THROW(compile(fn)(std::move(args)), std::invalid_argument);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(values<int32_t>(args[0]), kBefore);  // NOLINT(bugprone-use-after-move): a failed match takes nothing
}

// A planned call keeps its constants in place from call to call and drops
// what a call that failed half way left: the next call reads the same values.
TEST(CallHandover, ACallThatFailsHalfWayLeavesTheNextCallAsBefore)
{
    GraphBuilder g;
    const uint64_t dst = g.input({4}, int32), mask = g.input({4}, bool_), src = g.input({3}, int32);
    const uint64_t shifted = g.node("Add", {dst, g.constant(array({10, 20, 30, 40}, {4}))}, State(), {4}, int32);
    g.output(g.node("MaskedScatter", {shifted, mask, src}, State(), {4}, int32));
    const CompiledFunction fn = compile(g.build("fails_half_way"));
    auto call = [&](bool enough_values) {
        return fn(
            Args{array({1, 2, 3, 4}, {4}), array({true, !enough_values, true, true}, {4}), array({7, 8, 9}, {3})});
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(values<int32_t>(call(true)[0]), (std::vector<int32_t>{7, 22, 8, 9}));
        EXPECT_EQ(values<int32_t>(call(true)[0]), (std::vector<int32_t>{7, 22, 8, 9})) << "a warm call";
        EXPECT_THROW(call(false), std::runtime_error);
    }
}

}  // namespace
}  // namespace qlmlx
