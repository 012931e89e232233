#pragma once

// Qlm, the design vocabulary as a QML singleton. The top-level colours follow the
// Theme's appearance; views that are always drawn dark (the collapsed bar) read
// Qlm.dark.<colour> instead.

#include "qlm_groups.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class QQuickItem;

namespace quietlume {

class Theme;

class Qlm : public QlmColours {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QlmPalette *palette READ palette NOTIFY paletteChanged)
    Q_PROPERTY(QlmPalette *light MEMBER m_light CONSTANT)
    Q_PROPERTY(QlmPalette *dark MEMBER m_dark CONSTANT)
    Q_PROPERTY(QlmSpace *space MEMBER m_space CONSTANT)
    Q_PROPERTY(QlmRadius *radius MEMBER m_radius CONSTANT)
    Q_PROPERTY(QlmFonts *font MEMBER m_font CONSTANT)
    Q_PROPERTY(QlmMotions *motion MEMBER m_motion CONSTANT)
    Q_PROPERTY(QlmScrim *scrim MEMBER m_scrim CONSTANT)
    Q_PROPERTY(QlmGroove *groove MEMBER m_groove CONSTANT)
    Q_PROPERTY(QlmRest *rest MEMBER m_rest CONSTANT)
    // The scale a pressed control takes: a little smaller, or 1 when motion is reduced.
    Q_PROPERTY(qreal pressedScale READ pressedScale NOTIFY pressedScaleChanged)

public:
    explicit Qlm(Theme *theme, QObject *parent = nullptr);
    static Qlm *instance();
    static Qlm *create(QQmlEngine *, QJSEngine *);

    QlmPalette *palette() const override;

    qreal pressedScale() const;
    // pressedScale while pressed, else 1. A binding that calls it is not told when
    // reduce motion changes: bind to pressedScale instead.
    Q_INVOKABLE qreal pressScale(bool pressed) const;
    // Rest dimming without a colour filter: the content fades instead.
    Q_INVOKABLE qreal restOpacity(bool active) const;
    // Where the help note of `control`, shown in `layer`, goes (see help_note.h).
    Q_INVOKABLE QPointF helpNotePosition(QQuickItem *control, QQuickItem *layer, QSizeF note) const;

signals:
    void pressedScaleChanged();

private:
    Theme *m_theme;
    QlmPalette *m_light;
    QlmPalette *m_dark;
    QlmSpace *m_space;
    QlmRadius *m_radius;
    QlmFonts *m_font;
    QlmMotions *m_motion;
    QlmScrim *m_scrim;
    QlmGroove *m_groove;
    QlmRest *m_rest;
};

}  // namespace quietlume
