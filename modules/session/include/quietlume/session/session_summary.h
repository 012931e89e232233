#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace quietlume {

// How a session ended. The raw strings are stored in the journal.
enum class SessionOutcome { completed, endedEarly, deadline };

inline constexpr std::array<SessionOutcome, 3> kAllSessionOutcomes{
    SessionOutcome::completed, SessionOutcome::endedEarly, SessionOutcome::deadline};

std::string_view rawValue(SessionOutcome outcome);
std::optional<SessionOutcome> sessionOutcomeFromRaw(std::string_view raw);

// What one closed session leaves behind: a journal line and the end-of-session card.
// Its integers are 64-bit, as the journal's are.
struct SessionSummary {
    static constexpr int currentSchemaVersion = 3;

    QUuid id;
    QDateTime endedAt;
    double focusSeconds = 0;
    qint64 cyclesCompleted = 0;
    double peakEnergy = 0;
    qint64 tasksDone = 0;
    SessionOutcome outcome = SessionOutcome::endedEarly;
    QString identity;
    std::optional<qint64> rating;  // +1 or -1 once the user rates the session
    qint64 schemaVersion = currentSchemaVersion;

    SessionSummary() = default;
    SessionSummary(QUuid id, QDateTime endedAt, double focusSeconds, qint64 cyclesCompleted, double peakEnergy,
                   SessionOutcome outcome, QString identity, qint64 tasksDone = 0,
                   std::optional<qint64> rating = std::nullopt, qint64 schemaVersion = currentSchemaVersion);

    int focusMinutes() const;
    QString narrative() const { return narrative(outcome, peakEnergy, focusSeconds); }
    static QString narrative(SessionOutcome outcome, double peakEnergy, double focusSeconds);

    // One summary per id, in order of first appearance, each the last version seen:
    // a rating is appended as a second line with the same id.
    static std::vector<SessionSummary> latestPerID(const std::vector<SessionSummary> &summaries);

    friend bool operator==(const SessionSummary &, const SessionSummary &) = default;
};

// Day totals over a journal: each session counts once, in its latest version,
// when it ended on the calendar day of `on` in `zone`; negative values count as 0.
// A hand-edited journal may hold any 64-bit count: sums stop at the largest one
// rather than wrap, and keep every other figure of the line.
struct SessionDayTotals {
    static qint64 pomodoros(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone);
    static int sessions(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone);
    static double focusSeconds(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone);
    static qint64 tasksDone(const QDateTime &on, const std::vector<SessionSummary> &in, const QTimeZone &zone);
};

}  // namespace quietlume
