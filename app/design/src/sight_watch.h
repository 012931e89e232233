#pragma once

// Whether an item can be seen at all: it and its parents are visible, its window
// is shown, not minimised and not covered by other windows, and the displays are
// awake and unlocked. Every
// endless motion of the kit asks this before it takes a single step.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QQuickItem;
class QQuickWindow;

namespace quietlume {

class SightWatch : public QObject {
    Q_OBJECT
public:
    explicit SightWatch(QQuickItem *item);

    bool itemVisible() const;
    bool windowShown() const;
    bool windowUncovered() const;
    bool screensAwake() const;
    // All four.
    bool seen() const { return itemVisible() && windowShown() && windowUncovered() && screensAwake(); }
    // Whether a motion the view asks for (`wanted`) may run here and now, the
    // user's reduced-motion choice included.
    bool lets(bool wanted) const;

signals:
    // Any of the four may have changed.
    void changed();

private:
    void follow(QQuickWindow *window);

    QQuickItem *m_item;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowConnection;
};

}  // namespace quietlume
