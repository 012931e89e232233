/*
 * Paints the record in two separate items, so that a change of energy redraws the sheen and leaves
 * the disc alone. The disc goes from the bottom up: body, grooves, label, then spindle, each
 * covering what lies beneath. Sizes come from discMetrics and scale with the smaller side of the
 * item.
 */
#include "disc.h"

#include "curved_text.h"
#include "groove_geometry.h"
#include "paint_helpers.h"
#include "qlm_groups.h"

#include <QConicalGradient>

namespace quietlume {

namespace {
const QColor kBodyInner = QColor::fromRgbF(0.100f, 0.085f, 0.075f);
const QColor kBodyOuter = QColor::fromRgbF(0.035f, 0.028f, 0.024f);
constexpr double kSheenStartDegrees = -38;  // clockwise from the right
constexpr double kTitleTracking = 0.22;

QRectF squareAround(QPointF centre, double side) { return {centre - QPointF(side / 2, side / 2), QSizeF(side, side)}; }
}  // namespace

Disc::Disc(QQuickItem *parent) : DesignItem(parent) { setObjectName(QStringLiteral("disc")); }

void Disc::setTitle(const QString &title)
{
    if (assignChanged(m_title, title)) update();
}

void Disc::setShowsLabel(bool shows)
{
    if (assignChanged(m_showsLabel, shows)) update();
}

void Disc::paint(QPainter *painter)
{
    // Counted ahead of the size check, so a call for an empty item counts as well.
    ++m_paintCount;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const double diam = std::min(width(), height());
    if (diam <= 0) return;
    const QPointF centre = boundingRect().center();
    const QRectF square = squareAround(centre, diam);
    const DiscMetrics m = discMetrics(diam);

    const QPointF bodyFocus = square.topLeft() + QPointF(0.36 * diam, 0.30 * diam);
    // The light sits up and left of the middle. At a diameter of 200 the focus is 72 across and 60
    // down, and the shade runs from radius 10 to 124; beyond that the outer colour holds.
    QRadialGradient body(bodyFocus, m.bodyEnd, bodyFocus, m.bodyStart);
    body.setColorAt(0, kBodyInner);
    body.setColorAt(1, kBodyOuter);
    painter->setPen(Qt::NoPen);
    painter->setBrush(body);
    painter->drawEllipse(square);

    // Without this each ring would be filled with the body's gradient again.
    painter->setBrush(Qt::NoBrush);
    for (const DiscGroove &groove : discGrooves(diam / 2)) {
        painter->setPen(QPen(QColor::fromRgbF(1, 1, 1, groove.bright ? 0.1f : 0.038f), groove.bright ? 0.9 : 0.5));
        painter->drawEllipse(centre, groove.radius, groove.radius);
    }
    // Has to follow the grooves: they run inwards to 0.3 of the disc's radius, while the label
    // covers everything within 0.6.
    paintLabel(*painter, centre, diam);
}

void Disc::paintLabel(QPainter &painter, QPointF centre, double diam) const
{
    const DiscMetrics m = discMetrics(diam);
    const double a = m.labelRadius;
    const QRectF label = squareAround(centre, 2 * a);

    QRadialGradient paper(label.topLeft() + QPointF(0.40 * 2 * a, 0.35 * 2 * a), a);
    paper.setColorAt(0, qlm::resolve(qlm::plasterLit, scheme()));
    paper.setColorAt(1, qlm::resolve(qlm::plaster, scheme()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(paper);
    painter.drawEllipse(label);
    QPen rim(qlm::withAlpha(qlm::resolve(qlm::brass, scheme()), 0.4), 0.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(rim);
    painter.setBrush(Qt::NoBrush);
    // Drawn in by half the pen's width, so the 0.8 stroke stays within the label's edge.
    painter.drawEllipse(label.adjusted(0.4, 0.4, -0.4, -0.4));

    // The switch takes away only the title and the inner ring; paper, rim and spindle are drawn
    // either way.
    if (m_showsLabel) {
        QFont font = QlmFonts().serif(m.titleFontSize, QFont::Medium);
        paintCurvedText(painter, centre, m_title, m.titleRadius, font,
                        qlm::withAlpha(qlm::resolve(qlm::ink, scheme()), 0.92), m.titleFontSize, kTitleTracking);
        painter.setPen(QPen(qlm::withAlpha(qlm::resolve(qlm::brass, scheme()), 0.28), 0.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(squareAround(centre, m.innerRing));
    }

    // The spindle with its warm glow standing in for a blurred shadow.
    const double glowRadius = m.spindle / 2 + 3;
    const QColor glow = qlm::withAlpha(qlm::resolve(qlm::emberLit, scheme()), 0.8);
    painter.setPen(Qt::NoPen);
    // The middle stop falls on the spindle's edge. At a diameter of 200 the spindle is 4 across
    // and the glow reaches 2 + 3 = 5, so the stop is at 2 / 5 = 0.4 and the rest fades to clear
    // outside the metal.
    painter.setBrush(radialBrush(
        centre, glowRadius,
        std::array<GradientStop, 3>{
            {{0, glow}, {m.spindle / 2 / glowRadius, qlm::withAlpha(glow, 0.5)}, {1, QColor(0, 0, 0, 0)}}}));
    painter.drawEllipse(centre, glowRadius, glowRadius);
    painter.setBrush(qlm::resolve(qlm::brass, scheme()));
    painter.drawEllipse(centre, m.spindle / 2, m.spindle / 2);
}

Sheen::Sheen(QQuickItem *parent) : DesignItem(parent) {}

void Sheen::setEnergy(double energy)
{
    if (assignChanged(m_energy, energy)) update();
}

void Sheen::paint(QPainter *painter)
{
    const double diam = std::min(width(), height());
    if (diam <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF centre = boundingRect().center();
    // Qt's conical gradient turns counter-clockwise from its start angle; the
    // sheen is defined clockwise, so its stops are laid out mirrored.
    QConicalGradient gradient(centre, -kSheenStartDegrees);
    // The stop at 0.2 lands at 0.8: 38 + 288 = 326 degrees counter-clockwise, which is 34
    // clockwise, the same as -38 + 72.
    for (const GradientStop &stop : sheenStops(m_energy, scheme())) gradient.setColorAt(1 - stop.position, stop.colour);
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawEllipse(squareAround(centre, diam));
}

}  // namespace quietlume
