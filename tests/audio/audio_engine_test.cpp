// The audio-engine object over the real engine: where it looks for the weights, what
// it says when it cannot load, the output node's silence, and the toy model played,
// captured, unloaded and loaded again.
#include "engine_test_support.h"
#include "pulse_daemon.h"
#include "toy_engine.h"
#include "toy_weights.h"
#include "weights_home.h"

#include "quietlume/audio/engine_source_node.h"
#include "quietlume/audio/quietlume_audio_engine.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using quietlume::EngineError;
using quietlume::EngineSourceNode;
using quietlume::EngineTier;
using quietlume::QuietlumeAudioEngine;
using quietlume::testing::waitUntil;
using quietlume::testing::WeightsHome;

namespace {

using quietlume::testing::loadAndWait;

// Gives its tests a core application and a WeightsHome, whose roots are where the engine looks for
// weights and where a test puts the files it needs. As a member, the home is built before SetUp
// runs.
class AudioEngine : public ::testing::Test {
protected:
    void SetUp() override { quietlume::testing::ensureCoreApplication(); }
    WeightsHome home;
};

TEST(EngineErrorText, SaysWhatTheUserCanDo)
{
    EXPECT_EQ(EngineError::weightsNotDownloaded(EngineTier::small, "/data/m.mlxfn").description(),
              "mrt2_small weights not downloaded (expected at /data/m.mlxfn)");
    EXPECT_EQ(EngineError::weightsNotDownloaded(EngineTier::base, "P").description(),
              "mrt2_base weights not downloaded (expected at P)");
    EXPECT_EQ(EngineError::loadFailed().description(), "engine failed to load model or assets");
    EXPECT_EQ(EngineError::notLoaded().description(),
              QString::fromUtf8("engine not loaded \xE2\x80\x94 call load(tier:) first"));
}

TEST_F(AudioEngine, TheWeightsRootIsTheFirstFolderHoldingResources)
{
    struct Case {
        const char *name;
        // The first two say which roots get a resources folder, the third which root should then
        // be chosen.
        bool appResources, developerResources, expectDeveloper;
    };
    for (const Case &c : {Case{"neither", false, false, false}, Case{"developer only", false, true, true},
                          Case{"both", true, true, false}, Case{"installed only", true, false, false}}) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that folders added for an earlier one cannot decide the
        // result.
        WeightsHome fresh;
        if (c.appResources) fresh.addResources(fresh.appRoot());
        if (c.developerResources) fresh.addResources(fresh.developerRoot());
        const QString root = c.expectDeveloper ? fresh.developerRoot() : fresh.appRoot();
        // The installed root wins when both hold resources and is also the fallback when neither
        // does; the developer root is chosen only when it alone has them.
        EXPECT_EQ(QuietlumeAudioEngine::weightsRoot(), root);
        EXPECT_EQ(QuietlumeAudioEngine::weightsPath(EngineTier::base), root + "/models/mrt2_base/mrt2_base.mlxfn");
        // Resources alone do not count as weights: the tier's own model file must be there, and
        // adding the base file leaves small still missing.
        EXPECT_FALSE(QuietlumeAudioEngine::weightsExist(EngineTier::base));
        fresh.addModelFile(root, EngineTier::base);
        EXPECT_TRUE(QuietlumeAudioEngine::weightsExist(EngineTier::base));
        EXPECT_FALSE(QuietlumeAudioEngine::weightsExist(EngineTier::small));
    }
}

TEST_F(AudioEngine, AModelWithoutUsableAssetsFailsToLoadRatherThanBeingMissing)
{
    QuietlumeAudioEngine engine;
    const QString expected = home.appRoot() + "/models/mrt2_small/mrt2_small.mlxfn";
    // With no model file the error names the path where it was expected. Once the file is there,
    // every later failure is loadFailed instead, first without resources and then with a resources
    // folder that still does not make the model loadable.
    EXPECT_EQ(loadAndWait(engine, EngineTier::small), EngineError::weightsNotDownloaded(EngineTier::small, expected));

    home.addModelFile(home.appRoot(), EngineTier::small);
    EXPECT_EQ(loadAndWait(engine, EngineTier::small), EngineError::loadFailed());
    home.addResources(home.appRoot());
    EXPECT_EQ(loadAndWait(engine, EngineTier::small), EngineError::loadFailed());
    EXPECT_FALSE(engine.isLoaded());
    // The failed loads leave the engine as if none had been tried, so a start is refused.
    EXPECT_EQ(engine.start(), EngineError::notLoaded());
}

