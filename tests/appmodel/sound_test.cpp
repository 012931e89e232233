/*
 * Changes the prompt, the anchors and the instrumental lock of a model whose engine is a fake, and
 * checks the anchors, identity, status and engine texts that result. The model comes from a
 * ModelHarness, which also moves time forward, so an apply call's task is kept in a local while
 * the harness steps it along. What the engine answers is set through fakeEngine() before the step
 * it should influence, and what it was sent is read back from promptTexts.
 */
#include "model_harness.h"

#include "fake_engine.h"

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

using namespace std::chrono_literals;

TEST(AppModelPrompts, APromptBecomesThreeSuffixedAnchorsAndNamesTheSound)
{
    ModelHarness h;
    AppModel &model = h.make();
    // Outer spaces and the closing full stop are stripped before the three suffixes go on, while
    // the inner comma stays.
    auto task = model.applyPrompt("  warm rhodes trio, brushed drums. ");
    // The model was stopped, so applying a prompt also starts it; the wait ends once it runs and
    // is no longer busy.
    ASSERT_TRUE(h.advanceUntil([&] { return model.isRunning() && !model.busy(); }));
    EXPECT_EQ(model.anchors(), (QStringList{"warm rhodes trio, brushed drums, Sparse and Slow",
                                            "warm rhodes trio, brushed drums, Relaxed Groove",
                                            "warm rhodes trio, brushed drums, Bright and Lively"}));
    EXPECT_EQ(model.currentIdentity(), "warm rhodes trio, brushed drums");
    EXPECT_FALSE(model.activeSelection());
    // The engine is sent the anchor with one more suffix, which model.anchors() does not show.
    EXPECT_EQ(fakeEngine().promptTexts.back().front(),
              "warm rhodes trio, brushed drums, Sparse and Slow, Instrumental");
}

TEST(AppModelPrompts, RefusalsLeaveTheSoundAsItWas)
{
    struct Case {
        const char *name;
        QString prompt;
        QString status;
    };
    // Input with nothing left after trimming gives no message, so the status stays idle; a refused
    // genre is answered with a reason.
    const std::vector<Case> cases{
        {"spaces and commas", " , . ", "idle"},
        {"refused genre", "death metal", "this is not a suitable genre for your focus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel &model = h.make();
        const QStringList anchors = model.anchors();
        const QString identity = model.currentIdentity();
        auto task = model.applyPrompt(c.prompt);
        h.settle();
        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(model.anchors(), anchors);
        EXPECT_EQ(model.currentIdentity(), identity);
        EXPECT_FALSE(model.isRunning());
    }
}

TEST(AppModelPrompts, TooFewDraftsAreRefused)
{
    ModelHarness h;
    AppModel &model = h.make();
    // Blank drafts do not count: one of these three is left, short of the minimum of 2.
    model.setAnchorDrafts({"calm", " ", ""});
    auto task = model.applyAnchors(std::nullopt);
    h.settle();
    EXPECT_EQ(model.status(), "need at least 2 non-empty anchors");
}

TEST(AppModelPrompts, WhilePlayingTheNewAnchorsAreEncodedThenTheLoopsRestart)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    // Drops the statuses of the start, so that the list compared below holds just those of the
    // apply.
    h.statuses.clear();
    fakeEngine().statusScript = {1, 1, 1};
    auto task = model.applyPrompt("rain on a tin roof");
    ASSERT_TRUE(h.finish(task));
    EXPECT_EQ(h.statuses, (QStringList{"encoding new anchors…", "idle"}));
    EXPECT_EQ(model.currentIdentity(), "rain on a tin roof");
}

TEST(AppModelPrompts, AFailedEncodingPutsTheOldSoundBack)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    const QStringList anchors = model.anchors();
    const QString identity = model.currentIdentity();
    // Compared by address below: after a failure the same controller object must still be in use,
    // not an equal new one.
    const ReactiveController *controller = &model.controller();
    fakeEngine().promptStatus = 3;
    auto task = model.applyPrompt("rain on a tin roof");
    ASSERT_TRUE(h.finish(task));
    EXPECT_EQ(model.status(), "anchor encoding failed");
    EXPECT_EQ(model.anchors(), anchors);
    EXPECT_EQ(model.currentIdentity(), identity) << "the name of what still plays";
    EXPECT_EQ(&model.controller(), controller);
    const std::vector<std::string> lastSent = fakeEngine().promptTexts.back();
    EXPECT_EQ(QString::fromStdString(lastSent.front()), anchors.front() + ", Instrumental")
        << "the engine is steered back to the old anchors";
}

TEST(AppModelPrompts, OnlyTheLatestOfTwoOverlappingAppliesSettlesFlagAndStatus)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    // The first call's encoder wait fails while the second one still waits.
    fakeEngine().promptStatus = 1;
    model.setAnchorDrafts({"calm one", "lively one"});
    auto first = model.applyAnchors(std::nullopt);
    h.advance(100ms);
    model.setAnchorDrafts({"calm two", "lively two"});
    auto second = model.applyAnchors(std::nullopt);
    h.advance(50ms);
    // The one scripted 3 ends the first wait in failure; promptStatus is still 1, which keeps the
    // second one waiting.
    fakeEngine().statusScript = {3};
    ASSERT_TRUE(h.finish(first));
    EXPECT_TRUE(model.applyingAnchors()) << "the second apply still encodes";
    EXPECT_EQ(model.status(), "encoding new anchors…");
    fakeEngine().promptStatus = 2;
    ASSERT_TRUE(h.advanceUntil([&] { return !model.applyingAnchors(); }));
    EXPECT_EQ(model.status(), "idle");
    EXPECT_EQ(model.anchors(), (QStringList{"calm two", "lively two"}));
}

TEST(AppModelPrompts, InstrumentalLockReconditionsOnlyWhilePlaying)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.setInstrumentalLock(false);
    EXPECT_TRUE(fakeEngine().promptTexts.empty());
    ASSERT_TRUE(h.play());
    // Starting has already sent texts, so the lock's effect is measured as exactly one more entry
    // than this count.
    const std::size_t before = fakeEngine().promptTexts.size();
    model.setInstrumentalLock(true);
    h.advance(100ms);
    EXPECT_EQ(fakeEngine().promptTexts.size(), before + 1);
    EXPECT_TRUE(QString::fromStdString(fakeEngine().promptTexts.back().front()).endsWith(", Instrumental"));
}

}  // namespace
}  // namespace quietlume::testing
