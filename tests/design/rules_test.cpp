/*
 * Pins down the numbers and priorities behind the app's motion, light, colours and note placement,
 * mostly by feeding literal values to free functions and comparing the results with tables. The
 * later tests put the same rules behind objects: Theme resolves preference, desktop and
 * environment into dark and reduceMotion, and Qlm turns a Theme's state into colours and scales.
 * Those object tests count signals as well as values, because a notification without a change is
 * treated as a failure. Every test builds its own objects, so the order of the tests does not
 * matter.
 */
#include "appearance_rules.h"
#include "help_note.h"
#include "light_levels.h"
#include "motion_rules.h"
#include "qlm.h"
#include "spin_rules.h"
#include "spin_visibility.h"
#include "theme.h"

#include <gtest/gtest.h>

using namespace quietlume;

namespace {

// The time for a turn is what falls evenly with energy, not the speed: at 0.25 a turn takes 14 - 7
// * 0.25 = 12.25 s, and 360 / 12.25 is 29.39 degrees per second.
TEST(SpinSpeed, FollowsEnergyFromFourteenToSevenSecondsATurn)
{
    // The first and last rows lie outside 0 to 1 and give the same speeds as the ends, so energy
    // is clamped before the speed is worked out.
    const std::pair<double, double> table[] = {{-0.5, 25.714285714285715}, {0, 25.714285714285715},
                                               {0.25, 29.387755102040817}, {0.5, 34.285714285714285},
                                               {1, 51.42857142857143},     {4, 51.42857142857143}};
    for (auto [energy, speed] : table)
        EXPECT_DOUBLE_EQ(degreesPerSecond({energy, true, false, true, true}), speed) << energy;
}

TEST(SpinSpeed, StopsWheneverItMustNotOrCannotBeSeenTurning)
{
    // The fields are energy, spinning, reduce motion, window visible and screens awake. Each row
    // spoils one of them and leaves the rest favourable, so a failure names the condition that was
    // ignored.
    EXPECT_EQ(degreesPerSecond({0.7, false, false, true, true}), 0) << "not spinning";
    EXPECT_EQ(degreesPerSecond({0.7, true, true, true, true}), 0) << "reduce motion";
    EXPECT_EQ(degreesPerSecond({0.7, true, false, false, true}), 0) << "window hidden";
    EXPECT_EQ(degreesPerSecond({0.7, true, false, true, false}), 0) << "screen locked or asleep";
}

// A hundredth of the base rate is 360 / 14 / 100, about 0.257 degrees per second. A difference of
// 0.2 is therefore left alone and one of 0.3 retimes, in either direction.
TEST(SpinSpeed, RetimesOnStartStopAndChangesPastAHundredthOfTheBaseRate)
{
    struct Case {
        double applied, requested;
        bool retime;
    };
    // Going from 0 to 0.1 is below that threshold and still retimes, because starting and stopping
    // count whatever their size. Without this exception a slow start would never be applied.
    for (const Case c : {Case{0, 0.1, true}, Case{30, 0, true}, Case{0, 0, false}, Case{30.0, 30.2, false},
                         Case{30.0, 30.3, true}, Case{30.0, 29.7, true}, Case{30, 30, false}})
        EXPECT_EQ(needsRetime(c.applied, c.requested), c.retime) << c.applied << " -> " << c.requested;
}

TEST(SpinClock, KeepsItsAngleAcrossSpeedChanges)
{
    // retime takes the moment and the new speed, and must bank the angle reached so far before the
    // speed changes; otherwise the disc would jump.
    SpinClock clock;
    clock.retime(0, 36);
    EXPECT_DOUBLE_EQ(clock.angleAt(2), 72);
    clock.retime(2, 0);  // freeze
    // Two seconds at 36 degrees per second give 72, and a speed of 0 holds that value however late
    // the clock is read.
    EXPECT_DOUBLE_EQ(clock.angleAt(100), 72);
    clock.retime(100, 10);
    EXPECT_DOUBLE_EQ(clock.angleAt(100), 72);
    // The banked 72 plus three seconds at 10 degrees per second; the 98 frozen seconds add
    // nothing.
    EXPECT_DOUBLE_EQ(clock.angleAt(103), 102);
}

TEST(MotionGate, RunsOnlyWhenWantedWelcomeAndSeen)
{
    struct Row {
        const char *name;
        MotionSight sight;
        bool runs;
    };
    // The fields are wanted, reduce motion, item visible, window shown, window uncovered and
    // screens awake. The first row is the one combination that runs, and each later row changes a
    // single field from it.
    const Row rows[] = {
        {"wanted and seen", {true, false, true, true, true, true}, true},
        {"not wanted (music stopped)", {false, false, true, true, true, true}, false},
        {"reduce motion", {true, true, true, true, true, true}, false},
        {"item or a parent hidden", {true, false, false, true, true, true}, false},
        {"window hidden or minimised", {true, false, true, false, true, true}, false},
        {"window covered by others", {true, false, true, true, false, true}, false},
        {"screen locked or displays asleep", {true, false, true, true, true, false}, false},
    };
    for (const Row &row : rows) EXPECT_EQ(motionRuns(row.sight), row.runs) << row.name;
}

TEST(MotionGate, ADiscGetsANewAngleWhenWhatTurnsVisiblyHasMovedHalfAPixel)
{
    // The expected steps fit a mark at half the disc's radius moving half a unit. For diameter 15
    // that is 0.5 / 3.75 rad, or 7.64 degrees, which takes 297 ms at 360 / 14 degrees per second.
    // At twice the speed 148.5 ms is cut to 148, so the step is rounded down. The large disc at
    // full speed comes to about 15 ms and yields kFrameMs. A step of 0 means no updates, and it
    // covers a zero diameter too, where the division would have no result.
    struct Row {
        double diameter, degreesPerSecond;
        int stepMs;
    };
    // The bar's 15 pt record at the idle and the fastest rate; the panel's 148 pt
    // record, every display frame at full energy; a still disc never.
    for (const Row row : {Row{15, 360.0 / 14, 297}, Row{15, 360.0 / 7, 148}, Row{148, 360.0 / 14, 30},
                          Row{148, 360.0 / 7, kFrameMs}, Row{15, 0, 0}, Row{0, 30, 0}})
        EXPECT_EQ(spinStepMs(row.diameter, row.degreesPerSecond), row.stepMs)
            << row.diameter << " pt at " << row.degreesPerSecond;
}

TEST(MotionGate, BreathGoesFromBrightToDimAndBackEvery3Point8Seconds)
{
    // The level is periodic, so 4.75 s reads the same as 0.95 s. A time before the start does not
    // run the curve backwards: -1 gives full brightness.
    const std::pair<double, double> table[] = {{0, 1},   {0.95, 0.5}, {1.9, 0}, {2.85, 0.5},
                                               {3.8, 1}, {4.75, 0.5}, {-1, 1}};
    for (auto [seconds, level] : table) EXPECT_NEAR(breathLevel(seconds), level, 1e-9) << seconds;
    // Eased: slow at the ends, fastest halfway.
    EXPECT_LT(1 - breathLevel(0.19), breathLevel(0.95) - breathLevel(1.14));
}

TEST(LightLevels, CeilingIntensityAndGains)
{
    // Without light the result is 0.2 and the energy of 0.9 plays no part.
    EXPECT_DOUBLE_EQ(ceilingIntensity(false, 0.9), 0.2);
    EXPECT_DOUBLE_EQ(ceilingIntensity(true, -1), 0.4);
    EXPECT_DOUBLE_EQ(ceilingIntensity(true, 0), 0.4);
    // When lit, the intensity runs from 0.4 to 0.75 over an energy of 0 to 1, here 0.4 + 0.35 *
    // 0.5. The rows with -1 and 3 show the clamp at both ends.
    EXPECT_DOUBLE_EQ(ceilingIntensity(true, 0.5), 0.575);
    EXPECT_DOUBLE_EQ(ceilingIntensity(true, 3), 0.75);
    // For an input of 0.4 the dark scheme returns it unchanged for wash and beam, while the light
    // scheme weakens the wash to 0.55 of it and strengthens the beam to 1.5 times.
    const CeilingGains light = ceilingGains(0.4, qlm::Scheme::Light);
    const CeilingGains dark = ceilingGains(0.4, qlm::Scheme::Dark);
    EXPECT_DOUBLE_EQ(light.wash, 0.22);
    EXPECT_DOUBLE_EQ(light.beam, 0.6);
    EXPECT_DOUBLE_EQ(dark.wash, 0.4);
    EXPECT_DOUBLE_EQ(dark.beam, 0.4);
}

TEST(LightLevels, GrooveEchoUnlitIgnoresEnergy)
{
    // The arguments are base strength, energy, how far it is lit, and scheme. With the third at 0
    // a full energy of 1 adds nothing, so dark gives back the base and light gives 1.5 times the
    // base.
    EXPECT_DOUBLE_EQ(grooveEchoStrength(0.8, 1, 0, qlm::Scheme::Dark), 0.8);
    EXPECT_DOUBLE_EQ(grooveEchoStrength(0.8, 1, 0, qlm::Scheme::Light), 1.2);
    EXPECT_DOUBLE_EQ(grooveEchoStrength(0.8, 1, 1, qlm::Scheme::Dark), 0.8 * 1.45);
    // A negative energy counts as 0, so even a fully lit groove falls back to its base strength
    // instead of dropping below it.
    EXPECT_DOUBLE_EQ(grooveEchoStrength(0.8, -2, 1, qlm::Scheme::Dark), 0.8);
    // When the first argument is false the energy is a fixed 0.35 and the passed 0.9 is ignored;
    // when it is true the passed value is capped at 1.
    EXPECT_DOUBLE_EQ(grooveEchoEnergy(false, 0.9), 0.35);
    EXPECT_DOUBLE_EQ(grooveEchoEnergy(true, 1.7), 1);
}

TEST(LightLevels, LampStillGlowsFaintlyAtZeroIntensity)
{
    // The tolerance is one step of an 8-bit alpha channel, so rounding in the stored colour cannot
    // fail the check.
    EXPECT_NEAR(lampStops(0, qlm::Scheme::Dark)[0].colour.alphaF(), 0.06, 1.0 / 255);
    EXPECT_NEAR(lampStops(0, qlm::Scheme::Light)[0].colour.alphaF(), 0.033, 1.0 / 255);
}

TEST(LightLevels, NicheScalesWithDepth)
{
    // At depth 0 nothing may be drawn, so the comparison is with exactly zero.
    const NicheLevels none = nicheLevels(0);
    EXPECT_EQ(none.fill + none.strokeTop + none.strokeBottom, 0);
    const NicheLevels deep = nicheLevels(2);
    EXPECT_DOUBLE_EQ(deep.fill, 0.32);
    EXPECT_DOUBLE_EQ(deep.strokeTop, 0.76);
    EXPECT_DOUBLE_EQ(deep.strokeBottom, 0.44);
}

TEST(Appearance, PreferenceThenDesktopThenLight)
{
    using P = AppearancePreference;
    // With no preference and no answer from the desktop the result is light. An explicit
    // preference is final, even when the desktop says the opposite.
    EXPECT_FALSE(resolveDark(P::System, std::nullopt));
    EXPECT_TRUE(resolveDark(P::System, true));
    EXPECT_FALSE(resolveDark(P::Light, true));
    EXPECT_TRUE(resolveDark(P::Dark, false));
    // The portal's values are 1 for dark, 2 for light and 0 for no preference. The last one must
    // become nullopt and not false, or it would look like a wish for light; an invalid QVariant is
    // treated the same way.
    EXPECT_EQ(darkFromPortalColourScheme(1u), true);
    EXPECT_EQ(darkFromPortalColourScheme(2u), false);
    EXPECT_EQ(darkFromPortalColourScheme(0u), std::nullopt);
    EXPECT_EQ(darkFromPortalColourScheme(QVariant()), std::nullopt);
}

TEST(Appearance, ReduceMotionFromEnvironmentThenDesktop)
{
    // Surrounding spaces and letter case are ignored. A word that is not recognised gives no
    // opinion, which leaves the decision to the desktop instead of forcing motion on.
    EXPECT_EQ(parseReduceMotionOverride("1"), true);
    EXPECT_EQ(parseReduceMotionOverride(" On "), true);
    EXPECT_EQ(parseReduceMotionOverride("off"), false);
    EXPECT_EQ(parseReduceMotionOverride(""), std::nullopt);
    EXPECT_EQ(parseReduceMotionOverride("maybe"), std::nullopt);
    // GNOME and KDE report whether animations run, so their answers are turned round: animations
    // off, or a factor of 0, means reduced motion.
    EXPECT_EQ(reducedFromGnomeAnimations(false), true);
    // GNOME's answer has to be a bool. An unsigned 1 is refused as no opinion rather than
    // converted.
    EXPECT_EQ(reducedFromGnomeAnimations(QVariant(1u)), std::nullopt);
    EXPECT_EQ(reducedFromKdeAnimationFactor(0.0), true);
    EXPECT_EQ(reducedFromKdeAnimationFactor(1.0), false);
    EXPECT_EQ(reducedFromPortalMotion(1u), true);
}

// The desktop may answer through several settings at once, in any order: the first
// that has an opinion wins, whatever the order of the answers.
struct ReduceMotionCase {
    const char *name;
    // Listed from highest to lowest rank: environment, portal, GNOME, KDE.
    ReduceMotionSources sources;
    bool reduced;
};

class ReduceMotionPriority : public testing::TestWithParam<ReduceMotionCase> {};

TEST_P(ReduceMotionPriority, FirstSourceWithAnOpinionWins)
{
    EXPECT_EQ(resolveReduceMotion(GetParam().sources), GetParam().reduced);
}

// No opinion differs from false: false ends the search with full motion, while this passes the
// question to the next source.
constexpr std::optional<bool> kNone = std::nullopt;

// GoogleTest accepts only letters, digits and underscores in the names made by the last argument,
// so the row names are written without spaces.
INSTANTIATE_TEST_SUITE_P(Table, ReduceMotionPriority,
                         testing::Values(ReduceMotionCase{"noOpinionAnywhere", {kNone, kNone, kNone, kNone}, false},
                                         ReduceMotionCase{"environmentOverRest", {false, true, true, true}, false},
                                         ReduceMotionCase{"environmentAlone", {true, kNone, kNone, kNone}, true},
                                         ReduceMotionCase{"portalOverGnomeAndKde", {kNone, false, true, true}, false},
                                         ReduceMotionCase{"portalAlone", {kNone, true, kNone, kNone}, true},
                                         ReduceMotionCase{"gnomeOverKde", {kNone, kNone, false, true}, false},
                                         ReduceMotionCase{"gnomeAlone", {kNone, kNone, true, kNone}, true},
                                         ReduceMotionCase{"kdeLast", {kNone, kNone, kNone, true}, true}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Theme, DesktopSourcesKeepTheirPriorityWhateverOrderTheyAnswerIn)
{
    Theme theme(nullptr);
    theme.setEnvironmentOverride(std::nullopt);
    theme.setDesktopReducedMotion(MotionSource::Portal, false);
    theme.setDesktopReducedMotion(MotionSource::Kde, true);  // answers last, ranks last
    EXPECT_FALSE(theme.reduceMotion());
    // Taking back the portal's opinion uncovers the answer KDE gave earlier. Theme therefore has
    // to keep every source's last answer, including those that were outranked when they arrived.
    theme.setDesktopReducedMotion(MotionSource::Portal, std::nullopt);
    EXPECT_TRUE(theme.reduceMotion());
}

TEST(Theme, NotifiesOnlyOnChange)
{
    Theme theme(nullptr);
    // Leaves the environment without an opinion; otherwise the answers set below would be
    // outranked.
    theme.setEnvironmentOverride(std::nullopt);
    int dark = 0, reduce = 0;
    QObject::connect(&theme, &Theme::darkChanged, [&] { ++dark; });
    QObject::connect(&theme, &Theme::reduceMotionChanged, [&] { ++reduce; });
    theme.setDesktopDark(true);
    EXPECT_TRUE(theme.dark());
    theme.setDesktopDark(true);
    // The desktop already made the theme dark, so an explicit dark preference changes the setting
    // but not the result, and the count stays at 1.
    theme.setAppearanceMode(Theme::AppearanceMode::Dark);  // same resolved value
    EXPECT_EQ(dark, 1);
    theme.setAppearanceMode(Theme::AppearanceMode::Light);
    EXPECT_FALSE(theme.dark());
    EXPECT_EQ(dark, 2);
    theme.setDesktopReducedMotion(MotionSource::Gnome, true);
    // Reduced motion is already on through GNOME, so the override confirms it silently. Only the
    // switch to false brings the second signal.
    theme.setEnvironmentOverride(true);
    EXPECT_EQ(reduce, 1);
    theme.setEnvironmentOverride(false);
    EXPECT_FALSE(theme.reduceMotion());
    EXPECT_EQ(reduce, 2);
}

TEST(Qlm, ColoursFollowTheAppearanceWithoutTheViewChoosing)
{
    Theme theme(nullptr);
    Qlm qlm(&theme);
    int changes = 0;
    QObject::connect(&qlm, &Qlm::paletteChanged, [&] { ++changes; });
    // rgb() carries the alpha in its top byte, so the mask leaves the bare colour to compare.
    EXPECT_EQ(qlm.ink().rgb() & 0xFFFFFF, 0x372B23u);
    theme.setAppearanceMode(Theme::AppearanceMode::Dark);
    EXPECT_EQ(qlm.ink().rgb() & 0xFFFFFF, 0xF2E7D7u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(qlm.notchBlack(), QColor(Qt::black));
}

TEST(Qlm, PressAndRestReactionsRespectReduceMotion)
{
    Theme theme(nullptr);
    Qlm qlm(&theme);
    theme.setEnvironmentOverride(false);
    EXPECT_DOUBLE_EQ(qlm.pressScale(true), 0.97);
    EXPECT_DOUBLE_EQ(qlm.pressScale(false), 1);
    theme.setEnvironmentOverride(true);
    EXPECT_DOUBLE_EQ(qlm.pressScale(true), 1) << "held down under reduce motion it stays put";
    // The property form has to agree with pressScale(true).
    EXPECT_DOUBLE_EQ(qlm.pressedScale(), 1);
    EXPECT_DOUBLE_EQ(qlm.restOpacity(false), 1) << "inactive rest dimming leaves the content unchanged";
    EXPECT_LT(qlm.restOpacity(true), 1);
}

// Bindings read the pressed scale as a property, so a change of the reduce-motion
// setting reaches a control that is held down.
TEST(Qlm, PressedScaleNotifiesWhenReduceMotionChanges)
{
    // The override is settled before Qlm is built, so the starting scale is known and the count
    // below begins at zero.
    Theme theme(nullptr);
    theme.setEnvironmentOverride(false);
    Qlm qlm(&theme);
    int changes = 0;
    QObject::connect(&qlm, &Qlm::pressedScaleChanged, [&] { ++changes; });
    EXPECT_DOUBLE_EQ(qlm.pressedScale(), 0.97);
    theme.setEnvironmentOverride(true);
    EXPECT_DOUBLE_EQ(qlm.pressedScale(), 1);
    // Switching the appearance alters the palette but not the scale, so it must not add a second
    // notification.
    theme.setAppearanceMode(Theme::AppearanceMode::Dark);
    EXPECT_EQ(changes, 1);
}

TEST(SpinVisibility, AwakeOnlyWhenNeitherAsleepNorLocked)
{
    SpinVisibility v;
    int changes = 0;
    QObject::connect(&v, &SpinVisibility::screensAwakeChanged, [&] { ++changes; });
    v.setAsleep(true);
    v.setLocked(true);
    EXPECT_FALSE(v.screensAwake());
    v.setAsleep(false);
    EXPECT_FALSE(v.screensAwake()) << "waking the displays alone keeps a locked screen still";
    v.setLocked(false);
    EXPECT_TRUE(v.screensAwake());
    // One signal for falling asleep and one for unlocking. Locking while asleep and waking while
    // locked leave the combined answer as it was.
    EXPECT_EQ(changes, 2);
}

// A 100 x 20 note under controls in a 560 x 300 surface: the endless chip near
// the right edge, a control at the left, one near the bottom.
TEST(HelpNote, HangsUnderItsControlInsideTheVisibleArea)
{
    // The note goes 4 below the control and keeps 4 clear of the area's sides. Near the right edge
    // x is 560 - 100 - 4 = 456. With no room below it goes above, at 270 - 20 - 4 = 246. If
    // neither side has room it stays below, at 34, even though it overhangs. A note wider than the
    // area keeps its left margin, so its beginning stays readable.
    const QRectF surface(0, 0, 560, 300);
    const QSizeF note(100, 20);
    struct Row {
        const char *name;
        QRectF control;
        QRectF bounds;
        QPointF expected;
    };
    const Row rows[] = {
        {"roomEverywhere", {100, 40, 50, 20}, surface, {100, 64}},
        {"nearTheRightEdge", {500, 40, 50, 20}, surface, {456, 64}},
        {"atTheLeftEdge", {0, 40, 50, 20}, surface, {4, 64}},
        {"noRoomBelow", {100, 270, 50, 20}, surface, {100, 246}},
        {"noRoomAboveEither", {100, 10, 50, 20}, {0, 0, 560, 40}, {100, 34}},
        {"boundsAwayFromTheOrigin", {660, 40, 50, 20}, {200, 0, 560, 300}, {656, 64}},
        {"widerThanTheArea", {10, 40, 50, 20}, {0, 0, 80, 300}, {4, 64}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(helpNotePosition(row.control, note, row.bounds), row.expected);
    }
}

}  // namespace
