/*
 * Builds fonts on request from design sizes, and turns a motion token into the duration, delay and
 * easing that QML plays, all three taken from motionCurve().
 */
#include "qlm_groups.h"

#include "spring.h"

#include <QGuiApplication>
#include <cmath>

namespace quietlume {

// Rounds to the nearest whole pixel, so 12.5 becomes 13; the floor of 1 matters because QFont
// rejects pixel sizes of zero or less.
int designPixels(qreal size) { return std::max(1, int(std::lround(size))); }

QFont QlmFonts::clock(qreal size) const { return serif(size, QFont::Normal); }

QFont QlmFonts::serif(qreal size, int weight) const
{
    // fontconfig's "serif" alias is the desktop's serif design.
    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(designPixels(size));
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont QlmFonts::ui(qreal size, int weight) const
{
    // Starting from the application font keeps its family; only size and weight are replaced.
    QFont font = QGuiApplication::font();
    font.setPixelSize(designPixels(size));
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont QlmFonts::eyebrow() const
{
    QFont font = ui(qlm::font::kEyebrowSize, QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, qlm::font::kEyebrowTracking);
    return font;
}

QlmAnimation::QlmAnimation(const qlm::Motion &motion, QObject *parent) : QObject(parent), m_motion(motion) {}

// Worked out on each call; the results stay constant because m_motion is not changed after
// construction.
int QlmAnimation::duration() const { return motionCurve(m_motion).durationMs; }
int QlmAnimation::delay() const { return motionCurve(m_motion).delayMs; }
QEasingCurve QlmAnimation::easing() const { return motionCurve(m_motion).easing; }

}  // namespace quietlume
