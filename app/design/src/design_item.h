#pragma once

// Common ground of the kit's painted items: the appearance they draw for, and
// for the moving backdrops a repaint timer that runs only while they move and
// can be seen.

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

class BackdropItem : public DesignItem {
    Q_OBJECT
    Q_PROPERTY(bool animated READ animated WRITE setAnimated NOTIFY animatedChanged)
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

public:
    BackdropItem(int periodMs, QQuickItem *parent);
    bool animated() const { return m_animated; }
    void setAnimated(bool animated);
    // Animated and motion not reduced: the picture drifts with time; otherwise it
    // is the still picture at time zero.
    bool moving() const;
    // The drift clock in seconds, or 0 for the still picture.
    double clockSeconds() const;

signals:
    void animatedChanged();
    void movingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void refreshTimer();

    bool m_animated = false;
    bool m_wasMoving = false;
    QTimer m_timer;
};

}  // namespace quietlume
