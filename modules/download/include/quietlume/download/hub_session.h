#pragma once

#include "quietlume/download/weights_manifest.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace quietlume {

// How the weights are fetched from the model hub: its address, an optional extra
// certificate authority (a private or test hub), and how long a transfer may go
// without receiving a byte before it counts as lost.
struct HubSession {
    QUrl baseUrl = defaultBaseUrl();
    QString caBundlePath;
    std::chrono::seconds inactivityTimeout{60};

    // The build's hub address (build option QL_WEIGHTS_HUB_URL); without one, the
    // demo hub the build lays out beside the program, as a file:// address.
    static QUrl defaultBaseUrl();
    // The demo hub beside the program (stand-in weights that came with it), or an
    // empty address when the build names a hub and lays out no demo hub.
    static QUrl demoHubUrl();
    // The settings key "weightsHubURL" overrides the build's address.
    static HubSession fromSettings();

    // A hub on this machine (file://): served by reading the files, ranges included.
    bool isLocalHub() const;
    // Whether this is the demo hub beside the program, not a copy of the real weights.
    bool isDemoHub() const;

    // <base>/<repo>/resolve/<revision>/<path>, each piece escaped but its "/" kept;
    // nothing when the base address is unusable.
    std::optional<QString> downloadUrl(const WeightsManifest &manifest, const WeightFile &file) const;
};

}  // namespace quietlume
