// Priming the toy music model with forced token frames, from a stand-in
// prime encoder whose frames are known.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demo_assets.h"
#include "mlx_engine_impl.h"
#include "qlmlx/mlx.h"

namespace magentart::core {
namespace {

// An encoder of `frames` frames whose code at (t, level) is (7t + level) % 1024,
// with 14 levels (the engine keeps 12).
GraphImporter encoder_of(int frames)
{
    // The path is ignored, so the encoder file names used in the tests need not exist.
    return [frames](const std::string&) -> GraphFunction {
        return [frames](const std::vector<qlmlx::array>& inputs) {
            // The engine has to deliver one fixed size, 1344000 stereo samples, whatever the
            // length of the prompt audio. At 1920 samples a frame that is 700 frames, or 28 s at
            // 48 kHz.
            EXPECT_EQ(inputs.at(0).shape(), (qlmlx::Shape{1, 1344000, 2}));
            std::vector<std::int32_t> codes;
            for (int t = 0; t < frames; ++t)
                for (int k = 0; k < 14; ++k) codes.push_back((7 * t + k) % 1024);
            return std::vector<qlmlx::array>{qlmlx::array(codes.data(), qlmlx::Shape{1, frames, 14})};
        };
    };
}

// The toy's priming trace takes four forced rows where the real model takes
// one per call: the row is repeated to fit it.
GraphImporter toy_importer()
{
    return [](const std::string& path) -> GraphFunction {
        GraphFunction toy = default_graph_importer()(path);
        return [toy](const std::vector<qlmlx::array>& inputs) {
            // Ordinary frames have no forced rows, so input 8 has shape {1, 0, 12} and goes
            // through unchanged. Only a single forced row is expanded.
            if (inputs.size() <= 8 || inputs[8].ndim() != 3 || inputs[8].shape(1) != 1) return toy(inputs);
            std::vector<qlmlx::array> call = inputs;
            // The row is read through a raw pointer below, which requires its 12 values to lie
            // next to each other in memory.
            const qlmlx::array row = inputs[8].contiguous();
            std::vector<std::int32_t> rows;
            for (int r = 0; r < 4; ++r)
                rows.insert(rows.end(), row.data<std::int32_t>(), row.data<std::int32_t>() + 12);
            call[8] = qlmlx::array(rows.data(), qlmlx::Shape{1, 4, 12});
            return toy(call);
        };
    };
}

struct Lines {
    std::vector<std::string> all;
    MLXEngine::Impl::Progress callback()
    {
        // The callback keeps a pointer to this object, so the Lines must outlive every call that
        // uses the callback and must not be moved meanwhile.
        return [this](const std::string& line) { all.push_back(line); };
    }
    bool has(const std::string& wanted) const
    {
        for (const std::string& l : all)
            if (l == wanted) return true;
        return false;
    }
    std::vector<std::string> progress() const
    {
        std::vector<std::string> out;
        for (const std::string& l : all)
            if (l.rfind("[PROGRESS] ", 0) == 0) out.push_back(l.substr(11));
        return out;
    }
};

class Priming : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("MAGENTART_PREFILL_OPTION_A");
        ASSERT_TRUE(engine.load_model(quietlume_test::demo_graph()));
    }
    // One test sets the variable, and the environment belongs to the whole process, so it is
    // removed again before the next test runs.
    void TearDown() override { ::unsetenv("MAGENTART_PREFILL_OPTION_A"); }
    // Generates one real frame, which also moves the engine's state on by one. Where it is called
    // relative to a reset therefore matters.
    std::vector<std::int32_t> next_codes()
    {
        std::vector<float> left(1920), right(1920);
        std::vector<std::int32_t> codes(12);
        EXPECT_TRUE(engine.generate_frame(left.data(), right.data(), codes.data()));
        return codes;
    }
    // The 700-frame encoder is merely supplied here. It comes into use with load_prefill_model,
    // and priming before that is refused.
    MLXEngine::Impl engine{toy_importer(), encoder_of(700)};
    Lines lines;
};

TEST_F(Priming, AudioIsTrimmedToItsUsableFramesAndTheStateIsCheckpointed)
{
    // Taken before any priming, as the reference for what the factory reset must bring back.
    const std::vector<std::int32_t> factory_first = next_codes();
    std::vector<float> audio(2 * 1440000, 0.1f);  // 30 s
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.prefill_state(audio.data(), 1440000, 25, 25, lines.callback(), nullptr, nullptr, false));
    EXPECT_TRUE(lines.has("[MLXEngine] Prefill models or transformer not loaded"));
    ASSERT_TRUE(engine.load_prefill_model("encoder.mlxfn", ""));

    ASSERT_TRUE(engine.prefill_state(audio.data(), 1440000, 25, 25, lines.callback(), nullptr, nullptr, false));
    EXPECT_TRUE(lines.has(
        "[MLXEngine] WARNING: input audio is 30.000000 s; truncating to the encoder's 28.000000 s capacity."));
    EXPECT_TRUE(lines.has("[MLXEngine] Invoking SpectroStream encoder (700 usable audio frames)..."));
    // 30 s would be 750 frames, capped to 700. Removing 25 at the front and 25 at the back leaves
    // 650.
    EXPECT_TRUE(lines.has("[MLXEngine] SpectroStream encoder done. Trimmed tokens shape: [1, 650, 12]"));
    EXPECT_TRUE(lines.has("[MLXEngine] Prefill complete (checkpointed). Processed 650 token frames."));
    // Steps 0, 10, ... 640 give 65 lines and the last step, 648, adds one more.
    EXPECT_EQ(lines.progress().size(), 66u);  // 649 steps: every tenth and the last

    // Every reset now starts from the primed state; a factory reset undoes it.
    const std::vector<std::int32_t> primed = next_codes();
    engine.reset_state();
    // next_codes had already moved the state on, so equal codes show that the reset returned to
    // the checkpoint.
    EXPECT_EQ(next_codes(), primed);
    EXPECT_NE(primed, factory_first);
    engine.reset_to_factory();
    EXPECT_EQ(next_codes(), factory_first);

    // 4 s keeps frames 0..99: the frames of the zero fill are dropped.
    lines.all.clear();
    ASSERT_TRUE(engine.prefill_state(audio.data(), 192000, 0, 0, lines.callback(), nullptr, nullptr, false));
    // 192000 samples / 1920 = 100 usable frames, although the encoder still returns 700 for its
    // zero-filled input.
    EXPECT_TRUE(lines.has("[MLXEngine] SpectroStream encoder done. Trimmed tokens shape: [1, 100, 12]"));
    // One sample short of a whole frame, so no frame is usable even with nothing to trim.
    EXPECT_FALSE(engine.prefill_state(audio.data(), 1919, 0, 0, lines.callback(), nullptr, nullptr, false));
    EXPECT_TRUE(
        lines.has("[MLXEngine] Prefill audio (0 usable frames after the encoder's 700-frame cap) is too short "
                  "for the requested trim (0 front + 0 back)"));
    // A negative trim is refused, even though the audio is long enough.
    EXPECT_FALSE(engine.prefill_state(audio.data(), 192000, -1, 0, lines.callback(), nullptr, nullptr, false));
    testing::internal::GetCapturedStderr();
}

