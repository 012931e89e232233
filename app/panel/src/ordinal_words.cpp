/*
 * Writes a number with its English ordinal suffix.
 */
#include "ordinal_words.h"
namespace quietlume {
QString ordinalWord(int n)
{
    const int lastTwo = n % 100, last = n % 10;
    const char *suffix = "th";
    // 112 leaves 12 and reads 112th; 122 leaves 22 and reads 122nd.
    if (lastTwo < 11 || lastTwo > 13) {
        if (last == 1) suffix = "st";
        else if (last == 2) suffix = "nd";
        else if (last == 3) suffix = "rd";
    }
    return QString::number(n) + QLatin1String(suffix);
}
}
