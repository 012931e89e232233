#pragma once

#include <QDir>

// Renders the studio, the guide, the acknowledgements and each step and phase of
// the first-run window, in both appearances, as studio-*.png, guide-*.png,
// acknowledgements-*.png and firstrun-*.png. False when a page failed.
bool renderStudioPages(const QDir &out);
