#pragma once

// One Quietlume per user session: the first process holds a lock file and
// listens on a local socket in the runtime folder; a later one asks it to open
// its panel and leaves, so two processes never write the task list, the journal
// or the kept sounds at once.

#include <QLockFile>
#include <QObject>

#include <memory>

class QLocalServer;

namespace quietlume {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role { Primary, Secondary };

    // `folder` holds the lock and the socket; the default is "quietlume" in
    // $XDG_RUNTIME_DIR (made private to the user).
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // Takes the lock and listens (primary), or finds another process holding it
    // (secondary). Without a usable folder it runs as primary and says so.
    Role claim();

    // From a secondary: asks the primary to open its panel. True once it answered.
    bool askPrimaryToOpenPanel(int timeoutMs = 3000);

signals:
    // Another launch asked for the panel.
    void openPanelRequested();

private:
    QString lockPath() const;
    QString socketPath() const;
    void listen();

    const QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

}  // namespace quietlume
