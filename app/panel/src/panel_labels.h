#pragma once

// The words the notch panel shows, chosen from the app's state. Views only
// place them; every choice of text lives here where a table test reaches it.

#include "quietlume/session/phase_signal.h"
#include "quietlume/session/rest_lock.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quietlume {

inline const QString kProductName = QStringLiteral("Quietlume");

// The right wing of the collapsed bar.
struct BarRight {
    enum class Style { Rest, Playing, Idle };
    QString text;
    Style style = Style::Idle;
    friend bool operator==(const BarRight &, const BarRight &) = default;
};
BarRight barRight(std::optional<RestLock> lock, bool isRunning, const QString &identity);

// The caption over the session head's clock while a session runs.
struct PhaseInputs {
    bool sessionActive = false;
    std::optional<PhaseSignal> phase;
    bool endless = false;
    QString choiceLabel;    // the chosen shape's name, or "endless"
    int sessionsToday = 0;  // counts the open session
};
QString phaseLabel(const PhaseInputs &in);

// The hint under the session head's clock.
QString recordHint(bool isRunning, bool restLocked);

// The line under the top row while a daily cutoff is set.
QString deadlineLine(const QString &cutoffLabel);

// The status line keeps its height when there is nothing to say. A problem with
// today's list (it could not be read or saved) goes before the app model's
// status: the user's words are at stake, and it lasts only until a save works.
struct StatusLine {
    QString text;
    bool shown = false;
    friend bool operator==(const StatusLine &, const StatusLine &) = default;
};
StatusLine statusLine(const QString &status, const QString &taskProblem = {});

// The name of the sound for the prompt zone's resting line: the identity trimmed
// of spaces and tabs, nothing when it is empty or only the product name.
std::optional<QString> identityWords(const QString &identity);
QString promptRestText(const QString &identity);

// The hint under the prompt box: the newest earlier prompt, or a blank that
// keeps the row's height.
QString recallHint(const QStringList &history);

// The task zone's resting line and its column captions.
QString taskRestLine(int done, int total);
QString columnCaption(const QString &title, int count);

}  // namespace quietlume
