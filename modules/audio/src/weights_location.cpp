#include "quietlume/audio/quietlume_audio_engine.h"

#include "quietlume/app_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace quietlume {

namespace {

const QString kWeightsFolder = QStringLiteral("magenta-rt-v2");

bool hasResources(const QString &root)
{
    return QFileInfo::exists(root + QStringLiteral("/resources"));
}

} // namespace

QString QuietlumeAudioEngine::weightsRoot()
{
    const QString appSupport = appSupportDirectory();
    const QString appCandidate = appSupport.isEmpty() ? QString() : appSupport + QLatin1Char('/') + kWeightsFolder;
    const QString home = QProcessEnvironment::systemEnvironment().value(QStringLiteral("HOME"), QDir::homePath());
    const QString developerCandidate = home + QStringLiteral("/Documents/Magenta/") + kWeightsFolder;

    if (!appCandidate.isEmpty() && hasResources(appCandidate))
        return appCandidate;
    if (hasResources(developerCandidate))
        return developerCandidate;
    return appCandidate.isEmpty() ? developerCandidate : appCandidate;
}

QString QuietlumeAudioEngine::weightsPath(EngineTier tier)
{
    return weightsPath(weightsRoot(), tier);
}

QString QuietlumeAudioEngine::weightsPath(const QString &root, EngineTier tier)
{
    // Joined as plain strings: the root may not exist yet, and the path names it anyway.
    const QString stem = engineTierStem(tier);
    return root + QStringLiteral("/models/") + stem + QLatin1Char('/') + stem + QStringLiteral(".mlxfn");
}

bool QuietlumeAudioEngine::weightsExist(EngineTier tier)
{
    return QFileInfo::exists(weightsPath(tier));
}

} // namespace quietlume
