/*
 * Builds English ordinals and the focus caption that uses them.
 */
#include "ordinal.h"

#include <algorithm>
#include <cstdlib>

namespace quietlume {

QString ordinal(int count)
{
    // The last two digits are tested first: 112 gives 12 and keeps "th", while 22 passes the test
    // and its last digit picks "nd".
    const int lastTwo = std::abs(count % 100);
    const int last = std::abs(count % 10);
    const char *suffix = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        static const char *const kSuffixes[] = {"st", "nd", "rd"};
        if (last >= 1 && last <= 3) suffix = kSuffixes[last - 1];
    }
    return QString::number(count) + QLatin1String(suffix);
}

QString focusPhaseCaption(int sessionsToday)
{
    return QStringLiteral("focus \u00B7 ") + ordinal(std::max(1, sessionsToday)) + QStringLiteral(" today");
}

}  // namespace quietlume
