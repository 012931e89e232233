// The prompt worker over the generated prompt models: statuses, slots, the
// text cache, raw overrides and the generation thread's re-mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo_assets.h"
#include "mlx_engine_impl.h"
#include "prompt_status.h"

namespace magentart::core {
namespace {

using quietlume_test::DemoAssets;

class PromptWorker : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.init_assets(assets.resources(), "musiccoca")); }
    void TearDown() override { engine.join_worker(); }

    // Read as the flat interface reads it: the text side first.
    std::int32_t combined() const
    {
        const std::int32_t text = engine.text_encoder_status.load();
        return combined_prompt_status(text, engine.quantizer_status.load());
    }
    // Sets the prompts and waits until the worker has answered them.
    std::vector<std::int32_t> run(const std::vector<std::string>& texts, const std::vector<float>& weights)
    {
        engine.set_text_prompts(texts, weights);
        engine.join_worker();
        return engine.style_tokens();
    }

    DemoAssets assets{"worker-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    MLXEngine::Impl engine;
};

TEST_F(PromptWorker, TextPromptBecomesTokensAndTheCacheServesTheSameTextInAnyCase)
{
    const std::vector<std::int32_t> tokens = run({"Warm Piano"}, {1.0f});
    EXPECT_EQ(combined(), kStatusReady);
    EXPECT_NE(tokens, kDefaultMusicCoCaTokensPiano);
    EXPECT_EQ(engine.get_cached_text(0), "Warm Piano");
    EXPECT_EQ(engine.active_prompt_count.load(), 1);
    EXPECT_EQ(engine.slot_status[0].load(), kStatusReady);

    // With the stack released, a cached text needs no encoder (no reload).
    ASSERT_TRUE(engine.release_encoders());
    engine.log.take();
    EXPECT_EQ(run({"warm piano"}, {1.0f}), tokens);
    const std::vector<std::string> lines = engine.log.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[MLXEngine] Encoder stack released; reloading for this encode."),
              0);
    EXPECT_EQ(engine.get_cached_text(0), "warm piano");

    // Other texts give other tokens.
    EXPECT_NE(run({"dark cello drone"}, {1.0f}), tokens);
}

TEST_F(PromptWorker, WeightSelection)
{
    const std::vector<std::int32_t> a_alone = run({"bright marimba"}, {1.0f});
    // No positive weight: the first used slot alone, with weight 1.
    EXPECT_EQ(run({"bright marimba", "slow dub"}, {0.0f, 0.0f}), a_alone);
    EXPECT_EQ(run({"bright marimba", "slow dub"}, {}), a_alone);
    EXPECT_EQ(engine.active_prompt_count.load(), 2);
    EXPECT_EQ(run({"slow dub", "bright marimba"}, {0.0f, 2.0f}), a_alone);
    // Two empty texts: the empty text is encoded; both labels empty.
    run({"", ""}, {1.0f, 1.0f});
    EXPECT_EQ(combined(), kStatusReady);
    EXPECT_EQ(engine.active_prompt_count.load(), 2);
    EXPECT_EQ(engine.get_cached_text(0), "");
    EXPECT_EQ(engine.get_cached_text(1), "");
}

TEST_F(PromptWorker, RawOverrides)
{
    EXPECT_EQ(run({"musiccoca: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12"}, {1.0f}),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(engine.text_encoder_status.load(), kStatusReady);
    EXPECT_EQ(engine.quantizer_status.load(), kStatusReady);
    EXPECT_EQ(engine.get_cached_text(0), "");  // slots untouched

    // Not an override: encoded as ordinary text.
    for (const std::string text :
         {"musiccoca:1,2,3", "MusicCoCa:1,2,3,4,5,6,7,8,9,10,11,12", "musiccoca:1,2,3,4,5,6,7,8,9,10,11,5000"}) {
        run({text}, {1.0f});
        EXPECT_EQ(engine.get_cached_text(0), text);
        EXPECT_EQ(combined(), kStatusReady) << text;
    }
    // An override among two texts is ignored; both are encoded.
    run({"musiccoca:1,2,3,4,5,6,7,8,9,10,11,12", "calm"}, {1.0f, 1.0f});
    EXPECT_EQ(engine.get_cached_text(0), "musiccoca:1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(engine.get_cached_text(1), "calm");
}

TEST_F(PromptWorker, TheLastRequestIsAlwaysAnsweredAndReadyNeverShowsAnOlderOne)
{
    for (int round = 0; round < 12; ++round) {
        const std::string older = "older " + std::to_string(round);
        const std::string newer = "newer " + std::to_string(round);
        engine.set_text_prompts({older}, {1.0f});
        if (round % 2 == 1) std::this_thread::yield();
        engine.set_text_prompts({newer}, {1.0f});
        // Whenever the status reads ready, the newer request is in place.
        for (;;) {
            const std::int32_t status = combined();
            if (status == kStatusReady) {
                EXPECT_EQ(engine.get_cached_text(0), newer) << round;
                break;
            }
            ASSERT_NE(status, kStatusFailed) << round;
            ASSERT_NE(status, kStatusIdle) << round;
        }
        engine.join_worker();
        EXPECT_EQ(engine.get_cached_text(0), newer);
        EXPECT_EQ(combined(), kStatusReady);
    }
}

TEST_F(PromptWorker, UnloadWaitsForTheRequestInProgressBeforeFreeingTheEncoders)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_TRUE(engine.init_assets(assets.resources(), "musiccoca"));
        }
        const std::string text = "unload during " + std::to_string(round);
        engine.set_text_prompts({text}, {1.0f});
        engine.unload();
        // The request was answered with the quantizer still in place.
        EXPECT_FALSE(engine.busy.load());
        EXPECT_EQ(combined(), kStatusReady);
        EXPECT_EQ(engine.get_cached_text(0), text);
        EXPECT_FALSE(engine.quantizer_loaded());
    }
}

