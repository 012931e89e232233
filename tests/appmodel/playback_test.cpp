/*
 * Covers starting and stopping playback and the choice of model tier behind it. A start loads the
 * model if needed, encodes the prompts, and then runs engine and output; the tests follow it
 * through the recorded statuses, the fake engine's calls and the fake output's counters. Failures
 * are scripted after make(), so they strike the start and not the construction. The tier tests
 * vary settings, environment and weight files and compare the resulting plan.
 */
#include "model_harness.h"

#include "fake_engine.h"

#include "quietlume/audio/quietlume_audio_engine.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

using namespace std::chrono_literals;

const QString kLoadingSmall = QStringLiteral("loading mrt2_small… (first time takes a few seconds)");

// Compares the whole status list, so an extra, missing or reordered message fails the test.
TEST(AppModelPlayback, FirstStartNarratesTheLoadThenTheEncodingThenGoesIdle)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    EXPECT_EQ(h.statuses, (QStringList{kLoadingSmall, "encoding prompts…", "idle"}));
    EXPECT_TRUE(model.nodeAttached());
    EXPECT_EQ(h.output->starts, 1);
    EXPECT_EQ(model.loadedTierName(), "small");
}

// Stopping keeps the model in memory. The second start therefore skips the loading message, and
// the load count stays at 1 over both starts.
TEST(AppModelPlayback, StartWithTheModelStillLoadedGoesStraightToEncoding)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    auto stop = model.toggle();
    h.settle();
    ASSERT_FALSE(model.isRunning());
    h.statuses.clear();
    ASSERT_TRUE(h.play());
    EXPECT_EQ(h.statuses, (QStringList{"encoding prompts…", "idle"}));
    EXPECT_EQ(fakeEngine().loadCalls, 1);
}

// The idle limit is set to 30 s and 31 s pass after the stop, so the model is gone. The next start
// has to load again, but announces it with other words than the first load.
TEST(AppModelPlayback, StartAfterAnIdleUnloadWakesTheBand)
{
    ModelHarness h;
    AppModel &model = h.make([](AppModel::Services &s) { s.environment.insert("QL_QUIET_SECONDS", "30"); });
    ASSERT_TRUE(h.play());
    auto stop = model.toggle();
    h.advance(31s, 500ms);
    ASSERT_FALSE(model.engine().isLoaded());
    h.statuses.clear();
    ASSERT_TRUE(h.play());
    EXPECT_EQ(h.statuses, (QStringList{"waking the band…", "encoding prompts…", "idle"}));
}

// Walks the failures in the order a start meets them: no weights, a refused load, a failed
// encoding. Only the last leaves the model loaded, because the load had already succeeded.
TEST(AppModelPlayback, FailedStartsSayWhyAndLeaveMusicStopped)
{
    struct Case {
        const char *name;
        std::function<void(ModelHarness &)> arrange;
        // A function and not a string, because the table is built before the case's harness exists
        // and the text contains the weights path, which is looked up only when the case runs.
        std::function<QString()> status;
        bool loaded;
    };
    const std::vector<Case> cases{
        {"weights missing", [](ModelHarness &) { QFile::remove(QuietlumeAudioEngine::weightsPath(EngineTier::small)); },
         [] {
             return "error: mrt2_small weights not downloaded (expected at " +
                    QuietlumeAudioEngine::weightsPath(EngineTier::small) + ")";
         },
         false},
        {"load fails", [](ModelHarness &) { fakeEngine().loadAnswer = false; },
         [] { return QStringLiteral("error: engine failed to load model or assets"); }, false},
        {"encoders fail", [](ModelHarness &) { fakeEngine().promptStatus = 3; },
         [] { return QStringLiteral("prompt encoding failed"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel &model = h.make();
        c.arrange(h);
        auto task = model.toggle();
        ASSERT_TRUE(h.advanceUntil([&] { return !model.busy(); }, 70s));
        EXPECT_EQ(model.status(), c.status());
        EXPECT_FALSE(model.isRunning());
        EXPECT_EQ(model.engine().isLoaded(), c.loaded);
    }
}

// An output that fails to open must stop the engine too, and the stopped engine must then be
// unloaded after the idle limit like after a normal stop.
TEST(AppModelPlayback, OutputThatCannotOpenStopsTheEngineAndArmsTheIdleUnload)
{
    ModelHarness h;
    AppModel &model = h.make([](AppModel::Services &s) { s.environment.insert("QL_QUIET_SECONDS", "30"); });
    // The fake output exists only once the model has asked for it, so its failure is scripted from
    // this signal and not before the start.
    QObject::connect(&model, &AppModel::nodeAttachedChanged, [&] {
        h.output->answer = SoundOutput::Readiness::failed;
        h.output->line = "no sound output: no audio server or device answered";
    });
    auto task = model.toggle();
    ASSERT_TRUE(h.advanceUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), "error: no sound output: no audio server or device answered");
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.engine().isRunning()) << "the engine must not generate into nothing";
    EXPECT_GE(h.output->stops, 1);
    h.advance(31s, 500ms);
    EXPECT_FALSE(model.engine().isLoaded()) << "the idle unload frees the model";
}

// The output's own line takes the place of the status while the trouble lasts, and an empty line
// brings back "idle". Playback counts as running throughout.
TEST(AppModelPlayback, AnOutputLostWhilePlayingIsOneLineUntilItRecovers)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    h.output->say("sound output lost: the audio server went away, reconnecting");
    EXPECT_EQ(model.status(), "sound output lost: the audio server went away, reconnecting");
    EXPECT_TRUE(model.isRunning());
    h.output->say("");
    EXPECT_EQ(model.status(), "idle");
}

