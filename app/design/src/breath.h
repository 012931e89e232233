#pragma once

// A slow endless pulse for a view to follow: `level` goes from 1 (bright) to 0
// (dim) and back, easing over 1.9 s each way, while `wanted` holds and the item
// can be seen; otherwise it stops and `running` turns false. It steps only as
// often as the eye needs (kBreathStepMs), not at the display's pace, so a
// breathing dot costs a few pictures a second instead of sixty.

#include <QElapsedTimer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class SightWatch;

class Breath : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool wanted READ wanted WRITE setWanted NOTIFY wantedChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(qreal level READ level NOTIFY levelChanged)

public:
    explicit Breath(QQuickItem *parent = nullptr);

    bool wanted() const { return m_wanted; }
    void setWanted(bool wanted);
    bool running() const { return m_timer.isActive(); }
    qreal level() const { return m_level; }

signals:
    void wantedChanged();
    void runningChanged();
    void levelChanged();

private:
    void refresh();
    void step();

    bool m_wanted = false;
    qreal m_level = 1;
    SightWatch *m_sight;
    QTimer m_timer;
    QElapsedTimer m_since;
};

}  // namespace quietlume
