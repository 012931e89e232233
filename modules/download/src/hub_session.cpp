#include "quietlume/download/hub_session.h"

#include "quietlume/app_support.h"

#include <QSettings>

#ifndef QL_WEIGHTS_HUB_URL
#define QL_WEIGHTS_HUB_URL "https://huggingface.co"
#endif

namespace quietlume {

QUrl HubSession::defaultBaseUrl()
{
    return QUrl(QStringLiteral(QL_WEIGHTS_HUB_URL));
}

HubSession HubSession::fromSettings()
{
    HubSession session;
    const QSettings settings(QString::fromLatin1(kSettingsOrganization),
                             QString::fromLatin1(kSettingsApplication));
    const QString configured = settings.value(QStringLiteral("weightsHubURL")).toString();
    if (!configured.isEmpty())
        session.baseUrl = QUrl(configured);
    return session;
}

std::optional<QString> HubSession::downloadUrl(const WeightsManifest &manifest,
                                               const WeightFile &file) const
{
    const QString scheme = baseUrl.scheme();
    if (!baseUrl.isValid() || baseUrl.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    const auto escaped = [](const QString &piece) {
        return QString::fromLatin1(QUrl::toPercentEncoding(piece, "/"));
    };
    QString prefix = QString::fromUtf8(baseUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment));
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return prefix + QLatin1Char('/') + escaped(manifest.repo) + QStringLiteral("/resolve/")
        + escaped(manifest.revision) + QLatin1Char('/') + escaped(file.path);
}

} // namespace quietlume
