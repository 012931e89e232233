#pragma once

// The weights this build bundles for the first run: the manifest, written at build
// time from real files, and the hub it points at (HubSession::defaultBaseUrl(): the
// build's QL_WEIGHTS_HUB_URL, else the demo hub beside the program).

#include "quietlume/download/weights_manifest.h"

namespace quietlume {

// Reads the manifest compiled into the program (WeightsManifest::kResourcePath).
ManifestLoad loadBundledManifest();

}  // namespace quietlume
