#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quietlume {

// The preset files' time form: ISO 8601 internet date-time in UTC to whole seconds,
// "2026-12-14T23:19:34Z". Nothing for an invalid time or a year outside 0000 to 9999.
std::optional<QString> formatIsoSeconds(const QDateTime &time);

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction of a second and a zone of "Z"
// or "+HH:MM"/"-HH:MM". Anything else (a date alone, missing zone) is nothing.
std::optional<QDateTime> parseIsoDateTime(const QString &text);

}  // namespace quietlume
