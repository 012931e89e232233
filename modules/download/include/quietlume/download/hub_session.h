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

    // The build's hub address (the public hub over HTTPS unless the build says otherwise).
    static QUrl defaultBaseUrl();
    // The settings key "weightsHubURL" overrides the build's address.
    static HubSession fromSettings();

    // <base>/<repo>/resolve/<revision>/<path>, each piece escaped but its "/" kept;
    // nothing when the base address is unusable.
    std::optional<QString> downloadUrl(const WeightsManifest &manifest,
                                       const WeightFile &file) const;
};

} // namespace quietlume
