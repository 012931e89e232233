#include "quietlume/audio/quietlume_audio_engine.h"

#include "quietlume/weights_folders.h"

#include <QFileInfo>

namespace quietlume {

namespace {
const QString kWeightsFolder = QStringLiteral("magenta-rt-v2");
}  // namespace

QString QuietlumeAudioEngine::weightsRoot()
{
    // The same folders the download installs into, never the download's test override.
    return resolvedWeightsRoot(installedWeightsRoot(kWeightsFolder), developerWeightsRoot(kWeightsFolder));
}

QString QuietlumeAudioEngine::weightsPath(EngineTier tier) { return weightsPath(weightsRoot(), tier); }

QString QuietlumeAudioEngine::weightsPath(const QString &root, EngineTier tier)
{
    // Joined as plain strings: the root may not exist yet, and the path names it anyway.
    const QString stem = engineTierStem(tier);
    return root + QStringLiteral("/models/") + stem + QLatin1Char('/') + stem + QStringLiteral(".mlxfn");
}

bool QuietlumeAudioEngine::weightsExist(EngineTier tier) { return QFileInfo::exists(weightsPath(tier)); }

}  // namespace quietlume
