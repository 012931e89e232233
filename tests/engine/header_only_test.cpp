// A program that knows the engine only through its C header: it loads the toy
// weights, plays, reseeds, records and unloads, and hears the frames the toy's
// closed form predicts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quietlume/quietlume_core.h"
#include "toy_weights.h"

namespace {

using quietlume_test::fit_toy_frame;
using quietlume_test::ToyFit;
using quietlume_test::ToyWeights;

constexpr std::size_t kCallback = 512;
constexpr std::size_t kFrame = 1920;

struct Stereo {
    std::vector<float> left, right;
};

// Plays count samples from a second thread, as the audio callback would, but
// only when a whole callback's worth is queued, so that nothing underruns.
Stereo play(ql_handle handle, std::size_t count)
{
    Stereo out;
    std::thread audio([&] {
        std::vector<float> l(kCallback), r(kCallback);
        while (out.left.size() < count) {
            if (ql_buffer_available(handle) < kCallback) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            EXPECT_TRUE(ql_read_audio(handle, l.data(), r.data(), kCallback));
            out.left.insert(out.left.end(), l.begin(), l.end());
            out.right.insert(out.right.end(), r.begin(), r.end());
        }
    });
    audio.join();
    return out;
}

std::vector<ToyFit> fit_frames(const Stereo& s, std::size_t from, std::size_t frames)
{
    std::vector<ToyFit> fits;
    for (std::size_t k = 0; k < frames; ++k) {
        const std::size_t at = from + k * kFrame;
        if (at + kFrame > s.left.size()) break;
        fits.push_back(fit_toy_frame(s.left.data() + at, s.right.data() + at));
    }
    return fits;
}

class HeaderOnly : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = ql_create();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(ql_load(handle, weights.resources().c_str(), weights.graph().c_str()));
        ql_set_buffer_size(handle, 3 * kFrame);
    }
    void TearDown() override
    {
        // Teardown order: the audio thread has stopped (play joins it), then destroy.
        ql_destroy(handle);
    }
    ToyWeights weights{"header"};
    ql_handle handle = nullptr;
};

TEST_F(HeaderOnly, PlaysTheToyFramesRecordsThemAndRepeatsATakeForRotationZero)
{
    EXPECT_TRUE(ql_is_loaded(handle));
    ql_start(handle);
    ql_start_recording(handle);
    const Stereo take = play(handle, 24 * kCallback);
    ql_stop_recording(handle);
    const std::vector<ToyFit> fits = fit_frames(take, 0, 6);
    ASSERT_EQ(fits.size(), 6u);
    for (const ToyFit& f : fits) EXPECT_LT(f.error, 1e-3f);

    ASSERT_EQ(ql_recorded_samples(handle), take.left.size());
    Stereo recorded{std::vector<float>(take.left.size()), std::vector<float>(take.left.size())};
    ASSERT_TRUE(ql_get_recorded_audio(handle, recorded.left.data(), recorded.right.data(), 0, take.left.size()));
    EXPECT_EQ(recorded.left, take.left);
    EXPECT_EQ(recorded.right, take.right);
    EXPECT_FALSE(ql_get_recorded_audio(handle, recorded.left.data(), recorded.right.data(), 1, take.left.size()));

    // A new start with rotation 0 begins the same take again...
    ql_start(handle);
    const Stereo again = play(handle, 24 * kCallback);
    EXPECT_EQ(fit_frames(again, 0, 6), fits);
    // ...and another rotation another take.
    ql_set_seed_rotation(handle, 3);
    ql_start(handle);
    EXPECT_NE(fit_frames(play(handle, 24 * kCallback), 0, 6), fits);
    EXPECT_EQ(ql_dropped_frames(handle), 0u);
    EXPECT_GT(ql_frame_ms(handle), 0.0f);
}

