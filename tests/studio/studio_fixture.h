#pragma once

#include "app_preferences.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace quietlume::testing {

// Preferences on a settings file of their own, thrown away after the test.
struct PreferencesOnDisk {
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    AppPreferences preferences{&settings};
};

}  // namespace quietlume::testing
