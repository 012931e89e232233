/*
 * Pins the exact wording and rounding of the console's texts. ConsoleText turns plain values into
 * strings without a window or a model, so each test builds a table of finished strings and
 * compares them with the expected ones. A changed separator, unit or number of decimals fails
 * under the name of its row.
 */
#include "console_text.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by the namespace of its argument; QString is global, so the function must
// be too. With it a failure shows readable text.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace quietlume {
namespace {

TEST(ConsoleText, HudRowsReadDashesUntilTheirSourceExists)
{
    EXPECT_EQ(ConsoleText::activityRow(std::nullopt), QString::fromUtf8("—"));
    EXPECT_EQ(ConsoleText::phaseRow(std::nullopt), QString::fromUtf8("—"));
    // The age alone shows nothing: with no command the row is a dash even though 3.0 seconds are
    // passed.
    EXPECT_EQ(ConsoleText::lastCommandRow(std::nullopt, 3.0), QString::fromUtf8("—"));
}

TEST(ConsoleText, HudRowsFormatTheirValues)
{
    struct Case {
        const char *name;
        QString row;
        const char *expected;
    };
    // Shared by the two rows that differ only in the age: weights, prompts, crossfade seconds and
    // reason.
    const ConditioningCommand lift{{0.1f, 0.6f, 0.3f}, {"a", "b", "c"}, 2.0, "lift"};
    // Decimals are rounded, so 2.345 reads 2.35 and 12.34 reads 12.3, but the time left is cut:
    // 59.9 seconds show as 59s. The tie 0.125 comes out as 0.12. Without an age the last command
    // row still ends in its separator and a space.
    const std::vector<Case> cases{
        {"activity", ConsoleText::activityRow(ActivitySignal{2.345, 0.5, 12.34, 0}),
         "2.35 ev/s · burst 0.50 · idle 12.3s"},
        {"phase", ConsoleText::phaseRow(PhaseSignal{SessionPhaseKind::breakTime, 59.9, 0, 2, 0, false}),
         "break · 59s left · cycle 2"},
        {"phase winding down", ConsoleText::phaseRow(PhaseSignal{SessionPhaseKind::focus, 20, 0, 1, 0.5, true}),
         "focus · 20s left · cycle 1 · WINDING DOWN"},
        {"EMAs", ConsoleText::emasRow(ControlState{0.5, 0.25, 0.125}), "energy 0.50 · warmth 0.25 · tension 0.12"},
        {"last cmd with age", ConsoleText::lastCommandRow(lift, 4.2), "[0.10/0.60/0.30] ×2.0s · lift · 4s ago"},
        {"last cmd without age", ConsoleText::lastCommandRow(lift, std::nullopt), "[0.10/0.60/0.30] ×2.0s · lift · "},
        {"dropped", ConsoleText::droppedRow(12), "12 frames"},
        {"take", ConsoleText::takeRow(3, 5), "take 3 · seed rot 5"},
        {"sensing", ConsoleText::sensingRow(), "tier 0 · idle polling"},
    };
    // The expected texts hold characters outside ASCII, such as the middle dot and the
    // multiplication sign, so they are decoded as UTF-8.
    for (const Case &c : cases) EXPECT_EQ(c.row, QString::fromUtf8(c.expected)) << c.name;
}

TEST(ConsoleText, LabelsFollowState)
{
    struct Case {
        const char *name;
        QString text;
        const char *expected;
    };
    // The flag outranks the number: vinylValue() gets 210 both times but shows it only when on.
    // The 0 passed with 57.8 is the number of decimals, which gives 58.
    const std::vector<Case> cases{
        {"start", ConsoleText::transportLabel(false), "Start"},
        {"stop", ConsoleText::transportLabel(true), "Stop"},
        {"reactive", ConsoleText::modeLine(false), "live energy meter — type fast or start a session"},
        {"manual", ConsoleText::modeLine(true), "you drive the energy"},
        {"seed", ConsoleText::seedLabel(3), "seed rotation: 3  (reroll the take)"},
        {"vinyl on", ConsoleText::vinylValue(true, 210), "210s"},
        {"vinyl off", ConsoleText::vinylValue(false, 210), "off"},
        {"apply", ConsoleText::applyLabel(false), "Apply"},
        {"applying", ConsoleText::applyLabel(true), "encoding…"},
        {"top-k shown rounded", ConsoleText::parameterValue(57.8, 0), "58"},
        {"tooltip", ConsoleText::instrumentalTooltip(),
         "Suffixes every prompt with \", Instrumental\" — A/B only; ships always-on"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.name;
}

}  // namespace
}  // namespace quietlume
