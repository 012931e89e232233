/*
 * Checks when a loaded model is dropped from memory: after a quiet period that follows a stop, or
 * on a sleep or memory-pressure event while stopped. Playing protects the model, and a new start
 * calls off an unload that is still waiting.
 */
#include "model_harness.h"

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

using namespace std::chrono_literals;

TEST(AppModelIdleUnload, TheQuietPeriodAfterAStopUnloadsAndAStartCancelsIt)
{
    ModelHarness h;
    AppModel &model = h.make([](AppModel::Services &s) { s.environment.insert("QL_QUIET_SECONDS", "30"); });
    ASSERT_TRUE(h.play());
    auto stop = model.toggle();
    h.advance(20s, 500ms);
    ASSERT_TRUE(h.play()) << "started again inside the quiet period";
    // 20 s before the restart and 20 s after it make 40 s since the first stop, past the 30 s
    // period, so a countdown left running would have unloaded the model by now.
    h.advance(20s, 500ms);
    EXPECT_TRUE(model.engine().isLoaded());
    auto stopAgain = model.toggle();
    h.advance(31s, 500ms);
    EXPECT_FALSE(model.engine().isLoaded());
}

TEST(AppModelIdleUnload, SystemEventsUnloadOnlyAStoppedModel)
{
    struct Case {
        const char *name;
        bool sleep;  // else memory pressure
        bool playing;
        bool unloaded;
    };
    const std::vector<Case> cases{
        {"sleep while playing", true, true, false},
        {"sleep while stopped", true, false, true},
        {"pressure while playing", false, true, false},
        {"pressure while stopped", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel &model = h.make();
        ASSERT_TRUE(h.play());
        if (!c.playing) {
            auto stop = model.toggle();
            h.settle();
        }
        (c.sleep ? h.sleepObserver : h.memoryObserver)->fire();
        h.settle();
        // An event must neither unload a playing model nor stop it.
        EXPECT_EQ(model.engine().isLoaded(), !c.unloaded);
        EXPECT_EQ(model.isRunning(), c.playing);
    }
}

TEST(AppModelIdleUnload, AStartBeforeAPendingUnloadRunsKeepsTheModel)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    auto stop = model.toggle();
    h.settle();
    h.memoryObserver->fire();
    QCoreApplication::processEvents();  // the request is queued; the unload itself not yet run
    h.statuses.clear();
    ASSERT_TRUE(h.play());
    EXPECT_TRUE(model.engine().isLoaded());
    // The first status is already the encoding of prompts, so the start went ahead without loading
    // the model again.
    EXPECT_EQ(h.statuses.first(), "encoding prompts…");
}

}  // namespace
}  // namespace quietlume::testing
