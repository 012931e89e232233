#pragma once

// The turning record: a lamp glow, the disc with its grooves and titled label,
// and a fixed sheen, in the largest centred square. It turns at a speed that
// follows the energy, and stands still when it should not or cannot be seen
// turning: spin off, motion reduced, item or window hidden, screen locked.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class Disc;
class Lamp;
class Sheen;
class SightWatch;
class Turntable;

class VinylView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal energy READ energy WRITE setEnergy NOTIFY energyChanged)
    Q_PROPERTY(bool isSpinning READ isSpinning WRITE setIsSpinning NOTIFY isSpinningChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool showsLabel READ showsLabel WRITE setShowsLabel NOTIFY showsLabelChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(qreal degreesPerSecond READ degreesPerSecond NOTIFY degreesPerSecondChanged)
    Q_PROPERTY(qreal angle READ angle)

public:
    explicit VinylView(QQuickItem *parent = nullptr);

    qreal energy() const { return m_energy; }
    void setEnergy(qreal energy);
    bool isSpinning() const { return m_isSpinning; }
    void setIsSpinning(bool spinning);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool showsLabel() const { return m_showsLabel; }
    void setShowsLabel(bool shows);
    bool dark() const { return m_dark; }
    void setDark(bool dark);

    qreal degreesPerSecond() const { return m_degreesPerSecond; }
    // The angle the disc shows now, in degrees clockwise.
    qreal angle() const;

signals:
    void energyChanged();
    void isSpinningChanged();
    void titleChanged();
    void showsLabelChanged();
    void darkChanged();
    void degreesPerSecondChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void refreshSpeed();
    // The glow and sheen follow the energy only while the record can be seen,
    // and while it turns they change with its next angle: one picture, not two.
    void showEnergy();
    void applyEnergy();

    qreal m_energy = 0;
    bool m_isSpinning = false;
    QString m_title;
    bool m_showsLabel = true;
    bool m_dark = false;
    qreal m_degreesPerSecond = 0;

    Lamp *m_lamp;
    Turntable *m_turntable;
    Disc *m_disc;
    Sheen *m_sheen;
    SightWatch *m_sight;
    bool m_energyPending = false;
};

}  // namespace quietlume
