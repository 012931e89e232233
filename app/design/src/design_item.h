#pragma once

// Common ground of the kit's painted items: the appearance they draw for, and
// for the moving backdrops a repaint timer that runs only while their picture
// changes with time and can be seen. Their light drifts by a few points a second,
// so one picture a second (kBackdropStepMs) shows it as well as twenty would.

#include "assign_changed.h"
#include "qlm_tokens.h"

#include <QQuickPaintedItem>
#include <QTimer>

namespace quietlume {

class DesignItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

public:
    explicit DesignItem(QQuickItem *parent = nullptr);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    qlm::Scheme scheme() const { return m_dark ? qlm::Scheme::Dark : qlm::Scheme::Light; }

signals:
    void darkChanged();

protected:
    // Assigns, repaints and notifies only when the value changes.
    template <typename T, typename Owner>
    void assign(T &member, const T &value, void (Owner::*signal)())
    {
        if (assignChanged(member, value)) {
            update();
            emit(static_cast<Owner *>(this)->*signal)();
        }
    }

private:
    bool m_dark = false;
};

class SightWatch;

class BackdropItem : public DesignItem {
    Q_OBJECT
    Q_PROPERTY(bool animated READ animated WRITE setAnimated NOTIFY animatedChanged)
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

public:
    explicit BackdropItem(QQuickItem *parent);
    bool animated() const { return m_animated; }
    void setAnimated(bool animated);
    // Animated and motion not reduced: the picture drifts with time; otherwise it
    // is the still picture at time zero.
    bool moving() const;
    // The drift clock in seconds, or 0 for the still picture.
    double clockSeconds() const;
    // Whether the repaint timer runs now.
    bool drifting() const { return m_timer.isActive(); }

signals:
    void animatedChanged();
    void movingChanged();

protected:
    // Whether the picture changes with time; a backdrop whose moving layers are
    // held still says no even while it is animated.
    virtual bool picturesMove() const { return moving(); }
    // Whether the light the item paints shows at all (the notch's black bar paints none).
    virtual bool lightShown() const { return true; }
    void refreshTimer();
    // For inputs that change often (the music's energy): repaints when the item
    // can be seen and shows its light, with the next drift step while drifting
    // (at most one picture a second), else now or when it comes back into sight.
    template <typename T, typename Owner>
    void assignLight(T &member, const T &value, void (Owner::*signal)())
    {
        if (!assignChanged(member, value)) return;
        repaintLight();
        emit(static_cast<Owner *>(this)->*signal)();
    }
    void repaintLight();

private:
    bool m_animated = false;
    bool m_wasMoving = false;
    bool m_stale = false;
    SightWatch *m_sight;
    QTimer m_timer;
};

}  // namespace quietlume
