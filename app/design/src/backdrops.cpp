/*
 * Paints the backdrops from shared helpers: each paint turns the clock into a picture time, builds
 * rings or blooms from size and energy, and strokes or fills them. The ceiling light layers
 * several such pictures in one item. The corner echo also keeps an animated lit amount, which its
 * setter drives and its paint reads.
 */
#include "backdrops.h"

#include "paint_helpers.h"
#include "spring.h"

namespace quietlume {

namespace {
constexpr double kEchoScale = 1.6;
constexpr double kEchoSeed = 1.7;
const QBrush kWhite(Qt::white);
}  // namespace

GroovePaths::GroovePaths(QQuickItem *parent) : BackdropItem(parent) {}

void GroovePaths::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const double t = grooveTime(moving(), clockSeconds(), m_seed);
    strokeGrooves(*painter, grooveRings(size(), m_energy, t), kWhite);
}

Watercolour::Watercolour(QQuickItem *parent) : BackdropItem(parent) {}

void Watercolour::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    paintWatercolour(*painter, size(), m_energy, watercolourTime(moving(), clockSeconds()), scheme());
}

CeilingLight::CeilingLight(QQuickItem *parent) : BackdropItem(parent) {}

void CeilingLight::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QSizeF s = size();
    const double seconds = clockSeconds();
    const bool light = scheme() == qlm::Scheme::Light;
    const CeilingGains gains = ceilingGains(ceilingIntensity(m_lit, m_energy), scheme());

    // Unlit, only the blooms are dimmed by opacity; the wash and beam take the lit state through
    // their gains, so full opacity returns before they are drawn.
    painter->setOpacity(m_lit ? 1.0 : 0.5);
    paintWatercolour(*painter, s, m_energy, watercolourTime(moving(), seconds), scheme());
    painter->setOpacity(1.0);

    // Inside this item light adds up; against what lies beneath, Qt Quick can only
    // blend source-over, which on the black and plaster panels reads the same.
    painter->setCompositionMode(light ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Plus);
    painter->fillRect(QRectF(QPointF(0, 0), s),
                      ellipticalBrush(s, {0.5, -0.1}, 0.85, ceilingWashStops(gains.wash, scheme())));

    // The beam is the brush of the groove strokes, so it shows only where a line passes.
    const auto rings = grooveRings(s, m_energy, grooveTime(moving(), seconds, 0));
    strokeGrooves(*painter, rings, ellipticalBrush(s, {0.72, -0.05}, 1.05, ceilingBeamStops(gains.beam, scheme())));
}

GrooveEcho::GrooveEcho(QQuickItem *parent) : BackdropItem(parent)
{
    const MotionCurve settle = motionCurve(qlm::motion::settle);
    m_litAnimation.setDuration(settle.durationMs);
    m_litAnimation.setEasingCurve(settle.easing);
    connect(&m_litAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_litAmount = v.toDouble();
        update();
    });
}

void GrooveEcho::setLit(bool lit)
{
    if (!assignChanged(m_lit, lit)) return;
    m_litAnimation.stop();
    if (!window()) {
        // Not on screen yet: nothing to animate from.
        m_litAmount = lit ? 1 : 0;
    } else {
        // Starting from the amount reached so far keeps a reversal smooth: switched off at 0.4,
        // the glow fades from 0.4 rather than jumping to 1.
        m_litAnimation.setStartValue(m_litAmount);
        m_litAnimation.setEndValue(lit ? 1.0 : 0.0);
        m_litAnimation.start();
    }
    update();
    // m_lit feeds picturesMove, so the timer has to be considered again after a change.
    refreshTimer();
    emit litChanged();
}

void GrooveEcho::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QSizeF s = size();
    const double strength = grooveEchoStrength(m_strength, m_energy, m_litAmount, scheme());
    const QBrush glow = ellipticalBrush(s, {0.86, 1.02}, 1.0, grooveEchoStops(strength, scheme()));

    // The grooves are drawn 1.6 times larger about the bottom right corner; the
    // glow brush is set in the item's own coordinates, so undo the scale on it.
    const bool grooveMoving = m_lit && moving();
    const auto rings =
        grooveRings(s, grooveEchoEnergy(m_lit, m_energy), grooveTime(grooveMoving, clockSeconds(), kEchoSeed));
    // Read from the last call to the first: the corner moves to the origin, the scale applies, and
    // the corner moves back. In a 100 by 100 item (100, 100) stays put while (0, 0) lands at (-60,
    // -60).
    QTransform scaleAboutCorner;
    scaleAboutCorner.translate(s.width(), s.height());
    scaleAboutCorner.scale(kEchoScale, kEchoScale);
    scaleAboutCorner.translate(-s.width(), -s.height());
    QBrush brush = glow;
    // The painter's scale will enlarge the brush as well; applying the inverse after the glow's
    // own transform cancels that, leaving the glow at its intended size and place.
    brush.setTransform(glow.transform() * scaleAboutCorner.inverted());
    painter->setTransform(scaleAboutCorner);
    // The clip is given in scaled coordinates, so the item's bounds are mapped back first: 100 by
    // 100 becomes the square from 37.5 to 100, which the painter enlarges to the full item.
    painter->setClipRect(scaleAboutCorner.inverted().mapRect(QRectF(QPointF(0, 0), s)));
    strokeGrooves(*painter, rings, brush);
}

}  // namespace quietlume
