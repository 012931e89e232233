/*
 * Pure functions that turn plain state values into the panel's short texts. They keep no state and
 * call no view, so the same inputs give the same words. Where several conditions compete, the
 * first test that matches wins, which makes the order of the tests the order of precedence.
 */
#include "panel_labels.h"

#include "ordinal.h"

#include <QStringList>

namespace quietlume {

namespace {

// Spaces and tabs only: a prompt's own line breaks are part of what was typed.
QString trimSpacesAndTabs(const QString &text)
{
    // The range is half-open: two spaces, "rain" and a tab give begin 2 and end 6, so four
    // characters are kept. The second loop stops at begin, so a text of blanks alone comes out
    // empty.
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

// A rest lock wins over playing, and playing over idle. An empty identity while playing falls back
// to the product name.
BarRight barRight(std::optional<RestLock> lock, bool isRunning, const QString &identity)
{
    if (lock) return {eyebrow(*lock), BarRight::Style::Rest};
    if (isRunning) return {identity.isEmpty() ? kProductName : identity, BarRight::Style::Playing};
    return {kProductName, BarRight::Style::Idle};
}

QString phaseLabel(const PhaseInputs &in)
{
    // An active session may still lack a phase, and this test also guards the dereference in the
    // switch.
    if (!in.sessionActive || !in.phase) return in.choiceLabel;
    switch (in.phase->kind) {
        case SessionPhaseKind::idle: return in.choiceLabel;
        case SessionPhaseKind::breakTime: return QStringLiteral("break · walk it off");
        case SessionPhaseKind::finished: return QStringLiteral("session complete");
        // Focus alone leaves the switch, so the endless flag changes nothing during a break or
        // after the finish.
        case SessionPhaseKind::focus: break;
    }
    if (in.endless) return QStringLiteral("solo · endless");
    return focusPhaseCaption(in.sessionsToday);
}

QString recordHint(bool isRunning, bool restLocked)
{
    if (isRunning) return QStringLiteral("click the record to pause");
    return restLocked ? QStringLiteral("nothing starts until you're back")
                      : QStringLiteral("click the record to begin");
}

QString deadlineLine(const QString &cutoffLabel) { return QStringLiteral("down tools by ") + cutoffLabel; }

StatusLine statusLine(const QString &status, const QString &taskProblem)
{
    if (!taskProblem.isEmpty()) return {taskProblem, true};
    if (status == QLatin1String("idle")) return {QStringLiteral(" "), false};
    return {status, true};
}

std::optional<QString> identityWords(const QString &identity)
{
    const QString words = trimSpacesAndTabs(identity);
    // Compared after trimming, so the product name with spaces around it also counts as no sound.
    if (words.isEmpty() || words == kProductName) return std::nullopt;
    return words;
}

QString promptRestText(const QString &identity)
{
    return identityWords(identity).value_or(QStringLiteral("say a sound"));
}

QString recallHint(const QStringList &history)
{
    return history.isEmpty() ? QStringLiteral(" ") : QStringLiteral("↑ ") + history.first();
}

QString taskRestLine(int done, int total)
{
    // Without this an empty list would read "0 of 0 done"; with 2 and 5 the result is "2 of 5
    // done".
    if (total <= 0) return QStringLiteral("add a task");
    return QStringLiteral("%1 of %2 done").arg(done).arg(total);
}

QString columnCaption(const QString &title, int count)
{
    return count < 1 ? title : QStringLiteral("%1 · %2").arg(title).arg(count);
}

}  // namespace quietlume
