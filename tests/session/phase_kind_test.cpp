/*
 * Checks that phase kinds survive the trip through their raw strings and that a session config
 * corrects its focus length but leaves its other values as given.
 */
#include "quietlume/session/phase_signal.h"
#include "quietlume/session/session_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quietlume {
namespace {

TEST(SessionPhaseKind, RawStringsRoundTripAndOthersAreRefused)
{
    // breakTime is stored as "break", so the enumerator's own name is among the refused strings
    // below, next to a change of case and a trailing space.
    const std::pair<SessionPhaseKind, const char *> table[] = {
        {SessionPhaseKind::idle, "idle"},
        {SessionPhaseKind::focus, "focus"},
        {SessionPhaseKind::breakTime, "break"},
        {SessionPhaseKind::finished, "finished"},
    };
    for (const auto &[kind, raw] : table) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(sessionPhaseKindFromRaw(raw), kind) << raw;
    }
    for (const char *bad : {"breakTime", "Focus", "", "idle "})
        EXPECT_FALSE(sessionPhaseKindFromRaw(bad).has_value()) << bad;
}

TEST(SessionConfig, ConstructorClampsOnlyTheFocusLength)
{
    // Focus has a floor of one second. NaN must land there too, though it fails every ordered
    // comparison.
    EXPECT_EQ(SessionConfig(0.2, -3.0, -1).focusSeconds, 1);
    EXPECT_EQ(SessionConfig(std::nan(""), std::nullopt, 0).focusSeconds, 1);
    const SessionConfig c(90, -3.0, -1);
    // Negative break and wind-down lengths pass through unchanged, so whatever uses a config has
    // to cope with them.
    EXPECT_EQ(c.focusSeconds, 90);
    EXPECT_EQ(c.breakSeconds, -3.0);
    EXPECT_EQ(c.windDownSeconds, -1);
    EXPECT_EQ(SessionConfig::pomodoro25(), SessionConfig(1500, 300.0, 30));
    EXPECT_EQ(SessionConfig::single50(), SessionConfig(3000, std::nullopt, 30));
}

}  // namespace
}  // namespace quietlume
