/*
 * Builds the starting draft and does the clock arithmetic on its cutoff, a single minute count
 * from which hour and minute are split and rejoined.
 */
#include "shape_draft.h"

#include <algorithm>

namespace quietlume {

ShapeDraft ShapeDraft::initial()
{
    const auto defaults = SessionShape::defaults();
    return ShapeDraft{{defaults.begin(), defaults.end()}, false, 1350};
}

// The remainder keeps the minute: from 1350 (22:30), hour 7 gives 30 + 420 = 450, which is 07:30.
void ShapeDraft::setDeadlineHour(int hour) { deadlineMinutes = deadlineMinutes % 60 + std::clamp(hour, 0, 23) * 60; }

void ShapeDraft::setDeadlineMinute(int minute)
{
    // Integer division drops the old minute: 1350 becomes 1320, and minute 75 clamps to 59, giving
    // 1379.
    deadlineMinutes = deadlineMinutes / 60 * 60 + std::clamp(minute, 0, 59);
}

QString ShapeDraft::deadlineTitle() const
{
    return QStringLiteral("Down tools by ") +
           QString::asprintf("%02d:%02d", deadlineMinutes / 60, deadlineMinutes % 60);
}

QString ShapeDraft::shapeName(int slot) const
{
    if (slot < 0 || slot >= static_cast<int>(shapes.size())) return QStringLiteral("-");
    return shapes[static_cast<size_t>(slot)].name();
}

}  // namespace quietlume
