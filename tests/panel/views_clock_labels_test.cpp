/*
 * Pins down the text the panel shows: clock strings, the two halves of the collapsed bar, the
 * session head, hints, and the resting line of the prompt. The functions under test take plain
 * inputs and return a string or a small comparable value, so no window or event loop is involved.
 * Larger tests run a table of named cases in a loop, while the clock formats use a parameterised
 * suite. Many rows exist to fix precedence, setting several inputs at once to show which one
 * decides the wording.
 */
#include "panel_clock.h"
#include "panel_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quietlume {
namespace {

struct ClockCase {
    const char *name;
    double seconds;
    const char *clock;
    const char *elapsed;
    // GoogleTest finds this friend by argument-dependent lookup and uses it to print the
    // parameter, so a failure shows the case name instead of the struct's raw contents.
    friend void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }
};

class Clocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clocks, BothFormats)
{
    // One input feeds both formats, which agree below an hour and part from 3600 seconds on: 6000
    // s is 100 minutes, so the first gives "100:00" and the second "1:40:00". Halves round up,
    // negative and NaN inputs read as zero, and infinity is capped at 6,000,000 minutes, which is
    // the same 100,000 hours in the other format.
    const ClockCase &c = GetParam();
    EXPECT_EQ(clockText(c.seconds), QString::fromUtf8(c.clock));
    EXPECT_EQ(elapsedClockText(c.seconds), QString::fromUtf8(c.elapsed));
}

