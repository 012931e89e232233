/*
 * Shows the rows from menuItems() as one QMenu and passes each choice to the owner's callback. The
 * constructor makes the actions once and keeps them by id; whenever the menu is about to open,
 * refresh() asks the state source again and updates them. The tray's context menu, a left click
 * and popupWithoutTray() all open this same menu.
 */
#include "tray_menu.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QCursor>

namespace quietlume {

namespace {

bool paletteIsDark()
{
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 1: a window colour of #202020 gives about 0.13, which counts as
    // dark and selects the light glyph.
    return window.lightnessF() < 0.5f;
}

}  // namespace

TrayMenu::TrayMenu(StateSource state, Activate activate, QObject *parent)
    : QObject(parent), m_state(std::move(state)), m_activate(std::move(activate)), m_menu(std::make_unique<QMenu>())
{
    // The state source is called here already and without a check, so it must be set and ready
    // before construction.
    for (const MenuItem &item : menuItems(m_state())) {
        if (item.id == MenuItemId::Separator) {
            m_menu->addSeparator();
            // Separators stay out of m_actions, since they share one id and never change.
            continue;
        }
        QAction *action = m_menu->addAction(item.title);
        if (!item.shortcut.isEmpty()) {
            // Shown in the menu; the app-wide key handling lives with the delegate.
            action->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
            // Keeps the key tied to the menu itself, so that this action does not claim it for the
            // whole app.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        const MenuItemId id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { choose(id); });
        m_actions.emplace(id, action);
    }
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayMenu::refresh);
    // New actions start out enabled, so this applies each row's enabled flag before the first
    // opening.
    refresh();

    // Made before the event filter is installed, because eventFilter() uses m_tray unchecked.
    m_tray = new QSystemTrayIcon(iconFor(paletteIsDark()), this);
    // The glyph follows the desktop's light or dark scheme as it changes.
    qGuiApp->installEventFilter(this);
    m_tray->setToolTip(QStringLiteral("Quietlume"));
    m_tray->setContextMenu(m_menu.get());
    // A left click opens the same menu: the tray item has nothing else to do.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click is handled, as the context menu set above already answers a right
        // click.
        if (reason == QSystemTrayIcon::Trigger) m_menu->popup(QCursor::pos());
    });
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::show() { m_tray->show(); }

bool TrayMenu::trayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayMenu::popupWithoutTray(const QPoint &globalPosition)
{
    if (trayAvailable()) return;
    m_menu->popup(globalPosition);
}

QIcon TrayMenu::iconFor(bool darkTray)
{
    return QIcon(darkTray ? QStringLiteral(":/quietlume/shell/icons/tray-light.svg")
                          : QStringLiteral(":/quietlume/shell/icons/tray-dark.svg"));
}

bool TrayMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        m_tray->setIcon(iconFor(paletteIsDark()));
    return QObject::eventFilter(watched, event);
}

void TrayMenu::refresh()
{
    for (const MenuItem &item : menuItems(m_state())) {
        const auto found = m_actions.find(item.id);
        // Separators have no entry in the map and are passed over here.
        if (found == m_actions.end()) continue;
        found->second->setText(item.title);
        found->second->setEnabled(item.enabled);
    }
}

void TrayMenu::choose(MenuItemId id)
{
    if (m_activate) m_activate(id);
}

}  // namespace quietlume
