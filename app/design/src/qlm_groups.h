#pragma once

// The groups of the Qlm singleton as QML sees them: Qlm.space.base,
// Qlm.motion.settle.duration, Qlm.dark.ink and so on. All read-only.

#include "qlm_tokens.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

// Design sizes are in logical pixels (what the design calls points); fonts take
// whole pixel sizes so that text matches the layout whatever the screen's DPI.
int designPixels(qreal size);

// The colours of one appearance.
class QlmPalette : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor ground READ ground CONSTANT)
    Q_PROPERTY(QColor plaster READ plaster CONSTANT)
    Q_PROPERTY(QColor plasterLit READ plasterLit CONSTANT)
    Q_PROPERTY(QColor ember READ ember CONSTANT)
    Q_PROPERTY(QColor emberLit READ emberLit CONSTANT)
    Q_PROPERTY(QColor brass READ brass CONSTANT)
    Q_PROPERTY(QColor olive READ olive CONSTANT)
    Q_PROPERTY(QColor teak READ teak CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor inkSoft READ inkSoft CONSTANT)
    Q_PROPERTY(QColor inkFaint READ inkFaint CONSTANT)
    Q_PROPERTY(QColor notchBlack READ notchBlack CONSTANT)

public:
    QlmPalette(qlm::Scheme scheme, QObject *parent);
    QColor ground() const { return qlm::resolve(qlm::ground, m_scheme); }
    QColor plaster() const { return qlm::resolve(qlm::plaster, m_scheme); }
    QColor plasterLit() const { return qlm::resolve(qlm::plasterLit, m_scheme); }
    QColor ember() const { return qlm::resolve(qlm::ember, m_scheme); }
    QColor emberLit() const { return qlm::resolve(qlm::emberLit, m_scheme); }
    QColor brass() const { return qlm::resolve(qlm::brass, m_scheme); }
    QColor olive() const { return qlm::resolve(qlm::olive, m_scheme); }
    QColor teak() const { return qlm::resolve(qlm::teak, m_scheme); }
    QColor ink() const { return qlm::resolve(qlm::ink, m_scheme); }
    QColor inkSoft() const { return qlm::resolve(qlm::inkSoft, m_scheme); }
    QColor inkFaint() const { return qlm::resolve(qlm::inkFaint, m_scheme); }
    QColor notchBlack() const { return qlm::resolve(qlm::notchBlack, m_scheme); }

private:
    qlm::Scheme m_scheme;
};

class QlmSpace : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal hair MEMBER m_hair CONSTANT)
    Q_PROPERTY(qreal tight MEMBER m_tight CONSTANT)
    Q_PROPERTY(qreal snug MEMBER m_snug CONSTANT)
    Q_PROPERTY(qreal base MEMBER m_base CONSTANT)
    Q_PROPERTY(qreal wide MEMBER m_wide CONSTANT)
    Q_PROPERTY(qreal vast MEMBER m_vast CONSTANT)
public:
    using QObject::QObject;

private:
    qreal m_hair = qlm::space::hair, m_tight = qlm::space::tight, m_snug = qlm::space::snug,
          m_base = qlm::space::base, m_wide = qlm::space::wide, m_vast = qlm::space::vast;
};

class QlmRadius : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal chip MEMBER m_chip CONSTANT)
    Q_PROPERTY(qreal niche MEMBER m_niche CONSTANT)
    Q_PROPERTY(qreal panel MEMBER m_panel CONSTANT)
public:
    using QObject::QObject;

private:
    qreal m_chip = qlm::radius::chip, m_niche = qlm::radius::niche, m_panel = qlm::radius::panel;
};

class QlmFonts : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QFont eyebrow READ eyebrow CONSTANT)
    Q_PROPERTY(qreal eyebrowTracking MEMBER m_tracking CONSTANT)
public:
    using QObject::QObject;
    // Weights are QFont's (Font.Medium in QML).
    Q_INVOKABLE QFont clock(qreal size) const;
    Q_INVOKABLE QFont serif(qreal size, int weight) const;
    Q_INVOKABLE QFont ui(qreal size, int weight) const;
    QFont eyebrow() const;

private:
    qreal m_tracking = qlm::font::eyebrowTracking;
};

// One motion token: play it as `PauseAnimation { duration: delay }` followed by a
// NumberAnimation with `duration` and `easing` (see MotionAnimation.qml).
class QlmAnimation : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int duration READ duration CONSTANT)
    Q_PROPERTY(int delay READ delay CONSTANT)
    Q_PROPERTY(QEasingCurve easing READ easing CONSTANT)
    Q_PROPERTY(qreal response READ response CONSTANT)
    Q_PROPERTY(qreal dampingFraction READ dampingFraction CONSTANT)
public:
    QlmAnimation(const qlm::Motion &motion, QObject *parent);
    int duration() const;
    int delay() const;
    QEasingCurve easing() const;
    qreal response() const { return m_motion.response; }
    qreal dampingFraction() const { return m_motion.damping; }

private:
    qlm::Motion m_motion;
};

class QlmMotions : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QlmAnimation *settle MEMBER m_settle CONSTANT)
    Q_PROPERTY(QlmAnimation *swoopDown MEMBER m_swoopDown CONSTANT)
    Q_PROPERTY(QlmAnimation *swoopUp MEMBER m_swoopUp CONSTANT)
    Q_PROPERTY(QlmAnimation *retract MEMBER m_retract CONSTANT)
    Q_PROPERTY(QlmAnimation *contentIn MEMBER m_contentIn CONSTANT)
    Q_PROPERTY(QlmAnimation *contentOut MEMBER m_contentOut CONSTANT)
    Q_PROPERTY(QlmAnimation *breath MEMBER m_breath CONSTANT)
    Q_PROPERTY(QlmAnimation *bloom MEMBER m_bloom CONSTANT)
    Q_PROPERTY(QlmAnimation *wilt MEMBER m_wilt CONSTANT)
public:
    explicit QlmMotions(QObject *parent);

private:
    QlmAnimation *m_settle, *m_swoopDown, *m_swoopUp, *m_retract, *m_contentIn, *m_contentOut, *m_breath,
        *m_bloom, *m_wilt;
};

// Scrim, groove gains and rest dimming in one small group each.
class QlmScrim : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal top MEMBER m_top CONSTANT)
    Q_PROPERTY(qreal mid MEMBER m_mid CONSTANT)
    Q_PROPERTY(qreal bottom MEMBER m_bottom CONSTANT)
public:
    using QObject::QObject;

private:
    qreal m_top = qlm::scrim::top, m_mid = qlm::scrim::mid, m_bottom = qlm::scrim::bottom;
};

class QlmGroove : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal lightGain MEMBER m_lightGain CONSTANT)
    Q_PROPERTY(qreal lightLampGain MEMBER m_lightLampGain CONSTANT)
public:
    using QObject::QObject;

private:
    qreal m_lightGain = qlm::groove::lightGain, m_lightLampGain = qlm::groove::lightLampGain;
};

class QlmRest : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal saturation MEMBER m_saturation CONSTANT)
    Q_PROPERTY(qreal brightness MEMBER m_brightness CONSTANT)
public:
    using QObject::QObject;

private:
    qreal m_saturation = qlm::rest::saturation, m_brightness = qlm::rest::brightness;
};

} // namespace quietlume
