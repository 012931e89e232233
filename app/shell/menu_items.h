#pragma once

// The tray menu's items, top to bottom, as data: what each says, whether it can
// be chosen, and its shortcut. The menu widget only shows this list.

#include <QString>

#include <vector>

namespace quietlume {

enum class MenuItemId {
    StartOrEndSession,
    OpenPanel,
    TodaysList,
    WhisperPreview,
    Options,
    Guide,
    CheckForUpdates,
    Quit,
    Separator,
};

struct MenuItem {
    MenuItemId id;
    QString title;
    QString shortcut;  // portable key sequence text, empty for none
    bool enabled = true;

    friend bool operator==(const MenuItem &, const MenuItem &) = default;
};

struct MenuState {
    bool sessionActive = false;
    bool canCheckForUpdates = false;
};

std::vector<MenuItem> menuItems(const MenuState &state);

}  // namespace quietlume
