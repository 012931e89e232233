/*
 * Exercises the countdown that decides when an idle model may be unloaded. A policy holds a quiet
 * period in seconds and, once armed, the moment the count began. The tests hand it explicit
 * instants offset from one fixed UTC time, so nothing waits on a real clock. Static helpers cover
 * the rest: reading the period from text or the environment, and deciding which states allow an
 * unload.
 */
#include "quietlume/session/idle_unload_policy.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace quietlume {
namespace {

const QDateTime kT0 = QDateTime(QDate(2026, 6, 10), QTime(12, 0), QTimeZone::utc());

TEST(IdleUnloadPolicy, UnarmedPolicyIsNeverDue)
{
    const IdleUnloadPolicy policy(600);
    EXPECT_FALSE(policy.isArmed());
    EXPECT_FALSE(policy.fireDate());
    EXPECT_FALSE(policy.remaining(kT0));
    EXPECT_FALSE(policy.isDue(kT0.addDays(1)));
}

TEST(IdleUnloadPolicy, CountsDownFromTheLastArming)
{
    // The table relies on a default of 600 s: 100 s after arming leaves 500, and at exactly 600
    // the policy is already due. At 900 the remainder stays at 0 instead of going to -300.
    IdleUnloadPolicy policy(IdleUnloadPolicy::defaultQuietPeriod);
    policy.armed(kT0);
    const std::tuple<int, double, bool> table[] = {{100, 500, false}, {600, 0, true}, {900, 0, true}};
    for (auto [after, remaining, due] : table) {
        EXPECT_EQ(policy.remaining(kT0.addSecs(after)), remaining) << after;
        EXPECT_EQ(policy.isDue(kT0.addSecs(after)), due) << after;
    }
    // Arming again replaces the start instead of keeping the first one, so the fire date moves to
    // 300 + 600 = 900 s after kT0.
    policy.armed(kT0.addSecs(300));
    EXPECT_EQ(policy.fireDate(), kT0.addSecs(900));
    policy.disarm();
    EXPECT_FALSE(policy.isDue(kT0.addSecs(2000)));

    IdleUnloadPolicy instant(0);
    instant.armed(kT0);
    EXPECT_TRUE(instant.isDue(kT0));
}

TEST(IdleUnloadPolicy, QuietPeriodFromTheEnvironment)
{
    // Both ends of 0 to 86400 are accepted. Values outside, non-finite numbers and text that is no
    // number fall back to 600.
    const std::pair<std::optional<QString>, double> table[] = {
        {std::nullopt, 600},
        {QStringLiteral("30"), 30},
        {QStringLiteral("0"), 0},
        {QStringLiteral("2.5"), 2.5},
        {QStringLiteral("86400"), 86400},
        {QStringLiteral("nan"), 600},
        {QStringLiteral("inf"), 600},
        {QStringLiteral("-inf"), 600},
        {QStringLiteral("-5"), 600},
        {QStringLiteral("86401"), 600},
        {QStringLiteral("1e300"), 600},
        {QStringLiteral("soon"), 600},
        {QString(), 600},
    };
    for (const auto &[value, seconds] : table)
        EXPECT_EQ(IdleUnloadPolicy::quietPeriodFromEnvironment(value), seconds)
            << value.value_or("(unset)").toStdString();

    // The variable belongs to the whole process, so it is unset at the end to keep later tests
    // from seeing it.
    qputenv("QL_QUIET_SECONDS", "45");
    EXPECT_EQ(IdleUnloadPolicy::quietPeriodFromEnvironment(), 45);
    qputenv("QL_QUIET_SECONDS", "NaN");
    EXPECT_EQ(IdleUnloadPolicy::quietPeriodFromEnvironment(), 600);
    qunsetenv("QL_QUIET_SECONDS");
}

TEST(IdleUnloadPolicy, UnloadNeedsALoadedSilentModelAndNoUnloadUnderWay)
{
    // Each of the three refusals below flips one argument of this permitted case, so every
    // condition is shown to block on its own.
    EXPECT_TRUE(IdleUnloadPolicy::permitsUnload(false, true, false));
    EXPECT_FALSE(IdleUnloadPolicy::permitsUnload(true, true, false));
    EXPECT_FALSE(IdleUnloadPolicy::permitsUnload(false, false, false));
    EXPECT_FALSE(IdleUnloadPolicy::permitsUnload(false, true, true));
    EXPECT_EQ(reason(UnloadTrigger::idle), QStringLiteral("idle"));
    EXPECT_EQ(reason(UnloadTrigger::systemSleep), QStringLiteral("system sleep"));
    EXPECT_EQ(reason(UnloadTrigger::memoryPressure), QStringLiteral("memory pressure"));
}

}  // namespace
}  // namespace quietlume
