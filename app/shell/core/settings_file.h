#pragma once

// Keeps the settings file whole. QSettings writes through a temporary file and a
// rename, but on a full disk it renames an empty or cut-short file over the good
// one and still reports success. SettingsFile takes over the writes of one
// QSettings: before each write it keeps the current file under a second name (a
// hard link, which needs no space), lets QSettings write, reads the new file back
// and, when it does not hold every value, puts the kept file back and reports why.
// The values stay in memory and are written again with the next change (or as
// the app quits). It also keeps
// the file 0600 in a 0700 folder, and copies a file QSettings cannot parse aside
// before anything rewrites it.

#include "quietlume/atomic_file.h"

#include <QObject>
#include <QSettings>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quietlume {

class SettingsFile : public QObject {
    Q_OBJECT
    // "couldn't save the settings: no space left on the disk (~/.config/Quietlume)"
    // after a failed write; empty once a write worked.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    explicit SettingsFile(std::shared_ptr<QSettings> settings, QObject *parent = nullptr);
    // Writes what is still pending, guarded like any other write.
    ~SettingsFile() override;

    // Writes the pending changes now; nothing when the file holds them all.
    std::optional<FileError> sync();

    const std::optional<FileError> &error() const { return m_error; }
    QString problem() const;
    // Where an unparseable file was copied at start; empty when it parsed.
    QString setAsidePath() const { return m_setAsidePath; }

signals:
    void problemChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prepare();
    std::optional<FileError> guardedSync();
    // Puts the kept file back (or removes a first one) and reports `error`.
    std::optional<FileError> refused(const FileError &error, const QString &kept, bool existed);
    FileError reasonForFailedWrite() const;
    void setError(std::optional<FileError> error);

    std::shared_ptr<QSettings> m_settings;
    QString m_path;
    std::optional<FileError> m_error;
    QString m_setAsidePath;
};

}  // namespace quietlume