TEST_F(PromptWorker, FailuresAndAudioSlots)
{
    const std::vector<std::int32_t> before = run({"calm piano"}, {1.0f});
    // A text that cannot be encoded (the stack cannot come back) fails the request.
    ASSERT_TRUE(engine.release_encoders());
    assets.remove("spm.model");
    EXPECT_EQ(run({"never heard before"}, {1.0f}), before);
    EXPECT_EQ(combined(), kStatusFailed);
    EXPECT_EQ(engine.slot_status[0].load(), kStatusFailed);
    EXPECT_EQ(engine.get_cached_text(0), "calm piano");

    // An audio slot that fails is labelled with its code; the text still mixes.
    DemoAssets wrong("worker-audio-wrong");
    wrong.replace("music_encoder.tflite", quietlume::demo::music_encoder(1024));
    ASSERT_TRUE(engine.init_assets(wrong.resources(), "musiccoca"));
    EXPECT_EQ(run({"calm piano"}, {1.0f}), before);
    const std::vector<float> samples(48000, 0.2f);
    testing::internal::CaptureStderr();
    engine.set_audio_prompt_samples(1, "clip", samples.data(), samples.size());
    engine.join_worker();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine.get_cached_text(1), "Err: -4");
    EXPECT_EQ(engine.slot_status[1].load(), kStatusFailed);
    EXPECT_EQ(engine.style_tokens(), before);  // slot 0's cached "calm piano"
    EXPECT_EQ(combined(), kStatusReady);

    // A good encoder: the audio slot takes part in the mix.
    DemoAssets good("worker-audio-good");
    ASSERT_TRUE(engine.init_assets(good.resources(), "musiccoca"));
    engine.set_audio_prompt_samples(1, "clip", samples.data(), samples.size());
    engine.join_worker();
    EXPECT_EQ(engine.get_cached_text(1), "clip");
    EXPECT_EQ(engine.slot_status[1].load(), kStatusReady);
    Embedding audio{};
    EXPECT_TRUE(engine.get_audio_embedding(1, audio.data()));
    EXPECT_NE(audio, Embedding{});
}

TEST_F(PromptWorker, ReblendThresholdsAndTheStatusesAResetLeavesToTheWorker)
{
    run({"bright marimba", "slow dub"}, {1.0f, 1.0f});
    const std::vector<std::int32_t> mixed = engine.style_tokens();
    const float tiny[6] = {0.00003f, 0.00002f, 0, 0, 0, 0};
    const float none[6] = {0, 0, 0, 0, 0, 0};
    const float only_second[6] = {0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(engine.reblend_musiccoca_tokens(tiny, 6, none, 6));
    EXPECT_FALSE(engine.reblend_musiccoca_tokens(none, 6, none, 6));
    EXPECT_EQ(engine.style_tokens(), mixed);
    engine.busy = true;
    EXPECT_FALSE(engine.reblend_musiccoca_tokens(only_second, 6, none, 6));

    // While a worker runs, a state reset leaves its statuses alone.
    engine.text_encoder_status = kStatusWorking;
    ASSERT_TRUE(engine.load_model(quietlume_test::demo_graph()));
    engine.reset_state();
    EXPECT_EQ(engine.text_encoder_status.load(), kStatusWorking);
    engine.busy = false;
    engine.reset_state();
    EXPECT_EQ(combined(), kStatusReady);

    ASSERT_TRUE(engine.reblend_musiccoca_tokens(only_second, 6, none, 6));
    const std::vector<std::int32_t> second = engine.style_tokens();
    EXPECT_EQ(second, run({"slow dub"}, {1.0f}));
}

}  // namespace
}  // namespace magentart::core