TEST_F(Priming, TokenFramesStepCountsProgressAndAudio)
{
    std::vector<std::int32_t> codes(46 * 12, 3);
    std::vector<float> left, right;
    ASSERT_TRUE(engine.prefill_state_from_tokens(codes.data(), 46, lines.callback(), &left, &right, false));
    // 46 frames make 45 steps, since the last frame is not run. Lines come at steps 0, 10, 20, 30,
    // 40 and 44 with the percentage rounded down: 1 / 45 gives 2, 11 / 45 gives 24, and 45 / 45
    // gives 100.
    EXPECT_EQ(lines.progress(), (std::vector<std::string>{"2", "24", "46", "68", "91", "100"}));
    // Each of the 45 steps adds 1920 samples to either channel.
    EXPECT_EQ(left.size(), 45u * 1920);
    EXPECT_EQ(right.size(), 45u * 1920);

    // One frame: no model step unless the option asks to run the last frame too.
    lines.all.clear();
    // Having no step to run is a success, just without progress lines or audio.
    ASSERT_TRUE(engine.prefill_state_from_tokens(codes.data(), 1, lines.callback(), nullptr, nullptr, false));
    EXPECT_TRUE(lines.progress().empty());
    ::setenv("MAGENTART_PREFILL_OPTION_A", "", 1);
    ASSERT_TRUE(engine.prefill_state_from_tokens(codes.data(), 1, lines.callback(), nullptr, nullptr, false));
    EXPECT_EQ(lines.progress(), std::vector<std::string>{"100"});

    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.prefill_state_from_tokens(codes.data(), 0, lines.callback(), nullptr, nullptr, false));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines.has("[MLXEngine] num_frames must be positive"));
}

TEST_F(Priming, SilenceUsesTheCachedSilentFrameAndKeepsTheStyle)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.prefill_silence(10, true, lines.callback(), nullptr, nullptr));
    EXPECT_TRUE(
        lines.has("[MLXEngine] Cannot compute silent tokens: SpectroStream encoder not loaded (call "
                  "load_prefill_model first)."));
    // Twelve different values, so the comparison at the end would notice any that priming with
    // silence replaced.
    engine.commit_style_tokens({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});

    // An encoder too short for the silent frame is refused, not over-read.
    MLXEngine::Impl short_engine{toy_importer(), encoder_of(20)};
    ASSERT_TRUE(short_engine.load_model(quietlume_test::demo_graph()));
    ASSERT_TRUE(short_engine.load_prefill_model("short.mlxfn", ""));
    std::vector<std::int32_t> silent;
    // The silent frame is taken from index 25 or later, which an encoder output of 20 frames does
    // not contain.
    EXPECT_FALSE(short_engine.ensure_silent_tokens(silent, lines.callback()));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        lines.has("[MLXEngine] Failed to compute silent tokens: the SpectroStream encoder returned 20 frames; "
                  "the silent frame needs at least 26"));

    // No music model is loaded into this engine: working out the silent tokens needs the encoder
    // alone.
    MLXEngine::Impl thirty{toy_importer(), encoder_of(30)};
    ASSERT_TRUE(thirty.load_prefill_model("thirty.mlxfn", ""));
    ASSERT_TRUE(thirty.ensure_silent_tokens(silent, lines.callback()));
    // With 30 frames the engine uses frame 25 and not the middle one, 15: 7 * 25 = 175 at level 0,
    // then one more per level. The encoder's levels 12 and 13 are dropped.
    EXPECT_EQ(silent, (std::vector<std::int32_t>{175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186}));

    // 700 frames: frame 350, (7 * 350 + level) % 1024.
    ASSERT_TRUE(engine.load_prefill_model("encoder.mlxfn", ""));
    ASSERT_TRUE(engine.prefill_silence(10, true, lines.callback(), nullptr, nullptr));
    EXPECT_TRUE(
        lines.has("[MLXEngine] Cached silent tokens: [402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, "
                  "413]"));
    EXPECT_EQ(engine.style_tokens(), (std::vector<std::int32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

}  // namespace
}  // namespace magentart::core