// Holding the load keeps the first start unfinished while the second toggle arrives. Had that
// toggle been queued, it would have stopped the music again afterwards; had it started anew, there
// would be two loads.
TEST(AppModelPlayback, ToggleDuringALoadIsIgnored)
{
    ModelHarness h;
    AppModel &model = h.make();
    fakeEngine().holdLoads = true;
    auto first = model.toggle();
    h.settle();
    ASSERT_TRUE(model.busy());
    auto second = model.toggle();
    h.settle();
    fakeEngine().holdLoads = false;
    ASSERT_TRUE(h.advanceUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(model.isRunning());
    EXPECT_EQ(fakeEngine().loadCalls, 1);
    EXPECT_EQ(h.output->starts, 1);
}

// The cutoff lies ten seconds in the past and is evaluated directly, so the lock holds without
// moving time. The toggle then only sets the status; no load is attempted.
TEST(AppModelPlayback, ToggleUnderARestLockOnlySaysWhy)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.setWallClockDeadline(h.wall->now().addSecs(-10));
    model.updateDeadline(h.wall->now());
    auto task = model.toggle();
    h.settle();
    EXPECT_EQ(model.status(), "past your cutoff, rest");
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(fakeEngine().loadCalls, 0);
}

// With the lock on, an anchor "soft pads" would go out as "soft pads, Instrumental", while the
// model's own anchors keep the plain text. The size check comes first because the loop indexes
// both lists together.
TEST(AppModelPlayback, InstrumentalLockSuffixesWhatReachesTheEngineOnly)
{
    for (const bool lock : {true, false}) {
        SCOPED_TRACE(lock);
        ModelHarness h;
        AppModel &model = h.make();
        model.setInstrumentalLock(lock);
        ASSERT_TRUE(h.play());
        ASSERT_FALSE(fakeEngine().promptTexts.empty());
        const std::vector<std::string> sent = fakeEngine().promptTexts.back();
        ASSERT_EQ(sent.size(), std::size_t(model.anchors().size()));
        for (qsizetype i = 0; i < model.anchors().size(); ++i)
            EXPECT_EQ(QString::fromStdString(sent[i]), model.anchors()[i] + (lock ? ", Instrumental" : ""));
    }
}

// A fresh model shows a temperature of 1.0, yet the engine gets 0.85 on the small tier. The last
// call of each kind is compared, as that is the value left in force.
TEST(AppModelPlayback, SmallTierSoftensTheSampling)
{
    ModelHarness h;
    h.make();
    ASSERT_TRUE(h.play());
    EXPECT_EQ(fakeEngine().callsStartingWith("temperature").back(), "temperature 0.850000");
    EXPECT_EQ(fakeEngine().callsStartingWith("top_k").back(), "top_k 32");
}

