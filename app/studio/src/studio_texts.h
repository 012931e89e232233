#pragma once

#include "quietlume/controller/stimulus.h"

#include <QString>

namespace quietlume::studio_texts {

// The reactive filters as the studio and the guide name them.
QString filterLabel(Stimulus stimulus);
QString filterExplanation(Stimulus stimulus);

QString applyHelp(bool dirty);
// What "apply" will do: the shapes wait for the next session, the cutoff does not.
QString applyStatus(bool dirty);
QString previewHelp(bool enabled);

// The appearance tiles: the mode's stored name to its label and glyph.
QString appearanceLabel(const QString &mode);
QString appearanceGlyph(const QString &mode);

// How deep a capsule control sinks into its card: not at all when lit; an unlit
// chip rises a little under the pointer, the apply capsule does not.
double wellDepth(bool lit, bool hovered, bool isChip);

}  // namespace quietlume::studio_texts
