#include "studio_look.h"

#include "studio_texts.h"

namespace quietlume {

double StudioLook::wellDepth(bool lit, bool hovered, bool isChip)
{
    return studio_texts::wellDepth(lit, hovered, isChip);
}

} // namespace quietlume