TEST_F(AudioEngine, TheOutputNodeDeliversSilenceWhileNoModelIsLoaded)
{
    QuietlumeAudioEngine engine;
    // Filled with 1.0 so that zeros afterwards prove the callback wrote the silence itself.
    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    EngineSourceNode::render(engine.handle().raw, left.data(), right.data(), 512);
    EXPECT_EQ(left, std::vector<float>(512, 0.0f));
    EXPECT_EQ(right, std::vector<float>(512, 0.0f));

    // A missing buffer: nothing is written to the other one.
    left.assign(512, 1.0f);
    EngineSourceNode::render(engine.handle().raw, left.data(), nullptr, 512);
    EXPECT_EQ(left, std::vector<float>(512, 1.0f));
    engine.refreshMetrics();
    // Silence played for want of a model is not counted as dropped frames.
    EXPECT_EQ(engine.droppedFrames(), 0u);
}

// Pulls `count` samples through the output node's callback on a thread of its own, as
// the audio thread would, taking only whole callbacks that the ring already holds.
quietlume::CapturedClip playThroughTheNode(QuietlumeAudioEngine &engine, std::size_t count)
{
    constexpr std::size_t kCallback = 512;
    quietlume::CapturedClip played;
    std::thread audio([&] {
        std::vector<float> left(kCallback), right(kCallback);
        // Ends the loop if the engine stops producing; the clip is then shorter than `count`,
        // which the callers check.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Whole callbacks are taken until `count` is reached, so the result can run over: 144000
        // samples need 282 callbacks, which give 144384.
        while (played.left.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (engine.bufferAvailable() < std::int64_t(kCallback)) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            EngineSourceNode::render(engine.handle().raw, left.data(), right.data(), kCallback);
            played.left.insert(played.left.end(), left.begin(), left.end());
            played.right.insert(played.right.end(), right.begin(), right.end());
        }
    });
    // The thread writes into `played` by reference, so it must have ended before the clip is
    // returned.
    audio.join();
    return played;
}

TEST_F(AudioEngine, PlaysTheToyModelCapturesWhatPlayedAndLoadsAgainAfterAnUnload)
{
    home.installToy(home.appRoot());
    if (const QString reason = quietlume::testing::toyModelUnloadableReason(home.appRoot()); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();

    QuietlumeAudioEngine engine;
    // Connected before the first load so that the count at the end covers every change.
    QSignalSpy loaded(&engine, &QuietlumeAudioEngine::isLoadedChanged);
    ASSERT_EQ(loadAndWait(engine, EngineTier::small), std::nullopt);
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_FALSE(engine.isRunning()) << "loaded, not started";
    ASSERT_EQ(engine.start(), std::nullopt);
    EXPECT_EQ(engine.ringBufferSize(), 98304);

    // Three seconds played: the clip of ten is those three seconds, as they were played.
    const quietlume::CapturedClip played = playThroughTheNode(engine, 3 * 48000);
    ASSERT_GE(played.left.size(), std::size_t(3 * 48000));
    // Ten seconds are asked for but only about three have played, so the clip must hold just
    // those, with no padding. The comparison is exact, sample for sample, and therefore also fails
    // if the engine recorded anything that was not pulled through the callback.
    const auto clip = engine.captureTrailingClip(10);
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->left, played.left);
    EXPECT_EQ(clip->right, played.right);
    const quietlume_test::ToyFit fit = quietlume_test::fit_toy_frame(played.left.data(), played.right.data());
    EXPECT_LT(fit.error, 1e-3f) << "the first frame is the toy's closed form";
    EXPECT_GT(engine.frameMs(), 0.0f);

    engine.stop();
    engine.unload();
    EXPECT_FALSE(engine.isLoaded());
    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    // The handle is still rendered from after the unload, as an output node that stays attached
    // would do.
    EngineSourceNode::render(engine.handle().raw, left.data(), right.data(), 512);
    EXPECT_EQ(left, std::vector<float>(512, 0.0f)) << "an unloaded engine plays silence";

    ASSERT_EQ(loadAndWait(engine, EngineTier::small), std::nullopt);
    ASSERT_EQ(engine.start(), std::nullopt);
    EXPECT_GE(playThroughTheNode(engine, 48000).left.size(), std::size_t(48000));
    // One change each for the load, the unload and the second load; starting and stopping add
    // none.
    EXPECT_EQ(loaded.count(), 3);
}

}  // namespace