TEST_F(HeaderOnly, ReseedCrossfadesIntoAFreshTakeOfTheSameRotation)
{
    ql_start(handle);
    const std::vector<ToyFit> first = fit_frames(play(handle, 24 * kCallback), 0, 6);
    ql_start(handle);
    Stereo stream = play(handle, 4 * kCallback);
    ql_reseed(handle);
    const Stereo after = play(handle, 40 * kCallback);
    stream.left.insert(stream.left.end(), after.left.begin(), after.left.end());
    stream.right.insert(stream.right.end(), after.right.begin(), after.right.end());

    // The fresh take starts where the tail was taken, at a callback boundary;
    // past the crossfade (at most three frames) it is the first take again.
    bool found = false;
    for (std::size_t start = 4 * kCallback; start + 6 * kFrame <= stream.left.size() && !found; start += kCallback) {
        const std::vector<ToyFit> fits = fit_frames(stream, start + 3 * kFrame, 3);
        found = fits.size() == 3 && fits[0] == first[3] && fits[1] == first[4] && fits[2] == first[5] &&
                fits[0].error < 1e-3f && fits[1].error < 1e-3f && fits[2].error < 1e-3f;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(ql_dropped_frames(handle), 0u);
}

TEST_F(HeaderOnly, ShortReadsCountOneUnderrunEachAndUnloadLeavesSilence)
{
    ql_start(handle);
    play(handle, 8 * kCallback);
    ql_stop(handle);
    std::vector<float> l(kCallback), r(kCallback);
    while (ql_buffer_available(handle) >= kCallback) ASSERT_TRUE(ql_read_audio(handle, l.data(), r.data(), kCallback));
    const std::uint64_t left_over = ql_buffer_available(handle);
    EXPECT_FALSE(ql_read_audio(handle, l.data(), r.data(), kCallback));
    for (std::size_t i = left_over; i < kCallback; ++i) ASSERT_EQ(l[i], 0.0f);
    EXPECT_EQ(ql_dropped_frames(handle), 1u);
    EXPECT_FALSE(ql_read_audio(handle, l.data(), r.data(), kCallback));
    EXPECT_EQ(ql_dropped_frames(handle), 2u);

    ql_unload(handle);
    EXPECT_FALSE(ql_is_loaded(handle));
    l.assign(kCallback, 1.0f);
    EXPECT_FALSE(ql_read_audio(handle, l.data(), r.data(), kCallback));
    EXPECT_EQ(l, std::vector<float>(kCallback, 0.0f));
    // Loadable again after an unload.
    EXPECT_TRUE(ql_load(handle, weights.resources().c_str(), weights.graph().c_str()));
}

TEST_F(HeaderOnly, FailedLoadOfTheAssetsLeavesTheLoadedModelPlaying)
{
    const std::string missing = weights.resources() + "/no-such-folder";
    EXPECT_FALSE(ql_load(handle, missing.c_str(), weights.graph().c_str()));
    EXPECT_TRUE(ql_is_loaded(handle));
    ql_start(handle);
    EXPECT_LT(fit_frames(play(handle, 4 * kCallback), 0, 1).at(0).error, 1e-3f);
}

// ---- Prompts over the generated demo weights folder ----------------------------

// Polls the combined status every 5 ms until it settles, as the application does.
std::int32_t wait_for_prompts(ql_handle handle)
{
    for (;;) {
        const std::int32_t status = ql_prompt_status(handle);
        if (status == 2 || status == 3) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::int32_t set_prompts(ql_handle handle, const std::vector<std::string>& texts, const std::vector<float>& weights)
{
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    EXPECT_EQ(ql_set_prompts(handle, pointers.data(), weights.data(), static_cast<int32_t>(pointers.size())), 1);
    return wait_for_prompts(handle);
}

class DemoWeights : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = ql_create();
        ASSERT_NE(handle, nullptr);
        const std::string root = QL_DEMO_WEIGHTS_DIR;
        ASSERT_TRUE(
            ql_load(handle, (root + "/resources").c_str(), (root + "/models/mrt2_small/mrt2_small.mlxfn").c_str()));
        ql_set_buffer_size(handle, 3 * kFrame);
    }
    void TearDown() override { ql_destroy(handle); }
    // A fresh take from the start, as its first frames' codes.
    std::vector<ToyFit> take()
    {
        ql_start(handle);
        return fit_frames(play(handle, 16 * kCallback), 0, 4);
    }
    ql_handle handle = nullptr;
};

TEST_F(DemoWeights, RawStyleCodesReproduceTheToyFixtureFrames)
{
    // The style the toy fixture's frames were made with; its first frames'
    // codes (levels 0, 1, 2) are 2, 0, 126 / 779, 86, 259 / 785, 84, 259.
    ASSERT_EQ(set_prompts(handle, {"musiccoca: 101, 250, 333, 512, 7, 1000, 0, 0, 0, 0, 0, 0"}, {1.0f}), 2);
    const std::vector<ToyFit> fits = take();
    ASSERT_EQ(fits.size(), 4u);
    const ToyFit expected[] = {
        {2 % 24, 0 % 12, 126 % 12}, {779 % 24, 86 % 12, 259 % 12}, {785 % 24, 84 % 12, 259 % 12}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(fits[static_cast<std::size_t>(k)], expected[k]) << "frame " << k;
        EXPECT_LT(fits[static_cast<std::size_t>(k)].error, 1e-3f);
    }
}

TEST_F(DemoWeights, PromptsChangeTheMusicAndBlendWeightsMoveBetweenThem)
{
    // The toy hears only part of the style; these two prompts differ audibly in their first frames.
    const std::vector<ToyFit> piano = take();  // the default piano style
    ASSERT_EQ(set_prompts(handle, {"dark cello drone"}, {1.0f}), 2);
    const std::vector<ToyFit> cello = take();
    ASSERT_EQ(set_prompts(handle, {"ambient"}, {1.0f}), 2);
    const std::vector<ToyFit> ambient = take();
    EXPECT_NE(cello, piano);
    EXPECT_NE(ambient, cello);

    // Both prompts in two slots: the blend weights choose the mix.
    ASSERT_EQ(set_prompts(handle, {"dark cello drone", "ambient"}, {1.0f, 0.0f}), 2);
    const float only_first[2] = {1.0f, 0.0f};
    const float only_second[2] = {0.0f, 1.0f};
    ql_set_blend_weights(handle, only_second, 2);
    EXPECT_EQ(take(), ambient);
    ql_set_blend_weights(handle, only_first, 2);
    EXPECT_EQ(take(), cello);
}

// The worker may still be leaving its loop when the status reads ready; the
// application retries a refused release in the same way.
bool release_when_idle(ql_handle handle)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (ql_release_encoders(handle)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(DemoWeights, ReleasedEncodersComeBackForTheNextPrompt)
{
    ASSERT_EQ(set_prompts(handle, {"calm piano"}, {1.0f}), 2);
    EXPECT_TRUE(release_when_idle(handle));
    EXPECT_TRUE(ql_release_encoders(handle));
    ASSERT_EQ(set_prompts(handle, {"slow dub"}, {1.0f}), 2);
    EXPECT_TRUE(release_when_idle(handle));
    EXPECT_TRUE(ql_prewarm_encoders(handle));
    ASSERT_EQ(set_prompts(handle, {"jazz trio"}, {1.0f}), 2);

    // After an unload nothing can be encoded: prompts fail, a prewarm does nothing.
    ql_unload(handle);
    EXPECT_FALSE(ql_prewarm_encoders(handle));
    EXPECT_EQ(set_prompts(handle, {"anything"}, {1.0f}), 3);
}

TEST_F(DemoWeights, LoadingAgainWhileMusicPlaysReplacesTheAssetsUnderAStoppedGenerator)
{
    const std::string root = QL_DEMO_WEIGHTS_DIR;
    ASSERT_EQ(set_prompts(handle, {"dark cello drone"}, {1.0f}), 2);
    ql_start(handle);
    for (int round = 0; round < 3; ++round) {
        play(handle, 4 * kCallback);
        ASSERT_TRUE(
            ql_load(handle, (root + "/resources").c_str(), (root + "/models/mrt2_base/mrt2_base.mlxfn").c_str()));
    }
    // The new model plays with the assets' default style until prompts come again.
    EXPECT_LT(fit_frames(play(handle, 8 * kCallback), 0, 1).at(0).error, 1e-3f);
    ASSERT_EQ(set_prompts(handle, {"ambient"}, {1.0f}), 2);
}

}  // namespace
