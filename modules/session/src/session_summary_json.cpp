/*
 * Converts one session summary to a compact JSON object and back. Both directions are all or
 * nothing: a summary that JSON cannot hold yields no bytes, and a line with a missing or malformed
 * required field yields no summary. Only the task count and the rating may be left out. The key
 * constants are shared by both directions, so renaming one also changes which stored lines can be
 * read.
 */
#include "quietlume/session/session_summary_json.h"

#include "json_entries.h"
#include "raw_string.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace quietlume {

namespace {

const QString kId = QStringLiteral("id");
const QString kEndedAt = QStringLiteral("ended_at");
const QString kFocusSeconds = QStringLiteral("focus_seconds");
const QString kCyclesCompleted = QStringLiteral("cycles_completed");
const QString kPeakEnergy = QStringLiteral("peak_energy");
const QString kTasksDone = QStringLiteral("tasks_done");
const QString kOutcome = QStringLiteral("outcome");
const QString kIdentity = QStringLiteral("identity");
const QString kRating = QStringLiteral("rating");
const QString kSchemaVersion = QStringLiteral("schema_version");

// An optional key: absent or null is fine, present with another type is not.
bool isAbsent(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isUndefined() || v.isNull();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    // Checked first because QUuid::fromString accepts other spellings, such as braces, and reports
    // failure as a null id rather than an error.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

// Internet date-time to the second, with Z or a numeric offset.
std::optional<QDateTime> parseDate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:?\\d{2})$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks only the shape: 2023-02-30T10:00:00Z matches it but is no real date, and
    // is refused here.
    if (!parsed.isValid()) return std::nullopt;
    // Offsets are folded into UTC: 2023-05-01T01:00:00+02:00 becomes 2023-04-30T23:00:00Z.
    return parsed.toUTC();
}

}  // namespace

std::optional<QByteArray> encodeSummaryLine(const SessionSummary &s)
{
    // JSON has no NaN or infinity, and an invalid date would be written as empty text, which
    // decoding refuses.
    if (!std::isfinite(s.focusSeconds) || !std::isfinite(s.peakEnergy) || !s.endedAt.isValid()) return std::nullopt;
    QJsonObject o;  // QJsonObject keeps its keys sorted, which the format asks for
    o.insert(kId, s.id.toString(QUuid::WithoutBraces).toUpper());
    // Qt::ISODate leaves out milliseconds, so a decoded summary can end up to a second earlier
    // than the one encoded. UTC gives the trailing Z that parseDate accepts.
    o.insert(kEndedAt, s.endedAt.toUTC().toString(Qt::ISODate));
    o.insert(kFocusSeconds, s.focusSeconds);
    o.insert(kCyclesCompleted, s.cyclesCompleted);
    o.insert(kPeakEnergy, s.peakEnergy);
    o.insert(kTasksDone, s.tasksDone);
    o.insert(kOutcome, toQString(rawValue(s.outcome)));
    o.insert(kIdentity, s.identity);
    // An unset rating leaves the key out, and decoding reads that as no rating.
    if (s.rating) o.insert(kRating, *s.rating);
    o.insert(kSchemaVersion, s.schemaVersion);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<SessionSummary> decodeSummaryLine(QByteArrayView line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();

    const auto idText = jsonString(o, kId);
    const auto dateText = jsonString(o, kEndedAt);
    const auto outcomeText = jsonString(o, kOutcome);
    // The three texts are dereferenced just below, so they must be present before any is parsed.
    if (!idText || !dateText || !outcomeText) return std::nullopt;
    const auto id = parseUuid(*idText);
    const auto endedAt = parseDate(*dateText);
    const auto outcome = sessionOutcomeFromRaw(outcomeText->toStdString());
    const auto focusSeconds = jsonNumber(o, kFocusSeconds);
    const auto cycles = jsonInteger(o, kCyclesCompleted);
    const auto peak = jsonNumber(o, kPeakEnergy);
    const auto identity = jsonString(o, kIdentity);
    const auto schema = jsonInteger(o, kSchemaVersion);
    if (!id || !endedAt || !outcome || !focusSeconds || !cycles || !peak || !identity || !schema) return std::nullopt;

    // An absent or null count means 0, but a present value that is not accepted as an integer
    // refuses the whole line.
    qint64 tasksDone = 0;
    if (!isAbsent(o, kTasksDone)) {
        const auto t = jsonInteger(o, kTasksDone);
        if (!t) return std::nullopt;
        tasksDone = *t;
    }
    // Unlike the task count, a missing rating stays distinct from 0.
    std::optional<qint64> rating;
    if (!isAbsent(o, kRating)) {
        rating = jsonInteger(o, kRating);
        if (!rating) return std::nullopt;
    }
    return SessionSummary(*id, *endedAt, *focusSeconds, *cycles, *peak, *outcome, *identity, tasksDone, rating,
                          *schema);
}

}  // namespace quietlume
