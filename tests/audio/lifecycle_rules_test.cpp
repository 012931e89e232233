// Lifecycle, capture, seeds and metrics of the audio-engine object against a scripted
// engine and a clock the test moves by hand.
#include "engine_test_support.h"
#include "fake_engine.h"
#include "pulse_daemon.h"
#include "virtual_clock.h"
#include "weights_home.h"

#include "quietlume/audio/quietlume_audio_engine.h"

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using quietlume::EngineError;
using quietlume::EngineTier;
using quietlume::QuietlumeAudioEngine;
using quietlume::testing::FakeEngine;
using quietlume::testing::keepAnswer;
using quietlume::testing::VirtualClock;
using quietlume::testing::waitUntil;
using quietlume::testing::WeightsHome;
using ::testing::ElementsAre;

namespace {

// One list for all tests: passing it again with other weights is how a test asks for a new blend
// of unchanged anchors. Its three entries match the three weights.
const QStringList kAnchors = {"rain, Sparse and Slow", "rain, Relaxed Groove", "rain, Bright and Lively"};

// Each test gets its own model folder, clock and engine object, but the scripted engine behind
// them is shared by the process.
class EngineLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        quietlume::testing::ensureCoreApplication();
        // Also drops the calls that the previous test's object logged while it was being
        // destroyed.
        fake.reset();
    }

    std::optional<EngineError> load() { return quietlume::testing::loadAndWait(engine, EngineTier::small); }

    // A loaded object with no calls logged yet.
    void loadSmall()
    {
        // The file has to be there before the load, which otherwise answers weightsNotDownloaded
        // without calling the engine.
        home.addModelFile(home.appRoot(), EngineTier::small);
        ASSERT_EQ(load(), std::nullopt);
        fake.calls.clear();
    }

    FakeEngine &fake = quietlume::testing::fakeEngine();
    WeightsHome home;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Declared last, so it is destroyed first, while the clock and the model folder still exist.
    QuietlumeAudioEngine engine{clock};
};

