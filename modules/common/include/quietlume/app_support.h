#pragma once

#include <QString>

namespace quietlume {

// The folder every module keeps its files in: $XDG_DATA_HOME/Quietlume (usually
// ~/.local/share/Quietlume). Returns an empty string when no data location can be
// resolved; callers whose rules allow it then use tempFallbackDirectory().
// The folder is not created here: writers create what they write into.
QString appSupportDirectory();

// <temporary folder>/Quietlume, for modules that fall back when the data folder
// cannot be resolved.
QString tempFallbackDirectory();

// appSupportDirectory(), or the temporary fallback when it is empty.
QString appSupportDirectoryOrTemp();

// The settings store shared by the whole app: organisation and application
// "Quietlume". Lists and records go in as JSON strings so types survive INI.
inline constexpr const char *kSettingsOrganization = "Quietlume";
inline constexpr const char *kSettingsApplication = "Quietlume";

// Logging categories are "com.tovik.quietlume.<area>".
inline constexpr const char *kLogSubsystem = "com.tovik.quietlume";

}  // namespace quietlume
