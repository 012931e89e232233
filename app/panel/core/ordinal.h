#pragma once

#include <QString>

namespace quietlume {

// "1st", "2nd", "3rd", "4th", "11th", "21st", "112th": the count's digits and
// its English suffix.
QString ordinal(int count);

// "focus · 3rd today": the head's caption during a focus phase; counts below 1
// read as the first session.
QString focusPhaseCaption(int sessionsToday);

}  // namespace quietlume