TEST_F(EngineLifecycle, LoadLooksForTheModelFileThenLoadsOffTheMainThread)
{
    QSignalSpy loaded(&engine, &QuietlumeAudioEngine::isLoadedChanged);
    // The error carries the path that was looked for, so the comparison below checks the folder
    // layout as well as the kind of error.
    const QString expected = home.appRoot() + "/models/mrt2_small/mrt2_small.mlxfn";
    EXPECT_EQ(load(), EngineError::weightsNotDownloaded(EngineTier::small, expected));
    EXPECT_EQ(fake.loadCalls, 0) << "no engine call without a model file";

    home.addModelFile(home.appRoot(), EngineTier::small);
    fake.loadAnswer = false;
    EXPECT_EQ(load(), EngineError::loadFailed());
    EXPECT_FALSE(engine.isLoaded());

    fake.loadAnswer = true;
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_EQ(fake.loadedResources, (home.appRoot() + "/resources").toStdString());
    EXPECT_EQ(fake.loadedModel, expected.toStdString());

    // A failed reload leaves the loaded flag as it was.
    fake.loadAnswer = false;
    EXPECT_EQ(load(), EngineError::loadFailed());
    EXPECT_TRUE(engine.isLoaded());
    // Four loads, but the flag moved only once, at the third.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(EngineLifecycle, StartBeforeALoadFailsWithoutTouchingTheEngine)
{
    QSignalSpy running(&engine, &QuietlumeAudioEngine::isRunningChanged);
    EXPECT_EQ(engine.start(), EngineError::notLoaded());
    // Not even the buffer size is sent, although it is the first call of a start that succeeds.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(running.count(), 0);
}

TEST_F(EngineLifecycle, StartRestartsGenerationAndTheCaptureWhichRenewsEvery240Seconds)
{
    loadSmall();
    QSignalSpy running(&engine, &QuietlumeAudioEngine::isRunningChanged);
    ASSERT_EQ(engine.start(), std::nullopt);
    EXPECT_THAT(fake.calls, ElementsAre("set_buffer_size 98304", "start", "start_recording"));
    engine.reseed();
    // Makes the count 1, so that the 0 expected after the second start shows a reset and not an
    // untouched counter.
    ASSERT_EQ(engine.takeCount(), 1);

    fake.calls.clear();
    ASSERT_EQ(engine.start(), std::nullopt);
    EXPECT_THAT(fake.calls, ElementsAre("set_buffer_size 98304", "start", "start_recording"));
    EXPECT_EQ(engine.takeCount(), 0);
    EXPECT_EQ(running.count(), 1) << "told only the first time";

    // One capture loop: the first start's loop was cancelled.
    fake.calls.clear();
    // Two periods, two renewals. With the first start's loop still alive there would be four
    // entries.
    clock->advance(240s);
    clock->advance(240s);
    EXPECT_THAT(fake.calls, ElementsAre("start_recording", "start_recording"));

    fake.calls.clear();
    engine.stop();
    EXPECT_THAT(fake.calls, ElementsAre("stop_recording", "stop"));
    EXPECT_FALSE(engine.isRunning());
    // Two more capture periods pass while stopped. The log then holds just the two stops, so no
    // renewal came between them.
    clock->advance(480s);
    engine.stop();
    EXPECT_THAT(fake.calls, ElementsAre("stop_recording", "stop", "stop_recording", "stop"));
    // One signal for the first start and one for the first stop. The second stop reaches the
    // engine again but changes no state.
    EXPECT_EQ(running.count(), 2);
}

TEST_F(EngineLifecycle, AStopKeepsTheAnchorsAndAnUnloadForgetsThem)
{
    loadSmall();
    ASSERT_EQ(engine.start(), std::nullopt);
    engine.setAudioPrompt(std::vector<float>(480, 0.1f), 0.25f);
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    ASSERT_TRUE(engine.audioPromptActive());

    engine.stop();
    ASSERT_EQ(engine.start(), std::nullopt);
    // Other weights, same texts: a second entry in promptTexts would mean that the anchors were
    // sent to the engine again.
    engine.setConditioning({0, 1, 0}, kAnchors, 0);
    EXPECT_EQ(fake.promptTexts.size(), 1u) << "after a stop the same anchors only ramp";

    fake.calls.clear();
    engine.unload();
    EXPECT_THAT(fake.calls, ElementsAre("stop_recording", "stop", "unload"));
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(engine.audioPromptActive());
    // The release armed by the prompt change is cancelled with the model.
    clock->advance(60s);
    // A release would run on a worker thread in real time, which the virtual clock does not cover.
    // The condition never holds, so this just runs the event loop for 50 ms to let a wrong call
    // show up.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(fake.releaseCalls, 0);

    ASSERT_EQ(load(), std::nullopt);
    // The same call as before the unload, which sent no texts then. Now it must, because the
    // unload dropped what the object remembered as sent.
    engine.setConditioning({0, 1, 0}, kAnchors, 0);
    EXPECT_EQ(fake.promptTexts.size(), 2u) << "a reloaded engine gets the texts again";
    EXPECT_TRUE(engine.audioPromptActive()) << "the kept samples go with them";
}

TEST_F(EngineLifecycle, WarmingTheEncodersOfALoadedModelArmsTheirRelease)
{
    loadSmall();
    engine.prewarmEncoders();
    // The warm-up runs on a worker thread, so it is awaited in real time before the virtual clock
    // moves. The release that follows is due 45 virtual seconds later.
    EXPECT_TRUE(waitUntil([&] { return fake.prewarmCalls == 1; }, 5s));
    clock->advance(45s);
    EXPECT_TRUE(waitUntil([&] { return fake.releaseCalls == 1; }, 5s));
}

TEST_F(EngineLifecycle, AnObjectLetGoStopsTheEngineAndLeavesTheHandleToItsLastTask)
{
    home.addModelFile(home.appRoot(), EngineTier::small);
    auto clock2 = std::make_shared<VirtualClock>();
    auto owned = std::make_unique<QuietlumeAudioEngine>(clock2);
    // Keeps the load inside the engine call, so that the object can be destroyed while its worker
    // thread is still using the handle.
    fake.holdLoads = true;
    std::optional<std::optional<EngineError>> answer;
    keepAnswer(owned->load(EngineTier::small), answer);
    ASSERT_TRUE(waitUntil([&] { return fake.loadCalls == 1; }, 5s));
    // Read now, because the object is gone by the time the handle is checked. Only the address is
    // compared; nothing reads through it.
    const void *handle = owned->handle().raw;
    fake.calls.clear();
    owned.reset();
    EXPECT_FALSE(fake.destroyed(handle)) << "the load still uses the handle";
    EXPECT_TRUE(fake.calls.empty()) << "no control call beside a running load";
    fake.holdLoads = false;
    // The answer arrives although the object no longer exists, so the load's task must not depend
    // on it. Once it has answered, nothing holds the handle any more.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
    EXPECT_TRUE(fake.destroyed(handle));

    // A prompt change and the capture of an object that is gone end at their next wake-up.
    fake.reset();
    owned = std::make_unique<QuietlumeAudioEngine>(clock2);
    home.addModelFile(home.appRoot(), EngineTier::small);
    ASSERT_EQ(quietlume::testing::loadAndWait(*owned, EngineTier::small), std::nullopt);
    ASSERT_EQ(owned->start(), std::nullopt);
    // The status stays 1 until the object is gone and only then becomes 2, so a prompt change that
    // went on polling would meet a new answer and show itself in the blends.
    fake.promptStatus = 1;
    owned->setConditioning({1, 0, 0}, kAnchors, 0);
    handle = owned->handle().raw;
    fake.calls.clear();
    owned.reset();
    EXPECT_THAT(fake.calls, ElementsAre("stop_recording", "stop", "unload")) << "the engine stops with its owner";
    fake.promptStatus = 2;
    fake.calls.clear();
    // Long enough for two capture renewals of 240 s. The sleeping tasks end when the clock wakes
    // them, which is why the handle is checked only after this step.
    clock2->advance(600s);
    EXPECT_TRUE(fake.blends.empty());
    EXPECT_TRUE(fake.calls.empty()) << "no capture restart, no reconciliation";
    EXPECT_TRUE(fake.destroyed(handle));
}

TEST_F(EngineLifecycle, TheTrailingClipIsTheEndOfWhatWasCaptured)
{
    // Lengths are samples per channel at 48 kHz: 12.5 s are 600000 samples, and the last 10 s of
    // them are 480000, starting at sample 120000. A millionth of a second is 0.048 samples, which
    // leaves no whole sample and so no clip.
    struct Case {
        const char *name;
        std::uint64_t recorded;
        double seconds;
        std::optional<std::uint64_t> length;  // nothing when no clip
    };
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"3 s captured, 10 s asked", 144000, 10, 144000},
        {"12.5 s captured, 10 s asked", 600000, 10, 480000},
        {"half a second", 144000, 0.5, 24000},
        {"nothing captured", 0, 10, std::nullopt},
        {"no seconds", 144000, 0, std::nullopt},
        {"less than a sample", 144000, 1e-6, std::nullopt},
        {"negative seconds", 144000, -1, std::nullopt},
        {"not a number", 144000, nan, std::nullopt},
        {"forever", 144000, infinity, 144000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.recordedSamples = c.recorded;
        const auto clip = engine.captureTrailingClip(c.seconds);
        ASSERT_EQ(clip.has_value(), c.length.has_value());
        if (!clip) continue;
        ASSERT_EQ(clip->left.size(), *c.length);
        ASSERT_EQ(clip->right.size(), *c.length);
        // The fake fills sample i with the number i, so the first value is the clip's offset.
        // These numbers stay below 2^24, where a float holds whole numbers exactly, so plain
        // equality works.
        EXPECT_EQ(clip->left.front(), float(c.recorded - *c.length)) << "the newest samples, oldest first";
        EXPECT_EQ(clip->right.back(), float(c.recorded - 1));
    }
    fake.recordedSamples = 144000;
    fake.recordedAudioAnswer = false;
    EXPECT_FALSE(engine.captureTrailingClip(10).has_value()) << "a refused copy gives nothing";
}

