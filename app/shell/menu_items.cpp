/*
 * Builds the tray menu's rows from two flags. Only the first row's title and the update row's
 * enabled state depend on them; ids, order and count stay the same, which lets TrayMenu make its
 * actions once and later update them by id.
 */
#include "menu_items.h"

namespace quietlume {

std::vector<MenuItem> menuItems(const MenuState &state)
{
    // Both separators carry the same id, so they cannot be looked up by it.
    const MenuItem separator{MenuItemId::Separator, {}, {}, true};
    return {
        {MenuItemId::StartOrEndSession,
         state.sessionActive ? QStringLiteral("End session") : QStringLiteral("Start pomodoro"),
         {},
         true},
        {MenuItemId::OpenPanel, QStringLiteral("Open the panel"), {}, true},
        {MenuItemId::TodaysList, QStringLiteral("Today's list…"), {}, true},
        separator,
        {MenuItemId::WhisperPreview, QStringLiteral("Whisper now (preview)"), {}, true},
        {MenuItemId::Options, QStringLiteral("Options…"), QStringLiteral("Ctrl+,"), true},
        {MenuItemId::Guide, QStringLiteral("How it works…"), {}, true},
        {MenuItemId::CheckForUpdates, QStringLiteral("Check for Updates…"), {}, state.canCheckForUpdates},
        separator,
        {MenuItemId::Quit, QStringLiteral("Quit Quietlume"), QStringLiteral("Ctrl+Q"), true},
    };
}

}  // namespace quietlume
