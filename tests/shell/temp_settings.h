#pragma once

// A settings store in a fresh INI file, the format the app's settings use.

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace quietlume::test {

class TempSettings {
public:
    TempSettings() : m_settings(std::make_unique<QSettings>(path(), QSettings::IniFormat)) {}

    QSettings *get() { return m_settings.get(); }
    QSettings *operator->() { return m_settings.get(); }

    // Writes everything out and opens the file anew, as a later launch would.
    QSettings *reopen()
    {
        m_settings->sync();
        m_settings = std::make_unique<QSettings>(path(), QSettings::IniFormat);
        return m_settings.get();
    }

private:
    QString path() const { return m_dir.filePath(QStringLiteral("Quietlume.conf")); }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace quietlume::test
