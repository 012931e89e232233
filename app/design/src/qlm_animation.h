#pragma once

#include "qlm_tokens.h"

#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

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

}  // namespace quietlume
