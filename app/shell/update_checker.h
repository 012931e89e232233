#pragma once

// The tray's update item: a user-started check of the appcast feed at the
// build's address. Without an address the item stays disabled.

#include "appcast.h"

#include <QObject>
#include <QUrl>
#include <QVersionNumber>

class QNetworkAccessManager;

namespace quietlume {

class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    UpdateChecker(QUrl feed, QVersionNumber running, QObject *parent = nullptr);
    ~UpdateChecker() override;

    // True when a feed is configured and no check runs.
    bool canCheckForUpdates() const { return m_feed.isValid() && !m_feed.isEmpty() && !m_checking; }
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged();
    // `download` is set only when a newer version exists.
    void checked(const QString &message, const QUrl &download);

private:
    void setChecking(bool checking);

    const QUrl m_feed;
    const QVersionNumber m_running;
    QNetworkAccessManager *m_network;
    bool m_checking = false;
};

}  // namespace quietlume
