/*
 * Converts between QDateTime and ISO 8601 text, always giving times in UTC. Writing keeps whole
 * seconds and ends in Z; reading also takes a fraction and a numeric offset. The parser checks
 * fixed positions up to the seconds, then moves a cursor over the optional fraction and the
 * required zone, and refuses anything left over.
 */
#include "iso_date.h"

#include <QTimeZone>

namespace quietlume {

namespace {

// Reads `count` ASCII digits at `at`; nothing when any of them is not a digit.
std::optional<int> digitsAt(const QString &text, qsizetype at, int count)
{
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text.at(at + i).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// False past the end of the text, so callers can probe a position without checking the length
// first.
bool charAt(const QString &text, qsizetype at, char16_t expected)
{
    return at < text.size() && text.at(at).unicode() == expected;
}

}  // namespace

std::optional<QString> formatIsoSeconds(const QDateTime &time)
{
    if (!time.isValid()) return std::nullopt;
    const QDateTime utc = time.toUTC();
    const int year = utc.date().year();
    // The parser reads exactly four year digits, so a year outside this range could not be read
    // back.
    if (year < 0 || year > 9999) return std::nullopt;
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 5, 2);
    const auto day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2);
    const auto minute = digitsAt(text, 14, 2);
    const auto second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !charAt(text, 4, u'-') || !charAt(text, 7, u'-') ||
        !charAt(text, 10, u'T') || !charAt(text, 13, u':') || !charAt(text, 16, u':'))
        return std::nullopt;

    qsizetype at = 19;
    int millis = 0;
    if (charAt(text, at, u'.')) {
        ++at;
        const qsizetype fractionStart = at;
        int scale = 100;
        // Digits after the third are read but add nothing, as scale has reached 0: ".25" gives 200
        // + 50 = 250 and ".1239" gives 123. The 0x80 test keeps out digits of other scripts, which
        // isDigit() accepts.
        while (at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 0x80) {
            millis += scale * (text.at(at).unicode() - u'0');
            scale /= 10;
            ++at;
        }
        if (at == fractionStart) return std::nullopt;
    }

    int offsetSeconds = 0;
    if (charAt(text, at, u'Z')) {
        ++at;
    } else if (charAt(text, at, u'+') || charAt(text, at, u'-')) {
        const int sign = charAt(text, at, u'-') ? -1 : 1;
        const auto offsetHours = digitsAt(text, at + 1, 2);
        const auto offsetMinutes = digitsAt(text, at + 4, 2);
        if (!offsetHours || !offsetMinutes || !charAt(text, at + 3, u':') || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        // "+02:30" gives 9000 seconds and "-05:00" gives -18000.
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
        at += 6;
    } else {
        // A time without a zone is refused rather than taken as local time.
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, millis);
    // The digit checks let through values such as month 13, 30 February or hour 24; these are
    // caught here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // The offset is taken off by toUTC(): 23:19:34+02:00 becomes 21:19:34 UTC.
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

}  // namespace quietlume