TEST_F(EngineLifecycle, SeedRotationWrapsAndEveryFreshTakeIsCounted)
{
    QSignalSpy rotations(&engine, &QuietlumeAudioEngine::seedRotationChanged);
    QSignalSpy takes(&engine, &QuietlumeAudioEngine::takeCountChanged);
    // Rotations run from 0 to 7: 10 becomes 2 and -1 becomes 7. The C++ remainder alone would
    // leave -1 negative.
    engine.setSeedRotation(10);
    EXPECT_EQ(engine.seedRotation(), 2);
    engine.setSeedRotation(-1);
    EXPECT_EQ(engine.seedRotation(), 7);
    // Steps on from 7, which wraps to 0, and sends the rotation before the reseed.
    // applyCurrentSeed then reseeds without sending a rotation.
    EXPECT_EQ(engine.reseed(), 0);
    engine.applyCurrentSeed();
    EXPECT_EQ(engine.seedRotation(), 0);
    engine.setSeedRotation(8);
    EXPECT_THAT(fake.calls, ElementsAre("seed_rotation 2", "seed_rotation 7", "seed_rotation 0", "reseed", "reseed",
                                        "seed_rotation 0"));
    EXPECT_EQ(rotations.count(), 3) << "8 is the rotation already held";
    EXPECT_EQ(engine.takeCount(), 2);
    EXPECT_EQ(takes.count(), 2);
}

