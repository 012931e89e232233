/*
 * Turns the figures of a finished session into the short lines shown to the user. Each function
 * depends only on its arguments and returns an empty string where a line is to be left out.
 * dayLine() builds on focusPhraseForSeconds(), which reduces seconds to whole minutes for
 * focusPhrase().
 */
#include "summary_texts.h"

#include "quietlume/session/session_summary.h"

#include <algorithm>
#include <cmath>

namespace quietlume::SummaryTexts {

namespace {
const QString kDot = QStringLiteral(" \u00B7 ");
}

QString title(SessionOutcome outcome)
{
    switch (outcome) {
        case SessionOutcome::completed: return QStringLiteral("session complete");
        case SessionOutcome::endedEarly: return QStringLiteral("session ended");
        case SessionOutcome::deadline: return QStringLiteral("down tools");
    }
    return QStringLiteral("session ended");
}

QString focusPhrase(int minutes)
{
    if (minutes < 60) return QString::number(minutes) + QStringLiteral(" minutes of focus");
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    const QString word = hours == 1 ? QStringLiteral("hour") : QStringLiteral("hours");
    if (rest == 0) return QStringLiteral("%1 %2 of focus").arg(hours).arg(word);
    return QStringLiteral("%1 %2 %3 minutes of focus").arg(hours).arg(word).arg(rest);
}

QString focusPhraseForSeconds(double seconds)
{
    // NaN and negatives read as no focus; a huge value must not overflow int.
    if (!(seconds > 0)) return focusPhrase(0);
    // Partial minutes are dropped, so 3599 seconds reads as 59 minutes. The cap is applied while
    // the value is still a double, because converting an out-of-range double to int is undefined.
    return focusPhrase(int(std::min(std::trunc(seconds / 60.0), 1.0e9)));
}

// Today's figure is added only when it exceeds the session's: 2 and 5 give both numbers, while 3
// and 3 give just "3 pomodoros today". With no cycle in the session, 0 and 4 give "4 today".
QString pomodoroLine(int cyclesCompleted, int pomodorosToday)
{
    const int a = cyclesCompleted;
    const int b = pomodorosToday;
    if (a == 0) return std::max(a, b) < 1 ? QString() : QString::number(b) + QStringLiteral(" today");
    const QString word = a == 1 ? QStringLiteral("pomodoro") : QStringLiteral("pomodoros");
    if (a < b)
        return QString::number(a) + QLatin1Char(' ') + word + kDot + QString::number(b) + QStringLiteral(" today");
    return QString::number(a) + QLatin1Char(' ') + word + QStringLiteral(" today");
}

QString taskLine(int tasksDone)
{
    if (tasksDone < 1) return {};
    if (tasksDone == 1) return QStringLiteral("1 task done");
    return QString::number(tasksDone) + QStringLiteral(" tasks done");
}

QString dayLine(double focusSecondsToday, int tasksDoneToday, int sessionsToday)
{
    // With a single session the day's totals would only repeat that session's own lines.
    if (sessionsToday < 2) return {};
    QString line = QStringLiteral("today") + kDot + focusPhraseForSeconds(focusSecondsToday);
    if (tasksDoneToday == 1)
        line += kDot + QStringLiteral("1 task");
    else if (tasksDoneToday > 1)
        line += kDot + QString::number(tasksDoneToday) + QStringLiteral(" tasks");
    return line;
}

}  // namespace quietlume::SummaryTexts
