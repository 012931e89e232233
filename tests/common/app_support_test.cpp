/*
 * Checks how the data folder follows from XDG_DATA_HOME and HOME, one row of a table per test.
 * Each run sets or unsets both variables, asks for the folder with and without the temporary
 * fallback, and puts HOME back at the end.
 */
#include "quietlume/app_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct EnvCase {
    const char *name;
    const char *xdgDataHome;  // nullptr: unset
    const char *home;         // nullptr: unset
    const char *expected;     // "" means unresolved
};

class AppSupportDirectory : public ::testing::TestWithParam<EnvCase> {};

// An unset variable and an empty one are different inputs, so nullptr removes the variable instead
// of setting it to "".
void setOrUnset(const char *key, const char *value)
{
    if (value)
        setenv(key, value, 1);
    else
        unsetenv(key);
}

TEST_P(AppSupportDirectory, FollowsTheXdgRules)
{
    const EnvCase &c = GetParam();
    // Copied into a string at once, because the pointer from getenv() may not survive the setenv()
    // calls below.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setOrUnset("XDG_DATA_HOME", c.xdgDataHome);
    setOrUnset("HOME", c.home);
    EXPECT_EQ(quietlume::appSupportDirectory().toStdString(), std::string(c.expected));
    const QString withFallback = quietlume::appSupportDirectoryOrTemp();
    EXPECT_FALSE(withFallback.isEmpty());
    // Only the row with neither variable has to land in the temporary folder; the others just need
    // some folder.
    if (*c.expected == '\0') {
        EXPECT_EQ(withFallback, quietlume::tempFallbackDirectory());
    }
    setenv("HOME", savedHome.c_str(), 1);
}

// A relative XDG_DATA_HOME counts as not set: "rel/dir" with HOME "/home/u" gives
// "/home/u/.local/share/Quietlume".
INSTANTIATE_TEST_SUITE_P(Cases, AppSupportDirectory,
                         ::testing::Values(EnvCase{"xdg", "/data/x", "/home/u", "/data/x/Quietlume"},
                                           EnvCase{"homeOnly", nullptr, "/home/u", "/home/u/.local/share/Quietlume"},
                                           EnvCase{"relativeXdgIgnored", "rel/dir", "/home/u",
                                                   "/home/u/.local/share/Quietlume"},
                                           EnvCase{"nothing", nullptr, nullptr, ""}),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
