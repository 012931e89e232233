#pragma once

// Typed reads and writes over QSettings. An INI file gives every scalar back as
// text, so a value counts as a boolean or a number when it is one or is text that
// spells exactly one; lists are stored as JSON text so their kind survives.

#include <QSettings>
#include <QStringList>

#include <optional>

namespace quietlume::settings {

std::optional<bool> readBool(const QSettings &settings, const QString &key);
std::optional<int> readInt(const QSettings &settings, const QString &key);
std::optional<double> readDouble(const QSettings &settings, const QString &key);
std::optional<QString> readString(const QSettings &settings, const QString &key);
// A JSON array whose every member is a string; anything else gives nothing.
std::optional<QStringList> readStringList(const QSettings &settings, const QString &key);
void writeStringList(QSettings &settings, const QString &key, const QStringList &list);

}  // namespace quietlume::settings
