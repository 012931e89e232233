/*
 * Lends QML the well depth from studio_texts and a fixed-pitch font built on each call.
 */
#include "studio_look.h"

#include "studio_texts.h"

#include "qlm_groups.h"

namespace quietlume {

double StudioLook::wellDepth(bool lit, bool hovered, bool isChip)
{
    return studio_texts::wellDepth(lit, hovered, isChip);
}

QFont StudioLook::mono(qreal size)
{
    QFont font(QStringLiteral("monospace"));
    // Steers Qt's font matching towards a fixed-pitch face when no family named monospace is
    // found.
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(designPixels(size));
    return font;
}

}  // namespace quietlume
