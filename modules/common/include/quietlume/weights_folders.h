#pragma once

#include <QString>

namespace quietlume {

// Where the model weights live. The download writes them and the audio engine reads
// them through these, so the two can never disagree.

// <data folder>/<installRootName>, the data folder being appSupportDirectoryOrTemp().
// It is the answer even when that folder cannot be made: writers then fail with an
// error the user can act on, instead of installing where nothing reads.
QString installedWeightsRoot(const QString &installRootName);

// ~/Documents/Magenta/<installRootName>, where a developer keeps a checkout.
QString developerWeightsRoot(const QString &installRootName);

// The installed root when it holds "resources", else the developer root when that
// one does, else the installed root. Tests existence only.
QString resolvedWeightsRoot(const QString &installedRoot, const QString &developerRoot);

}  // namespace quietlume
