#pragma once

// The texts of the session summary card, chosen from its figures. Optional lines
// are empty strings when the card shows no such line.

#include <QString>

namespace quietlume {

enum class SessionOutcome;

namespace SummaryTexts {

// "session complete", "session ended", "down tools".
QString title(SessionOutcome outcome);
// "25 minutes of focus", "1 hour of focus", "2 hours 5 minutes of focus"; the
// word stays "minutes" for one minute too.
QString focusPhrase(int minutes);
// The focus phrase of a duration: whole minutes toward zero, negatives as 0.
QString focusPhraseForSeconds(double seconds);
// From the session's completed cycles and today's: "2 pomodoros · 5 today",
// "1 pomodoro today", "3 today", or no line.
QString pomodoroLine(int cyclesCompleted, int pomodorosToday);
// "1 task done", "3 tasks done", or no line below 1.
QString taskLine(int tasksDone);
// From the second session of the day: "today · 1 hour 40 minutes of focus · 3 tasks".
QString dayLine(double focusSecondsToday, int tasksDoneToday, int sessionsToday);

}  // namespace SummaryTexts

}  // namespace quietlume
