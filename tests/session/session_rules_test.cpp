/*
 * Checks three rules around focus and rest: which rest lock applies, what dropping or lifting the
 * needle does, and when typing during a break earns a scold. The first two depend on their
 * arguments alone, so tables of cases are enough. BreakScold remembers earlier updates, so its
 * calls must be read in order, with the first argument as the time in seconds.
 */
#include "quietlume/session/break_scold.h"
#include "quietlume/session/rest_lock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quietlume {
namespace {

constexpr auto idle = SessionPhaseKind::idle;
constexpr auto focus = SessionPhaseKind::focus;
constexpr auto brk = SessionPhaseKind::breakTime;
constexpr auto finished = SessionPhaseKind::finished;

TEST(RestLock, TextsAndRawStrings)
{
    EXPECT_EQ(rawValue(RestLock::brk), "break");
    EXPECT_EQ(eyebrow(RestLock::brk), QStringLiteral("break"));
    EXPECT_EQ(explanation(RestLock::brk), QStringLiteral("break, walk it off"));
    EXPECT_EQ(rawValue(RestLock::deadline), "deadline");
    EXPECT_EQ(eyebrow(RestLock::deadline), QStringLiteral("rest"));
    EXPECT_EQ(explanation(RestLock::deadline), QStringLiteral("past your cutoff, rest"));
    for (RestLock l : kAllRestLocks) EXPECT_EQ(restLockFromRaw(rawValue(l)), l);
    // "brk" is only the enumerator's name; the stored text is "break", so a round trip must not
    // accept both.
    EXPECT_FALSE(restLockFromRaw("brk"));
    for (NeedleAction a : kAllNeedleActions) EXPECT_EQ(needleActionFromRaw(rawValue(a)), a);
    EXPECT_FALSE(needleActionFromRaw("Pause"));
}

TEST(RestLock, CurrentLock)
{
    struct Case {
        SessionPhaseKind kind;
        bool paused;
        bool fired;
        std::optional<RestLock> lock;
    };
    // A fired deadline outranks everything: it locks in each phase listed, even while paused, and
    // it wins over the break's own lock. Without it only a running break locks, and pausing lifts
    // that lock.
    const Case table[] = {
        {brk, false, false, RestLock::brk},      {brk, true, false, std::nullopt},
        {focus, false, false, std::nullopt},     {idle, false, false, std::nullopt},
        {idle, false, true, RestLock::deadline}, {focus, true, true, RestLock::deadline},
        {brk, false, true, RestLock::deadline},  {finished, false, true, RestLock::deadline},
    };
    for (const Case &c : table)
        EXPECT_EQ(currentRestLock(c.kind, c.paused, c.fired), c.lock) << rawValue(c.kind) << c.paused << c.fired;
}

TEST(NeedleRule, DropAndLift)
{
    struct Case {
        bool running;
        SessionPhaseKind kind;
        bool resting;
        NeedleAction action;
    };
    // With running true the answer is startOrResume unless resting blocks it. With running false
    // only focus gives a pause, and resting makes no difference, so the needle can be lifted even
    // under a lock.
    const Case table[] = {
        {true, brk, false, NeedleAction::startOrResume}, {true, idle, false, NeedleAction::startOrResume},
        {true, brk, true, NeedleAction::none},           {true, focus, true, NeedleAction::none},
        {false, focus, false, NeedleAction::pause},      {false, focus, true, NeedleAction::pause},
        {false, brk, false, NeedleAction::none},         {false, idle, false, NeedleAction::none},
        {false, finished, false, NeedleAction::none},
    };
    for (const Case &c : table)
        EXPECT_EQ(NeedleRule::action(c.running, c.kind, c.resting), c.action)
            << c.running << rawValue(c.kind) << c.resting;
}

TEST(BreakScold, FiresOnceAfterEightSecondsOfTypingPerStretch)
{
    BreakScold scold;
    // The first typing update starts the count at 0. At 7.9 s it is still short, at 8 it fires,
    // and at 9 it stays quiet because this stretch has had its scold.
    EXPECT_FALSE(scold.update(0, 2, brk, false));
    EXPECT_FALSE(scold.update(7.9, 2, brk, false));
    EXPECT_TRUE(scold.update(8, 2, brk, false));
    EXPECT_FALSE(scold.update(9, 2, brk, false));
    // A lull restarts the count without re-arming.
    EXPECT_FALSE(scold.update(10, 0.5, brk, false));
    EXPECT_FALSE(scold.update(30, 2, brk, false));
    // Pausing re-arms: typing 8 s more fires once again.
    EXPECT_FALSE(scold.update(31, 2, brk, true));
    // The count starts with this update, not with the paused one at 31, so the next scold is due
    // at 32 + 8 = 40.
    EXPECT_FALSE(scold.update(32, 2, brk, false));
    EXPECT_TRUE(scold.update(40, 2, brk, false));
    // Eight more seconds of typing bring no second scold, since nothing has re-armed it since 40.
    EXPECT_FALSE(scold.update(48, 2, brk, false));
    // The end of the break re-arms too.
    EXPECT_FALSE(scold.update(49, 2, focus, false));
    // As after the pause, counting begins with the first typing update back in the break: 50 + 8 =
    // 58.
    EXPECT_FALSE(scold.update(50, 2, brk, false));
    EXPECT_TRUE(scold.update(58, 2, brk, false));
}

TEST(BreakScold, RatesAtOrBelowTheLineAreNotTyping)
{
    // A rate of exactly 1 still counts as not typing. NaN must be treated the same way and not
    // slip through a comparison.
    for (double rate : {1.0, 0.0, std::nan("")}) {
        BreakScold scold;
        bool fired = false;
        // update stands on the left of the || so that it runs at every step; the other way round
        // it would be skipped once fired is true. Twenty seconds is well past the eight that would
        // trigger a scold.
        for (int t = 0; t <= 20; ++t) fired = scold.update(t, rate, brk, false) || fired;
        EXPECT_FALSE(fired) << rate;
    }
}

}  // namespace
}  // namespace quietlume
