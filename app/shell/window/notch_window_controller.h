#pragma once

// The notch window: a frameless, always-on-top tool window hanging from the top
// centre of the primary screen's available area (under a top panel), on every
// desktop and out of the taskbar and pager. It is much larger than what it draws;
// its X input shape is the drawn notch outline, so a click beside the tab reaches
// the window below. Expanded, it takes the keyboard; Esc or losing it to another
// application collapses the notch. X11 only (XWayland on a Wayland session).

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

class QQuickView;
class QQuickWindow;

namespace quietlume {

class AppPreferences;
class NotchPresenter;

class NotchWindowController : public QObject {
    Q_OBJECT

public:
    // The four objects are handed to the panel's root view as its required
    // properties appModel (an AppModel), presenter, taskStore (a TaskStore) and
    // preferences; none is owned, and each must outlive the controller.
    NotchWindowController(QObject *appModel, NotchPresenter *presenter, QObject *taskStore, AppPreferences *prefs,
                          QObject *parent = nullptr);
    ~NotchWindowController() override;

    // Builds and shows the window, once. With no screen at all nothing is made,
    // now or on a later screen change; the rest of the app runs without the notch.
    void show();

    // The window, once shown; null before show() or without a screen.
    QQuickWindow *window() const;

    // The clickable (drawn) rectangle in window coordinates, origin top left:
    // presenter.contentSize() centred and touching the window's top edge.
    QRect drawnRect() const;

    // Where the panel's root view is loaded from. While no such resource exists
    // the window shows a placeholder tab of the drawn size.
    static QString rootViewResource();  // ":/qt/qml/Quietlume/Panel/NotchRootView.qml"

public slots:
    // Recomputes drawnRect() and the window's input shape (and, where no
    // compositor runs, its bounding shape). Connect the presenter's "drawn size
    // may have changed" notification (its onModeChange) to this.
    void updateHitRegion();

    // Re-reads the primary screen, moves the window when its frame changed,
    // renews the shapes and writes the "[notch]" layout line. Runs by itself on
    // screen changes and on wake from sleep; callable by the delegate as well.
    void relayout();

    // The drawn size or outline follows the presenter (mode, hovering, measured
    // height): the controller renews the shapes itself on its signals, so the
    // delegate's onModeChange binding may also call updateHitRegion() at no cost.

signals:
    // A right click on the collapsed bar (global position). The shell opens its
    // menu there when no tray host exists.
    void barContextMenuRequested(const QPoint &globalPosition);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onPrepareForSleep(bool asleep);

private:
    void loadRootView();
    void onModeChanged();
    void onActiveChanged();
    void watchScreens();
    void logLayout();

    struct Parts;
    std::unique_ptr<Parts> d;
};

}  // namespace quietlume