// The lambda's result becomes part of the test name, so each case name must be unique and use only
// letters, digits or underscores; a space or hyphen would be rejected.
INSTANTIATE_TEST_SUITE_P(
    Seconds, Clocks,
    ::testing::Values(
        ClockCase{"zero", 0, "00:00", "00:00"}, ClockCase{"halfRoundsUp", 59.5, "01:00", "01:00"},
        ClockCase{"belowHalfRoundsDown", 59.4, "00:59", "00:59"}, ClockCase{"negative", -3, "00:00", "00:00"},
        ClockCase{"notANumber", std::nan(""), "00:00", "00:00"},
        ClockCase{"lastSecondOfAnHour", 3599, "59:59", "59:59"}, ClockCase{"anHour", 3600, "60:00", "1:00:00"},
        ClockCase{"minutesDoNotWrap", 6000, "100:00", "1:40:00"}, ClockCase{"tenHours", 36'000, "600:00", "10:00:00"},
        ClockCase{"infinity", std::numeric_limits<double>::infinity(), "6000000:00", "100000:00:00"}),
    [](const auto &p) { return std::string(p.param.name); });

PhaseSignal phase(SessionPhaseKind kind, double remaining, double elapsed)
{
    PhaseSignal p;
    p.kind = kind;
    p.remainingInPhase = remaining;
    p.elapsedTotal = elapsed;
    return p;
}

TEST(SessionClocks, BarAndHeadReadTheChosenShape)
{
    struct Case {
        const char *name;
        ClockInputs in;
        const char *bar;
        PanelClock head;
    };
    // The idle rows format the last input, 1500 s, as "25:00". A running countdown rounds the
    // remaining 754.2 s to 754, which is 12 × 60 + 34, hence "12:34", and ignores the elapsed 20.
    // The endless row does the reverse: it ignores the remaining 9 and shows 3600 elapsed seconds
    // in the hours format. An active session with no phase yet shows zero, not the planned length.
    const Case cases[] = {
        {"idleShape", {false, false, std::nullopt, 1500}, "25:00", {"25:00", 46, true, true}},
        {"idleEndless", {false, true, std::nullopt, 1500}, "∞", {"endless", 34, true, false}},
        {"focusCountsDown",
         {true, false, phase(SessionPhaseKind::focus, 754.2, 20), 1500},
         "12:34",
         {"12:34", 46, false, true}},
        {"endlessCountsUp",
         {true, true, phase(SessionPhaseKind::focus, 9, 3600), 1500},
         "1:00:00",
         {"1:00:00", 46, false, true}},
        {"activeWithoutPhaseYet", {true, false, std::nullopt, 1500}, "00:00", {"00:00", 46, false, true}},
        {"endlessWithoutPhaseYet", {true, true, std::nullopt, 1500}, "00:00", {"00:00", 46, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(barClock(c.in), QString::fromUtf8(c.bar));
        EXPECT_EQ(panelClock(c.in), c.head);
    }
}

TEST(BarRightWing, RestWinsOverTheSoundsName)
{
    using S = BarRight::Style;
    struct Case {
        const char *name;
        std::optional<RestLock> lock;
        bool running;
        const char *identity;
        BarRight expected;
    };
    // A rest lock beats both the running flag and the name, as the deadline row shows with all
    // three set. Without a lock, running picks the style and the name is used only while running;
    // an empty name falls back to "Quietlume" but keeps the Playing style.
    const Case cases[] = {
        {"playing", std::nullopt, true, "warm rhodes", {"warm rhodes", S::Playing}},
        {"stopped", std::nullopt, false, "warm rhodes", {"Quietlume", S::Idle}},
        {"playingWithoutName", std::nullopt, true, "", {"Quietlume", S::Playing}},
        {"deadlineWhilePlaying", RestLock::deadline, true, "warm rhodes", {"rest", S::Rest}},
        {"break", RestLock::brk, false, "", {"break", S::Rest}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(barRight(c.lock, c.running, QString::fromUtf8(c.identity)), c.expected);
    }
}

TEST(SessionHead, PhaseLabel)
{
    struct Case {
        const char *name;
        PhaseInputs in;
        const char *expected;
    };
    const auto focus = phase(SessionPhaseKind::focus, 60, 60);
    // The first row carries a focus phase but no session, so the plain shape label must win. In
    // the last rows the count picks the ordinal: 22 takes "nd" from its last digit, 11 is an
    // exception and takes "th", and a count of 0 is shown as the 1st.
    const Case cases[] = {
        {"noSession", {false, focus, false, "25·5", 2}, "25·5"},
        {"noPhaseYet", {true, std::nullopt, false, "25·5", 1}, "25·5"},
        {"idlePhase", {true, phase(SessionPhaseKind::idle, 0, 0), false, "25·5", 1}, "25·5"},
        {"break", {true, phase(SessionPhaseKind::breakTime, 60, 60), false, "25·5", 1}, "break · walk it off"},
        {"finished", {true, phase(SessionPhaseKind::finished, 0, 60), false, "25·5", 1}, "session complete"},
        {"endlessFocus", {true, focus, true, "endless", 4}, "solo · endless"},
        {"firstSession", {true, focus, false, "25·5", 1}, "focus · 1st today"},
        {"thirdSession", {true, focus, false, "25·5", 3}, "focus · 3rd today"},
        {"eleventhSession", {true, focus, false, "25·5", 11}, "focus · 11th today"},
        {"twentySecond", {true, focus, false, "25·5", 22}, "focus · 22nd today"},
        {"countNotYetRaised", {true, focus, false, "25·5", 0}, "focus · 1st today"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phaseLabel(c.in), QString::fromUtf8(c.expected));
    }
}

TEST(PanelWords, LinesChosenFromState)
{
    // The first argument outranks the second: with both true the hint still offers to pause, and
    // the second changes the wording only when the first is false.
    EXPECT_EQ(recordHint(true, true), "click the record to pause");
    EXPECT_EQ(recordHint(false, false), "click the record to begin");
    EXPECT_EQ(recordHint(false, true), "nothing starts until you're back");
    EXPECT_EQ(deadlineLine("22:30"), "down tools by 22:30");
    // With nothing to say, the line is a single space rather than an empty string, and its flag is
    // false. The recall hint below keeps the same rule for an empty list.
    EXPECT_EQ(statusLine("idle"), (StatusLine{" ", false}));
    EXPECT_EQ(statusLine("loading model"), (StatusLine{"loading model", true}));
    const QString unsaved =
        QStringLiteral("couldn't save today's list: no space left on the disk (~/.local/share/Quietlume)");
    // A save problem passed as the second argument replaces the status even while a model is
    // loading, and it also sets the flag when the status alone would be idle.
    EXPECT_EQ(statusLine("loading model", unsaved), (StatusLine{unsaved, true})) << "the user's list comes first";
    EXPECT_EQ(statusLine("idle", unsaved), (StatusLine{unsaved, true}));
    EXPECT_EQ(recallHint({}), " ");
    EXPECT_EQ(recallHint({"tape hiss", "rain"}), "↑ tape hiss");
    EXPECT_EQ(taskRestLine(0, 0), "add a task");
    EXPECT_EQ(taskRestLine(2, 5), "2 of 5 done");
    EXPECT_EQ(columnCaption("todo", 0), "todo");
    EXPECT_EQ(columnCaption("todo", 3), QString::fromUtf8("todo · 3"));
}

TEST(PanelWords, IdentityForThePromptZone)
{
    struct Case {
        const char *name;
        const char *identity;
        const char *shown;
        bool named;
    };
    // Only spaces and tabs are trimmed, so newlines survive and still count as a name. The product
    // name is compared after trimming, which is why its padded form also falls back to the
    // placeholder and yields no identity words.
    const Case cases[] = {
        {"name", "warm rhodes", "warm rhodes", true},
        {"paddedWithSpacesAndTabs", " \twarm rhodes\t ", "warm rhodes", true},
        {"productName", "Quietlume", "say a sound", false},
        {"productNamePadded", "  Quietlume ", "say a sound", false},
        {"blank", " \t ", "say a sound", false},
        {"newlinesKept", "\nrain\n", "\nrain\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(promptRestText(QString::fromUtf8(c.identity)), QString::fromUtf8(c.shown));
        EXPECT_EQ(identityWords(QString::fromUtf8(c.identity)).has_value(), c.named);
    }
}

}  // namespace
}  // namespace quietlume
