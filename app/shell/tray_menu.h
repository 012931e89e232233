#pragma once

// The app's one menu: in the tray where a tray host exists, otherwise on a right
// click of the collapsed bar. Its items are refreshed each time it opens.

#include "menu_items.h"

#include <QIcon>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QMenu;
class QPoint;
class QSystemTrayIcon;

namespace quietlume {

class TrayMenu : public QObject {
    Q_OBJECT

public:
    using StateSource = std::function<MenuState()>;
    using Activate = std::function<void(MenuItemId)>;

    TrayMenu(StateSource state, Activate activate, QObject *parent = nullptr);
    ~TrayMenu() override;

    // Puts the icon in the tray; without a tray host the icon stays hidden.
    void show();
    bool trayAvailable() const;

    // The fallback: opens the menu at `globalPosition` when no tray host exists.
    void popupWithoutTray(const QPoint &globalPosition);

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray; }

    // Light glyph for dark trays, dark glyph for light ones.
    static QIcon iconFor(bool darkTray);

public slots:
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(MenuItemId id);

    StateSource m_state;
    Activate m_activate;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    std::map<MenuItemId, QAction *> m_actions;
};

}  // namespace quietlume
