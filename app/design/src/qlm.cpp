/*
 * Creates the token groups once, as children of one shared object, and answers the choices that
 * depend on the Theme: which palette applies and how far a press shrinks. palette() and
 * pressedScale() ask the Theme on each call, and the Theme's change signals are passed on so that
 * QML bindings read them again.
 */
#include "qlm.h"

#include "help_note.h"
#include "theme.h"

#include <QQuickItem>

#include <QJSEngine>

namespace quietlume {

namespace {
constexpr qreal kPressedScale = 0.97;
// Fading to this opacity reads as "resting" on both the plaster and the black
// surfaces; saturation and brightness filters would need shader effects.
constexpr qreal kRestOpacity = 0.55;
}  // namespace

Qlm::Qlm(Theme *theme, QObject *parent)
    : QlmColours(parent)
    , m_theme(theme)
    , m_light(new QlmPalette(qlm::Scheme::Light, this))
    , m_dark(new QlmPalette(qlm::Scheme::Dark, this))
    , m_space(new QlmSpace(this))
    , m_radius(new QlmRadius(this))
    , m_font(new QlmFonts(this))
    , m_motion(new QlmMotions(this))
    , m_scrim(new QlmScrim(this))
    , m_groove(new QlmGroove(this))
    , m_rest(new QlmRest(this))
{
    connect(m_theme, &Theme::darkChanged, this, &Qlm::paletteChanged);
    connect(m_theme, &Theme::reduceMotionChanged, this, &Qlm::pressedScaleChanged);
}

Qlm *Qlm::instance()
{
    static Qlm *qlm = new Qlm(Theme::instance());
    return qlm;
}

Qlm *Qlm::create(QQmlEngine *, QJSEngine *)
{
    Qlm *qlm = instance();
    // The shared object has no parent; without this the QML engine could take ownership and delete
    // it while C++ still uses it.
    QJSEngine::setObjectOwnership(qlm, QJSEngine::CppOwnership);
    return qlm;
}

QlmPalette *Qlm::palette() const { return m_theme->dark() ? m_dark : m_light; }

qreal Qlm::pressedScale() const { return m_theme->reduceMotion() ? 1.0 : kPressedScale; }

qreal Qlm::pressScale(bool pressed) const { return pressed ? pressedScale() : 1.0; }

qreal Qlm::restOpacity(bool active) const { return active ? kRestOpacity : 1.0; }

QPointF Qlm::helpNotePosition(QQuickItem *control, QQuickItem *layer, QSizeF note) const
{
    if (!control || !layer) return {};
    const QRectF rect = control->mapRectToItem(layer, QRectF(0, 0, control->width(), control->height()));
    // The namespace is spelled out because the plain name would find this member function instead
    // of the free one.
    return quietlume::helpNotePosition(rect, note, helpNoteBounds(control, layer));
}

}  // namespace quietlume
