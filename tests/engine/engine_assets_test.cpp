// Loading, releasing and reloading the prompt assets, with their log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo_assets.h"
#include "mlx_engine_impl.h"

namespace magentart::core {
namespace {

using quietlume_test::DemoAssets;

// Compares whole lines, so a changed prefix, path or trailing space counts as missing.
bool has_line(const std::vector<std::string>& lines, const std::string& wanted)
{
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The mapper is removed on purpose: the load must still succeed without it and only log that
// refinement is disabled.
TEST(EngineAssets, LoadsTheStackAndLogsEachStep)
{
    DemoAssets assets("assets-log");
    assets.remove("mapper.tflite");
    MLXEngine::Impl engine;
    // Commits a style other than the default first, so that the check after the load proves
    // init_assets puts the piano tokens back.
    engine.commit_style_tokens({1, 2, 3});
    ASSERT_TRUE(engine.init_assets(assets.resources(), "musiccoca"));
    EXPECT_EQ(engine.style_tokens(), kDefaultMusicCoCaTokensPiano);
    // Taking the log also empties it, so the lines are kept in a local for all the checks below.
    // The second take at the end finds nothing.
    const std::vector<std::string> lines = engine.log.take();
    const std::string folder = assets.resources() + "/musiccoca";
    EXPECT_EQ(lines.at(0), "[MLXEngine] init_assets called. dir=" + assets.resources() + ", sub=musiccoca");
    EXPECT_TRUE(
        has_line(lines, "[MLXEngine] Loading quantizer from: " + folder + "/pretrained_vector_quantizer.tflite"));
    EXPECT_TRUE(has_line(lines, "[MLXEngine] Loading tokenizer from: " + folder + "/spm.model"));
    EXPECT_TRUE(has_line(lines, "[MLXEngine] mapper.tflite not found at " + folder +
                                    "/mapper.tflite \u2014 text embedding refinement disabled."));
    EXPECT_TRUE(has_line(lines, "[MLXEngine] Loaded music_encoder.tflite"));
    EXPECT_TRUE(has_line(lines, "  Input 0: dims=2 [1 48000 ], type=1"));
    EXPECT_TRUE(has_line(lines, "  Output 0: dims=2 [1 768 ], type=1"));
    EXPECT_TRUE(engine.log.take().empty());
}

// Each round works on its own copy of the assets with one file removed, so a failure can only come
// from that file. The message goes to stderr and must name the full path.
TEST(EngineAssets, RequiredFilesFailTheLoad)
{
    for (const char* name : {"pretrained_vector_quantizer.tflite", "spm.model", "text_encoder.tflite"}) {
        DemoAssets assets(std::string("assets-missing-") + name);
        assets.remove(name);
        MLXEngine::Impl engine;
        // The capture has to start before init_assets, and it must be collected before the next
        // round starts another.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine.init_assets(assets.resources(), "musiccoca")) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string path = assets.file(name);
        if (std::string(name) == "spm.model")
            EXPECT_NE(err.find("[MLXEngine] Failed to load SPM tokenizer from " + path + ": "), std::string::npos)
                << err;
        else
            EXPECT_NE(err.find(path), std::string::npos) << err;
    }
}

TEST(EngineAssets, ReleaseAndReloadRules)
{
    DemoAssets assets("assets-release");
    MLXEngine::Impl engine;
    ASSERT_TRUE(engine.init_assets(assets.resources(), "musiccoca"));
    // Drops the load's lines so that the counts below see only what release and reload write.
    engine.log.take();

    // Releasing twice succeeds both times, but only the first call has a stack to drop, hence
    // exactly one log line.
    EXPECT_TRUE(engine.release_encoders());
    EXPECT_TRUE(engine.release_encoders());
    const std::vector<std::string> released = engine.log.take();
    EXPECT_EQ(std::count(released.begin(), released.end(), "[MLXEngine] Released MusicCoCa encoder stack (~885 MB)."),
              1);
    EXPECT_FALSE(engine.encoders_loaded());

    // The same holds for reloading: the second call finds the stack in place and logs nothing.
    EXPECT_TRUE(engine.ensure_encoders_loaded());
    EXPECT_TRUE(engine.ensure_encoders_loaded());
    const std::vector<std::string> reloaded = engine.log.take();
    EXPECT_EQ(
        std::count(reloaded.begin(), reloaded.end(), "[MLXEngine] Encoder stack released; reloading for this encode."),
        1);
    EXPECT_TRUE(engine.encoders_loaded());

    // A busy worker keeps the stack.
    engine.busy = true;
    // The flag is set by hand, with no worker running. A refused release returns false and must
    // leave the stack loaded.
    EXPECT_FALSE(engine.release_encoders());
    EXPECT_TRUE(engine.encoders_loaded());
    engine.busy = false;

    // After an unload only init_assets brings assets back: a late prewarm
    // must not reload the stack for a model that is gone.
    engine.unload();
    // The same call brought the stack back after a release above; after an unload it must return
    // false instead.
    EXPECT_FALSE(engine.ensure_encoders_loaded());
    EXPECT_FALSE(engine.encoders_loaded());
}

}  // namespace
}  // namespace magentart::core
