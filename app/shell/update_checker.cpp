/*
 * Fetches the appcast feed on request, compares its newest version with the running one, and
 * reports a message and perhaps a link through checked(). While a request runs, m_checking turns
 * further calls into no-ops.
 */
#include "update_checker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quietlume {

namespace {
constexpr int kTransferTimeoutMs = 30000;
}

UpdateChecker::UpdateChecker(QUrl feed, QVersionNumber running, QObject *parent)
    : QObject(parent)
    , m_feed(std::move(feed))
    , m_running(std::move(running))
    , m_network(new QNetworkAccessManager(this))
{}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::checkForUpdates()
{
    if (!canCheckForUpdates()) return;
    setChecking(true);
    QNetworkRequest request(m_feed);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Follows redirects, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is still emitting its signal here, so its deletion waits for the event loop.
        reply->deleteLater();
        AppcastRead read;
        if (reply->error() != QNetworkReply::NoError)
            read.error = QStringLiteral("The update feed could not be reached: %1").arg(reply->errorString());
        else
            read = readAppcast(reply->readAll());
        // Reset before checked() goes out, so a slot on that signal can start another check.
        setChecking(false);
        // Strictly newer: running 1.2.0 against a feed at 1.2.0 gives an empty link.
        const bool newer = read.error.isEmpty() && read.newest && read.newest->version > m_running;
        emit checked(updateCheckMessage(read, m_running), newer ? read.newest->link : QUrl());
    });
}

void UpdateChecker::setChecking(bool checking)
{
    if (checking == m_checking) return;
    const bool before = canCheckForUpdates();
    m_checking = checking;
    // Signals only when the public answer changed, since that depends on the feed as well as on
    // the flag.
    if (canCheckForUpdates() != before) emit canCheckForUpdatesChanged();
}

}  // namespace quietlume
