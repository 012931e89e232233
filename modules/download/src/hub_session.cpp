#include "quietlume/download/hub_session.h"

#include "quietlume/app_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#ifndef QL_WEIGHTS_HUB_URL
#define QL_WEIGHTS_HUB_URL ""
#endif
#ifndef QL_DEMO_HUB_FROM_APP
#define QL_DEMO_HUB_FROM_APP "../share/quietlume/demo-hub"
#endif

namespace quietlume {

QUrl HubSession::defaultBaseUrl()
{
    const QString configured = QStringLiteral(QL_WEIGHTS_HUB_URL);
    if (!configured.isEmpty()) return QUrl(configured);
    return demoHubUrl();
}

QUrl HubSession::demoHubUrl()
{
    // A build that names a hub lays out no demo hub.
    if (!QStringLiteral(QL_WEIGHTS_HUB_URL).isEmpty()) return {};
    // The demo hub sits at the same place relative to the program in the build
    // folder and under the install prefix, so both find theirs.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (appDir.isEmpty()) return {};
    return QUrl::fromLocalFile(QDir::cleanPath(appDir + QLatin1Char('/') + QStringLiteral(QL_DEMO_HUB_FROM_APP)));
}

bool HubSession::isLocalHub() const { return baseUrl.isLocalFile(); }

bool HubSession::isDemoHub() const
{
    const QUrl demo = demoHubUrl();
    if (demo.isEmpty() || !baseUrl.isLocalFile()) return false;
    // A trailing slash or a "." in a configured address still names the same folder.
    return QDir::cleanPath(baseUrl.toLocalFile()) == QDir::cleanPath(demo.toLocalFile());
}

HubSession HubSession::fromSettings()
{
    HubSession session;
    const QSettings settings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
    const QString configured = settings.value(QStringLiteral("weightsHubURL")).toString();
    if (!configured.isEmpty()) session.baseUrl = QUrl(configured);
    return session;
}

std::optional<QString> HubSession::downloadUrl(const WeightsManifest &manifest, const WeightFile &file) const
{
    const QString scheme = baseUrl.scheme();
    const bool remote = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    if (!baseUrl.isValid() || (remote && baseUrl.host().isEmpty()) ||
        (!remote && (!isLocalHub() || baseUrl.path().isEmpty())))
        return std::nullopt;
    const auto escaped = [](const QString &piece) { return QString::fromLatin1(QUrl::toPercentEncoding(piece, "/")); };
    QString prefix = QString::fromUtf8(baseUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment));
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    return prefix + QLatin1Char('/') + escaped(manifest.repo) + QStringLiteral("/resolve/") +
           escaped(manifest.revision) + QLatin1Char('/') + escaped(file.path);
}

}  // namespace quietlume
