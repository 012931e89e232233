/*
 * Exercises the C interface at its edges: null handles, null arguments, out-of-range values and a
 * handle with no model loaded. Apart from the status table, which calls combined_prompt_status
 * directly, the tests go through ql_ functions and judge them by return values, later getter calls
 * and the contents of the caller's buffers. No test here loads a model successfully, so an
 * accepted prompt means only that the call took it, not that it was encoded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "prompt_status.h"
#include "quietlume/quietlume_core.h"

namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr own the handle, so ql_destroy runs even when an ASSERT leaves the test early.
// h.get() only lends the pointer and must not be destroyed by hand.
struct HandleDeleter {
    void operator()(ql_runner* handle) const { ql_destroy(handle); }
};
using Handle = std::unique_ptr<ql_runner, HandleDeleter>;

// The buffers start at 1 so that the zeros checked after ql_read_audio prove it wrote silence,
// rather than leaving them untouched. For the calls without a result, returning at all is the
// check.
TEST(FlatInterface, NullHandleGivesNeutralResultsEverywhere)
{
    float left[4] = {1, 1, 1, 1};
    float right[4] = {1, 1, 1, 1};
    const char* texts[] = {"a"};
    const float weights[] = {1.0f};

    ql_destroy(nullptr);
    EXPECT_FALSE(ql_load(nullptr, "/tmp", "/tmp/x.mlxfn"));
    EXPECT_FALSE(ql_is_loaded(nullptr));
    ql_unload(nullptr);
    EXPECT_FALSE(ql_release_encoders(nullptr));
    EXPECT_FALSE(ql_prewarm_encoders(nullptr));
    ql_start(nullptr);
    ql_stop(nullptr);
    EXPECT_EQ(ql_set_prompts(nullptr, texts, weights, 1), 0);
    // A null handle reports 3 (failed), not 0 (idle), so a caller polling for 2 or 3 stops instead
    // of waiting forever.
    EXPECT_EQ(ql_prompt_status(nullptr), 3);
    ql_set_blend_weights(nullptr, weights, 1);
    EXPECT_EQ(ql_set_audio_prompt_samples(nullptr, 0, "x", weights, 1), 0);
    ql_clear_prompt_slot(nullptr, 0);
    EXPECT_FALSE(ql_read_audio(nullptr, left, right, 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(left[i] + right[i], 0.0f);
    EXPECT_EQ(ql_dropped_frames(nullptr), 0u);
    ql_set_buffer_size(nullptr, 1000);
    EXPECT_EQ(ql_get_buffer_size(nullptr), 0u);
    EXPECT_EQ(ql_frame_ms(nullptr), 0.0f);
    EXPECT_EQ(ql_buffer_available(nullptr), 0u);
    ql_set_volume_db(nullptr, -6.0f);
    ql_set_temperature(nullptr, 1.0f);
    ql_set_top_k(nullptr, 10);
    ql_set_cfg_musiccoca(nullptr, 2.0f);
    ql_set_seed_rotation(nullptr, 3);
    EXPECT_EQ(ql_get_seed_rotation(nullptr), 0);
    ql_reseed(nullptr);
    ql_start_recording(nullptr);
    ql_stop_recording(nullptr);
    EXPECT_EQ(ql_recorded_samples(nullptr), 0u);
    EXPECT_FALSE(ql_get_recorded_audio(nullptr, left, right, 0, 0));
}

TEST(FlatInterface, FreshHandleHasNoModelAndReadsSilence)
{
    Handle h(ql_create());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(ql_is_loaded(h.get()));
    EXPECT_EQ(ql_get_buffer_size(h.get()), 98304u);

    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    EXPECT_FALSE(ql_read_audio(h.get(), left.data(), right.data(), 512));
    EXPECT_EQ(left, std::vector<float>(512, 0.0f));
    EXPECT_EQ(right, std::vector<float>(512, 0.0f));
    // A null right buffer still leaves the left one filled.
    left.assign(512, 1.0f);
    // The call still returns false, as with both buffers given; only the missing side is skipped.
    EXPECT_FALSE(ql_read_audio(h.get(), left.data(), nullptr, 512));
    EXPECT_EQ(left, std::vector<float>(512, 0.0f));

    ql_start(h.get());  // without a model: nothing happens
    ql_stop(h.get());
    EXPECT_FALSE(ql_is_loaded(h.get()));
}

// The lower bound is three frames of 1920 samples, 5760, so both 100 and 0 are raised to it.
// 200000 is cut to the ring's 131072, and 98304 passes unchanged.
TEST(FlatInterface, BufferSizeKeepsAtLeastThreeFramesAndAtMostTheRing)
{
    Handle h(ql_create());
    for (auto [asked, kept] :
         {std::pair<std::uint64_t, std::uint64_t>{200000, 131072}, {98304, 98304}, {100, 5760}, {0, 5760}}) {
        ql_set_buffer_size(h.get(), asked);
        EXPECT_EQ(ql_get_buffer_size(h.get()), kept) << asked;
    }
}

TEST(FlatInterface, SetPromptsRefusesNullsAndEmptyCounts)
{
    Handle h(ql_create());
    const char* texts[] = {"warm piano", nullptr, "tape hiss"};
    const float weights[] = {1.0f, 0.5f, 0.25f};
    // One null among the three texts refuses the whole call, even though the first text is usable.
    EXPECT_EQ(ql_set_prompts(h.get(), texts, weights, 3), 0);
    EXPECT_EQ(ql_set_prompts(h.get(), texts, weights, 0), 0);
    EXPECT_EQ(ql_set_prompts(h.get(), nullptr, weights, 1), 0);
    EXPECT_EQ(ql_set_prompts(h.get(), texts, nullptr, 1), 0);
    // Nothing was handed on, so the prompt side is still idle.
    EXPECT_EQ(ql_prompt_status(h.get()), 0);
    // The same array is accepted with a count of 1, because the null at index 1 then lies outside
    // the range.
    EXPECT_EQ(ql_set_prompts(h.get(), texts, weights, 1), 1);
}

// Slots run from 0 to 5, so 6 is the first one refused.
TEST(FlatInterface, PromptSlotsAboveFiveAreRefused)
{
    Handle h(ql_create());
    const float samples[] = {0.1f, 0.2f};
    EXPECT_EQ(ql_set_audio_prompt_samples(h.get(), 6, "x", samples, 2), 0);
    // A null name and a count of 0 are no error in a valid slot.
    EXPECT_EQ(ql_set_audio_prompt_samples(h.get(), 2, nullptr, samples, 0), 1);
    ql_clear_prompt_slot(h.get(), 7);
    ql_clear_prompt_slot(h.get(), 2);
}

// In these cases a 3 on either side wins, then a 1 on either side; otherwise the text status
// decides. That makes the pair asymmetric: text 0 with quantizer 2 gives 0, but text 2 with
// quantizer 0 gives 2.
TEST(FlatInterface, PromptStatusCombinesTextAndQuantizerStatus)
{
    using magentart::core::combined_prompt_status;
    struct Case {
        int text, quantizer, combined;
    };
    for (const Case& c : {Case{2, 3, 3}, Case{3, 0, 3}, Case{2, 1, 1}, Case{1, 2, 1}, Case{0, 0, 0}, Case{0, 2, 0},
                          Case{2, 0, 2}, Case{2, 2, 2}})
        EXPECT_EQ(combined_prompt_status(c.text, c.quantizer), c.combined) << c.text << "," << c.quantizer;
}

TEST(FlatInterface, SettersAndGettersRoundTrip)
{
    Handle h(ql_create());
    ql_set_seed_rotation(h.get(), -4);
    EXPECT_EQ(ql_get_seed_rotation(h.get()), -4);
    EXPECT_EQ(ql_recorded_samples(h.get()), 0u);
    ql_start_recording(h.get());
    ql_stop_recording(h.get());
    std::vector<float> l(1), r(1);
    // Nothing was recorded, yet zero samples from offset 0 is a valid range and succeeds.
    EXPECT_TRUE(ql_get_recorded_audio(h.get(), l.data(), r.data(), 0, 0));
    // The largest offset plus 1 wraps to 0 in 64 bits, so a bounds check that simply added the two
    // would accept this range.
    EXPECT_FALSE(ql_get_recorded_audio(h.get(), l.data(), r.data(), std::numeric_limits<std::uint64_t>::max(), 1));
    // A null buffer is refused even when no samples are asked for.
    EXPECT_FALSE(ql_get_recorded_audio(h.get(), nullptr, r.data(), 0, 0));
}

TEST(FlatInterface, LoadRefusesNullStringsAndMissingAssetsWithoutLoadingTheModel)
{
    Handle h(ql_create());
    EXPECT_FALSE(ql_load(h.get(), nullptr, "/tmp/x.mlxfn"));
    EXPECT_FALSE(ql_load(h.get(), "/tmp", nullptr));
    const fs::path missing = fs::temp_directory_path() / "quietlume-no-such-folder";
    // The temporary path behind the second c_str() lives until the full expression ends, so the
    // pointer stays valid during the call.
    EXPECT_FALSE(ql_load(h.get(), missing.c_str(), (missing / "m.mlxfn").c_str()));
    EXPECT_FALSE(ql_is_loaded(h.get()));
}

}  // namespace