// The table shows the order of precedence. The environment wins over all else, then the light
// preference picks small, then a stored verdict counts, but base only if its graph is present. A
// probe is planned only when neither the environment nor a verdict decides: with no verdict and
// the graph present, the plan is base with a base probe, or small with a small probe under the
// light preference.
TEST(AppModelTierPlan, PlanFollowsOverrideVerdictPreferenceAndWeights)
{
    using Probe = AppModel::TierProbeKind;
    struct Case {
        const char *name;
        QString environmentTier;  // QUIETLUME_TIER, empty for none
        QString storedVerdict;    // empty: none stored after construction
        bool light;
        bool baseGraph;
        AppModel::TierPlan plan;
    };
    const std::vector<Case> cases{
        {"override beats the light preference", "base", "small", true, true, {ModelTier::base, std::nullopt}},
        {"stored base under the light preference", "", "base", true, true, {ModelTier::small, std::nullopt}},
        {"stored base", "", "base", false, true, {ModelTier::base, std::nullopt}},
        {"no verdict: probe the base model", "", "", false, true, {ModelTier::base, Probe::baseFill}},
        {"no verdict, light: probe the small model", "", "", true, true, {ModelTier::small, Probe::smallFill}},
        {"no base graph: small, and its probe", "", "", false, false, {ModelTier::small, Probe::smallFill}},
        {"stored base without its graph", "", "base", false, false, {ModelTier::small, std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        // Added before make(), so the model file is already there when the model is built.
        if (c.baseGraph) h.weights.addModelFile(h.weights.appRoot(), EngineTier::base);
        AppModel &model = h.make([&](AppModel::Services &s) {
            if (!c.environmentTier.isEmpty()) s.environment.insert("QUIETLUME_TIER", c.environmentTier);
        });
        // Construction stores a verdict of its own. Without removing it, the cases meant to have
        // none would find "small" and plan no probe.
        h.settings->remove("engineTier");
        h.settings->remove("tierProbeVersion");
        if (!c.storedVerdict.isEmpty()) {
            h.settings->setValue("engineTier", c.storedVerdict);
            h.settings->setValue("tierProbeVersion", 1);
        }
        model.setEnginePreference(c.light ? EnginePreference::light : EnginePreference::automatic);
        EXPECT_EQ(model.tierPlan(), c.plan);
    }
}

// The processor name is read once when a verdict has to be worked out, and not at all when one is
// already stored.
TEST(AppModelTierPlan, ConstructionRecordsAHardwareVerdictOnlyWhenNoneIsStored)
{
    ModelHarness first;
    first.make();
    EXPECT_EQ(first.brandReads, 1);
    EXPECT_EQ(first.settings->value("engineTier").toString(), "small");
    EXPECT_EQ(first.model->plannedTierName(), "small");

    ModelHarness second;
    second.settings->setValue("engineTier", "base");
    second.settings->setValue("tierProbeVersion", 1);
    second.make();
    EXPECT_EQ(second.brandReads, 0);
    EXPECT_EQ(second.model->plannedTierName(), "base");
}

// Removing the verdict makes the start plan a probe, which the tuning message confirms. Identical
// frame times must not be taken for a measurement, so after five seconds there is still no
// verdict.
TEST(AppModelTierPlan, AProbeOfRepeatedFrameTimesRecordsNoVerdict)
{
    ModelHarness h;
    h.make();
    h.settings->remove("engineTier");  // gone between construction and the load: a probe is planned
    h.statuses.clear();
    ASSERT_TRUE(h.play());
    EXPECT_EQ(h.statuses.first(), "tuning the band to this computer…");
    h.advance(5s, 30ms);  // the fake engine reports one frame time over and over
    EXPECT_FALSE(h.settings->contains("engineTier"));
}

// The base model stays loaded after the stop. Choosing "light" makes small the planned tier, so
// the loaded model no longer fits and is dropped at once, without waiting for the idle limit.
TEST(AppModelTierPlan, PreferenceChangeWhileStoppedUnloadsAModelOfTheOtherTier)
{
    ModelHarness h;
    h.weights.addModelFile(h.weights.appRoot(), EngineTier::base);
    h.settings->setValue("engineTier", "base");
    h.settings->setValue("tierProbeVersion", 1);
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    ASSERT_EQ(model.loadedTierName(), "base");
    auto stop = model.toggle();
    h.settle();
    model.setEnginePreferenceName("light");
    h.settle();
    EXPECT_FALSE(model.engine().isLoaded());
    EXPECT_EQ(h.settings->value("engineTierPreference").toString(), "light");
}

}  // namespace
}  // namespace quietlume::testing
