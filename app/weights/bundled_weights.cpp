/*
 * Turns the manifest's fixed resource path into a QString and loads it.
 */
#include "bundled_weights.h"

namespace quietlume {

ManifestLoad loadBundledManifest()
{
    return WeightsManifest::load(QString::fromLatin1(WeightsManifest::kResourcePath));
}

}  // namespace quietlume
