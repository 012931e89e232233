#pragma once

// Whether the first-run window opens at launch: only when the bundled manifest
// was read and the planned tier's weights are not completely installed.

#include "quietlume/download/weights_manifest.h"

#include <QString>

#include <optional>

namespace quietlume {

struct FirstRunPlan {
    enum class Action {
        Nothing,     // the weights are there (or no manifest, but the weights are ready)
        LogFault,    // no manifest and no weights: nothing can be shown, say so in the log
        ShowWindow,  // ask to download the tier's weights
    };
    Action action = Action::Nothing;
    QString tier;           // "small" or "base"
    qint64 totalBytes = 0;  // the manifest's total for the tier, 0 when it lists none
};

// `weightsReadyForPlannedTier` is the app model's own check, used without a manifest.
// With one, the files of the tier are checked by size under the resolved install folder.
FirstRunPlan planFirstRun(const std::optional<WeightsManifest> &manifest, bool plannedTierIsSmall,
                          bool weightsReadyForPlannedTier);

// The fault line written when neither a manifest nor the weights are there.
QString missingManifestFault(const QString &tier);

}  // namespace quietlume
