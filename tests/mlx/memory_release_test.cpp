// A graph's memory goes back when its last reference goes: constants, planned
// buffers and outputs alike, and clearing the cache hands the freed buffers back.
#include <gtest/gtest.h>

#include <string>

#include "qlmlx/mlx.h"

namespace qlmlx {
namespace {

const std::string kToy = std::string(QL_TEST_DATA_DIR) + "/mlx/mlx-0.32/toy_music";

IoCall frame0_call(const ImportedFunction& fn)
{
    return gather_call(fn.program_file(), load_safetensors(kToy + "_io.safetensors").first, "frame0_");
}

TEST(MemoryRelease, ActiveBytesReturnAfterTheLastReferenceAndTheCacheEmpties)
{
    for (const bool planned : {false, true}) {
        SCOPED_TRACE(planned ? "compiled" : "imported");
        clear_cache();
        const size_t before = get_active_memory();
        {
            const ImportedFunction fn = import_function(kToy + ".mlxfn");
            const size_t loaded = get_active_memory();
            EXPECT_GT(loaded, before) << "the constants are held while the graph lives";
            const IoCall call = frame0_call(fn);
            std::vector<array> outs;
            if (planned) {
                const CompiledFunction compiled = compile(fn);
                for (int frame = 0; frame < 3; ++frame) outs = compiled(call.args);
            } else {
                for (int frame = 0; frame < 3; ++frame) outs = fn(call.args, call.kwargs);
            }
            ASSERT_EQ(outs.size(), 5u);
            EXPECT_GT(get_cache_memory(), 0u) << "intermediate buffers are kept for reuse";
        }
        EXPECT_EQ(get_active_memory(), before);
        const size_t cached = get_cache_memory();
        EXPECT_GT(cached, 0u);
        clear_cache();
        EXPECT_EQ(get_cache_memory(), 0u);
        EXPECT_EQ(get_active_memory(), before);
    }
}

// The outputs own their buffers: they outlive the graph, and the graph's own
// memory goes regardless.
TEST(MemoryRelease, OutputsKeptPastTheGraphHoldOnlyTheirOwnBytes)
{
    clear_cache();
    const size_t before = get_active_memory();
    std::vector<array> outs;
    size_t loaded = 0;
    {
        const ImportedFunction fn = import_function(kToy + ".mlxfn");
        loaded = get_active_memory();
        const IoCall call = frame0_call(fn);
        outs = compile(fn)(call.args);
    }
    // The audio frame and the small state are far less than the graph's weights.
    EXPECT_LT(get_active_memory(), before + (loaded - before) / 2);
    outs.clear();
    EXPECT_EQ(get_active_memory(), before);
    clear_cache();
    EXPECT_EQ(get_cache_memory(), 0u);
}

}  // namespace
}  // namespace qlmlx
