#pragma once

#include "quietlume/session/session_summary.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quietlume {

// One journal line: a compact JSON object with sorted snake-case keys, the id in
// upper-case hex and the end time as UTC ISO 8601 to the second. No line feed.
// A summary with a non-finite number cannot be written and gives nothing.
std::optional<QByteArray> encodeSummaryLine(const SessionSummary &summary);

// Reads one line back; a missing required key, a wrong type or an unknown
// outcome gives nothing.
std::optional<SessionSummary> decodeSummaryLine(QByteArrayView line);

}  // namespace quietlume
