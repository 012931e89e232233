/*
 * Checks the design tokens against literal values and the spring mathematics against its closed
 * form. Colours are resolved for both schemes, and motions are sampled over time through
 * springProgress, motionValue and motionCurve. The last of these has to describe the same movement
 * as an easing curve with a duration, so the spring tests compare the forms with one another as
 * well as with theory.
 */
#include "qlm_tokens.h"
#include "spring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quietlume;

namespace {

struct ColourCase {
    const char *name;
    qlm::DynamicColour token;
    // The expected colours are written without alpha, which the test checks separately.
    QRgb light;
    QRgb dark;
};

// GoogleTest finds this by argument type and prints the name in failures; without it the row would
// appear as raw bytes.
void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class ColourTokens : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourTokens, ResolveToTheirLightAndDarkValuesOpaque)
{
    const ColourCase &c = GetParam();
    const QColor light = qlm::resolve(c.token, qlm::Scheme::Light);
    const QColor dark = qlm::resolve(c.token, qlm::Scheme::Dark);
    // rgb() fills the top byte with alpha, so it is masked off before the comparison.
    EXPECT_EQ(light.rgb() & 0xFFFFFF, c.light);
    EXPECT_EQ(dark.rgb() & 0xFFFFFF, c.dark);
    EXPECT_EQ(light.alpha(), 255);
    EXPECT_EQ(dark.alpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(Table, ColourTokens,
                         testing::Values(ColourCase{"ground", qlm::ground, 0xE9DFCE, 0x1E1916},
                                         ColourCase{"plaster", qlm::plaster, 0xF3ECDF, 0x2A2320},
                                         ColourCase{"plasterLit", qlm::plasterLit, 0xFCF8F0, 0x372E28},
                                         ColourCase{"ember", qlm::ember, 0xB34A1B, 0xC8582A},
                                         ColourCase{"emberLit", qlm::emberLit, 0xD9762F, 0xEC9450},
                                         ColourCase{"brass", qlm::brass, 0x9C7737, 0xA57E4C},
                                         ColourCase{"olive", qlm::olive, 0x6B7355, 0x6E7458},
                                         ColourCase{"teak", qlm::teak, 0x8A5A33, 0x6E4A2E},
                                         ColourCase{"ink", qlm::ink, 0x372B23, 0xF2E7D7},
                                         ColourCase{"inkSoft", qlm::inkSoft, 0x786553, 0xA08D7B},
                                         ColourCase{"inkFaint", qlm::inkFaint, 0xA1907B, 0x6B5C50},
                                         ColourCase{"notchBlack", qlm::notchBlack, 0x000000, 0x000000}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Tokens, SpacingAndRadii)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array{qlm::space::hair, qlm::space::tight, qlm::space::snug, qlm::space::base, qlm::space::wide,
                          qlm::space::vast}),
              (std::array{4.0, 7.0, 11.0, 17.0, 28.0, 45.0}));
    EXPECT_EQ((std::array{qlm::radius::chip, qlm::radius::niche, qlm::radius::panel}), (std::array{13.0, 21.0, 34.0}));
}

TEST(Tokens, DelayedMotionsAreTheirSpringsStartedLate)
{
    // retract copies swoopUp's response and damping, so both are compared exactly. The loop below
    // then shows that the 0.05 s delay is a pure shift in time.
    EXPECT_EQ(qlm::motion::retract.response, qlm::motion::swoopUp.response);
    EXPECT_EQ(qlm::motion::retract.damping, qlm::motion::swoopUp.damping);
    EXPECT_DOUBLE_EQ(qlm::motion::retract.delay, 0.05);
    EXPECT_DOUBLE_EQ(qlm::motion::contentIn.response, 0.30);
    EXPECT_DOUBLE_EQ(qlm::motion::contentIn.damping, 0.90);
    EXPECT_DOUBLE_EQ(qlm::motion::contentIn.delay, 0.07);
    for (double t : {0.0, 0.03, 0.1, 0.2, 0.4})
        EXPECT_DOUBLE_EQ(motionValue(qlm::motion::retract, 0, 1, t + 0.05), motionValue(qlm::motion::swoopUp, 0, 1, t));
    // At 0.04 s the delay has not run out, so the value is still exactly the starting one.
    EXPECT_EQ(motionValue(qlm::motion::retract, 10, 20, 0.04), 10);
}

TEST(Spring, UnderdampedOvershootsByTheDampedOscillatorsPeak)
{
    for (const qlm::Motion &m : {qlm::motion::settle, qlm::motion::swoopDown, qlm::motion::swoopUp}) {
        const double zeta = m.damping;
        // The first peak of a damped oscillator released from rest. A damping of 0.5, for example,
        // would overshoot to 1 + exp(-1.814), about 1.163. The formula needs a damping below 1,
        // since the root becomes 0 there.
        const double expectedPeak = 1 + std::exp(-std::numbers::pi * zeta / std::sqrt(1 - zeta * zeta));
        double peak = 0;
        // Covers two seconds in steps of half a millisecond, fine enough for the sampled peak to
        // come within the 1e-4 allowed.
        for (int i = 0; i < 4000; ++i) peak = std::max(peak, springProgress(m.response, zeta, i * 0.0005));
        EXPECT_NEAR(peak, expectedPeak, 1e-4) << m.response;
    }
}

TEST(Spring, SettlesWithinItsDurationAndEasingFollowsTheSameCurve)
{
    for (const qlm::Motion &m : {qlm::motion::settle, qlm::motion::swoopDown, qlm::motion::swoopUp,
                                 qlm::motion::contentIn, qlm::motion::breath, qlm::motion::bloom, qlm::motion::wilt}) {
        const double settle = springSettleTime(m.response, m.damping);
        // Looks two seconds past the settling time, because a spring that merely crosses 1 at that
        // moment could swing out again.
        for (double t = settle; t < settle + 2; t += 0.01)
            ASSERT_NEAR(springProgress(m.response, m.damping, t), 1, 1e-3);
        const MotionCurve curve = motionCurve(m);
        EXPECT_EQ(curve.easing.type(), QEasingCurve::Custom) << m.response << "/" << m.damping;
        EXPECT_EQ(curve.durationMs, int(std::lround(settle * 1000)));
        // Easing progress is a fraction of the settling time, so 0.25 has to match the spring at
        // 0.25 * settle seconds.
        EXPECT_NEAR(curve.easing.valueForProgress(0.25), springProgress(m.response, m.damping, 0.25 * settle), 1e-9);
        // Exactly 1, although the spring itself is merely within 1e-3 there; otherwise an
        // animation would end slightly off its target.
        EXPECT_EQ(curve.easing.valueForProgress(1), 1);
    }
}

TEST(Spring, CriticalDampingNeverOvershoots)
{
    // No tolerance is given: a critically damped spring approaches 1 from below, and even rounding
    // may not lift it past.
    for (double t = 0; t < 3; t += 0.01) ASSERT_LE(springProgress(0.4, 1.0, t), 1.0);
}

TEST(Spring, EaseOutRunsItsDuration)
{
    const MotionCurve curve = motionCurve(qlm::motion::contentOut);
    EXPECT_EQ(curve.durationMs, 120);
    EXPECT_EQ(curve.delayMs, 0);
    // At 0.12 s, the end of the 120 ms, the value has to be exactly the target and not merely
    // close to it.
    EXPECT_EQ(motionValue(qlm::motion::contentOut, 1, 0, 0.12), 0);
}

}  // namespace