TEST_F(EngineLifecycle, MetricsNotifyOnlyWhenTheDropCountMoves)
{
    QSignalSpy dropped(&engine, &QuietlumeAudioEngine::droppedFramesChanged);
    // The count is still 0 here, so this refresh must stay silent. Of the two after the change to
    // 3, only the first may signal.
    engine.refreshMetrics();
    fake.droppedFrames = 3;
    engine.refreshMetrics();
    engine.refreshMetrics();
    EXPECT_EQ(engine.droppedFrames(), 3u);
    EXPECT_EQ(dropped.count(), 1);
}

TEST_F(EngineLifecycle, ThePeakMeterReadsTenthsOfASecond)
{
    std::optional<float> peak;
    // With nothing to sleep for, the task runs to its end inside this call, so the answer can be
    // read at once.
    keepAnswer(engine.pullPeak(0.05), peak);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_TRUE(clock->sleeps.empty()) << "less than a tenth: no read";

    peak.reset();
    // 4800 samples are a tenth of a second at 48 kHz, so each read finds its whole block.
    fake.ringQueued = 4800;
    keepAnswer(engine.pullPeak(1), peak);
    // Ten separate steps, as each read sleeps again only after the one before it has woken.
    for (int read = 0; read < 10; ++read) clock->advance(100ms);
    EXPECT_EQ(clock->sleeps, std::vector<std::chrono::milliseconds>(10, 100ms));
    ASSERT_TRUE(peak.has_value());
    // The loudest sample is the last of the block, number 4799, at 5.299. The right channel
    // reaches the same size with a minus sign.
    EXPECT_FLOAT_EQ(*peak, 0.5f + 4799.0f / 1000.0f);
}

TEST_F(EngineLifecycle, TopKBeyondThirtyTwoBitsIsClamped)
{
    // Cutting 2^40 down to its low 32 bits would give 0, so the logged limits show that the value
    // is clamped and not truncated.
    engine.setTopK(std::int64_t(1) << 40);
    engine.setTopK(-(std::int64_t(1) << 40));
    engine.setTopK(40);
    EXPECT_THAT(fake.calls, ElementsAre("top_k 2147483647", "top_k -2147483648", "top_k 40"));
}

}  // namespace
