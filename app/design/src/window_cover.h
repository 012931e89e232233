#pragma once

// Whether a window is fully covered by other windows. An X server tells a client
// that asks (VisibilityNotify) when its window becomes fully obscured and when it
// shows again; Qt does not ask, so this adds the request to each watched window
// and reads the answers before Qt sees them. A window with an alpha channel the
// server draws off screen and blends in, and never reports covered: for such a
// window the stacking order tells, read again whenever a top-level window maps,
// unmaps, moves or changes its place in the stack. Under a compositor every
// window is drawn off screen and reads as uncovered; off X11 nothing is ever
// covered.

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWindow>

struct xcb_connection_t;

namespace quietlume {

class WindowCover : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Shared by every window of the application; reads the X connection Qt uses.
    static WindowCover *instance();

    // Asks the server for this window's visibility changes, now if its native
    // window exists and again whenever one is made or shown (Qt sets a native
    // window's events anew when it makes it).
    void watch(QWindow *window);

    bool covered(const QWindow *window) const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // The window with this native id was covered or came back into sight.
    void coveredChanged(WId window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowCover(xcb_connection_t *connection);
    void select(QWindow *window);
    void setCovered(WId window, bool covered);
    void followStack(QWindow *window);
    bool isStackEvent(const void *event) const;
    void readStack();

    xcb_connection_t *m_connection;
    QSet<const QObject *> m_watched;
    QHash<WId, bool> m_covered;
    // Windows with an alpha channel, whose cover the stacking order tells.
    QList<QPointer<QWindow>> m_byStack;
    unsigned int m_root = 0;
    bool m_rootSelected = false;
    bool m_qtWatchesRoot = false;  // Qt asked for the root's substructure events itself
    QTimer m_stackChanged;
};

}  // namespace quietlume
