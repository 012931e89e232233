/*
 * Solves a damped spring from 0 to 1 in closed form and offers motion tokens in two ways.
 * motionCurve() gives an easing curve with a delay and a duration, which for a spring is its
 * settle time; motionValue() computes the value at one moment directly. For the springs listed
 * here both rest on springProgress(), so they follow the same motion.
 */
#include "spring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quietlume {

namespace {

constexpr double kSettleTolerance = 0.001;

// The floor of 1 ms keeps a zero response from dividing by zero.
double omega(double response) { return 2 * std::numbers::pi / std::max(response, 1e-3); }

// QEasingCurve only takes a plain function pointer, so each spring of the design
// vocabulary gets its own instantiation with its constants baked in.
template <int ResponseMs, int DampingPermille>
qreal springEase(qreal progress)
{
    constexpr double kResponse = ResponseMs / 1000.0;
    constexpr double kDamping = DampingPermille / 1000.0;
    // At the settle time the spring is only within the tolerance of its target; returning 1 makes
    // the animation end exactly on it.
    if (progress >= 1) return 1;
    return springProgress(kResponse, kDamping, progress * springSettleTime(kResponse, kDamping));
}

struct KnownSpring {
    int responseMs;
    int dampingPermille;
    QEasingCurve::EasingFunction ease;
};

// A spring token whose rounded response and damping are not listed here plays as OutCubic over the
// spring's settle time, so a changed or added token needs its own entry.
constexpr std::array kKnownSprings{
    KnownSpring{460, 820, &springEase<460, 820>},  // settle
    KnownSpring{520, 700, &springEase<520, 700>},  // swoopDown
    KnownSpring{340, 620, &springEase<340, 620>},  // swoopUp, retract
    KnownSpring{300, 900, &springEase<300, 900>},  // contentIn
    KnownSpring{280, 900, &springEase<280, 900>},  // breath
    KnownSpring{420, 780, &springEase<420, 780>},  // bloom
    KnownSpring{300, 920, &springEase<300, 920>},  // wilt
};

int millis(double seconds) { return int(std::lround(seconds * 1000)); }

}  // namespace

double springProgress(double response, double damping, double seconds)
{
    if (seconds <= 0) return 0;
    const double w = omega(response);
    const double zeta = std::max(damping, 0.0);
    if (zeta >= 1)  // critically damped; the design never asks for more
        return 1 - std::exp(-w * seconds) * (1 + w * seconds);
    const double wd = w * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * w * seconds);
    return 1 - decay * (std::cos(wd * seconds) + zeta * w / wd * std::sin(wd * seconds));
}

double springSettleTime(double response, double damping)
{
    const double w = omega(response);
    // Without the lower bound, zero damping would never settle and the last line would divide by
    // zero.
    const double zeta = std::clamp(damping, 0.01, 1.0);
    if (zeta >= 1) {
        // Solve e^{-wt}(1 + wt) = tolerance by a few Newton-free halvings.
        double lo = 0, hi = 50 / w;
        // 50 / w lies far past the answer, so the root stays between lo and hi; hi is the side
        // already within the tolerance.
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (std::exp(-w * mid) * (1 + w * mid) > kSettleTolerance ? lo : hi) = mid;
        }
        return hi;
    }
    // The oscillation stays inside its envelope e^{-zeta w t} / sqrt(1 - zeta^2).
    const double envelope = 1 / std::sqrt(1 - zeta * zeta);
    // Response 0.46 and damping 0.82 give w near 13.66 and an envelope near 1.747, so ln(1747) /
    // 11.2 is about 0.667 s.
    return std::log(envelope / kSettleTolerance) / (zeta * w);
}

MotionCurve motionCurve(const qlm::Motion &motion)
{
    if (motion.kind == qlm::Motion::Kind::EaseOut)
        return {QEasingCurve(QEasingCurve::OutCubic), millis(motion.response), millis(motion.delay)};
    QEasingCurve curve(QEasingCurve::OutCubic);
    for (const auto &known : kKnownSprings) {
        // Comparing whole milliseconds and thousandths avoids testing doubles for equality.
        if (known.responseMs == millis(motion.response) &&
            known.dampingPermille == int(std::lround(motion.damping * 1000))) {
            curve.setCustomType(known.ease);
            break;
        }
    }
    return {curve, millis(springSettleTime(motion.response, motion.damping)), millis(motion.delay)};
}

double motionValue(const qlm::Motion &motion, double from, double to, double seconds)
{
    // Negative during the delay, which both branches turn into progress 0, so the value waits at
    // its start. A spring with damping below 1 can run past the end value before it settles.
    const double t = seconds - motion.delay;
    double progress = 0;
    if (motion.kind == qlm::Motion::Kind::EaseOut) {
        progress = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(t / motion.response, 0.0, 1.0));
    } else {
        progress = springProgress(motion.response, motion.damping, t);
    }
    return from + (to - from) * progress;
}

}  // namespace quietlume
