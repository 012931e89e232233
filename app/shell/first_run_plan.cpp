/*
 * Decides at launch what to do about missing weights. Without a manifest the caller's readiness
 * flag alone chooses between silence and a log line; with one, that flag is ignored and the files
 * under the resolved install folder decide.
 */
#include "first_run_plan.h"

#include "quietlume/download/weights_install.h"

namespace quietlume {

FirstRunPlan planFirstRun(const std::optional<WeightsManifest> &manifest, bool plannedTierIsSmall,
                          bool weightsReadyForPlannedTier)
{
    FirstRunPlan plan;
    plan.tier = plannedTierIsSmall ? QStringLiteral("small") : QStringLiteral("base");
    if (!manifest) {
        plan.action = weightsReadyForPlannedTier ? FirstRunPlan::Action::Nothing : FirstRunPlan::Action::LogFault;
        return plan;
    }
    const QString root = WeightsInstall::resolvedRoot(manifest->installRootName);
    // The plan starts with the action Nothing, so a complete install returns it untouched.
    if (WeightsInstall::isComplete(*manifest, plan.tier, root)) return plan;
    plan.action = FirstRunPlan::Action::ShowWindow;
    // A tier the manifest does not list leaves totalBytes at 0, and the window is still asked for.
    if (const auto tier = manifest->tier(plan.tier)) plan.totalBytes = tier->totalBytes;
    return plan;
}

QString missingManifestFault(const QString &tier)
{
    return QStringLiteral(
               "weights manifest failed to load AND tier %1 weights are incomplete: onboarding cannot be "
               "shown and playback will fail. Check that weights-manifest.json is in the app bundle.")
        .arg(tier);
}

}  // namespace quietlume
