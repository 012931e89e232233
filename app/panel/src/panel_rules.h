#pragma once

// The small decisions of the panel's component views, reachable from QML as the
// singleton PanelRules: texts, help lines, the add row's outcome and the cursor.

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class PanelRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum class AddOutcome { Added, Ignored, Refused };
    Q_ENUM(AddOutcome)

    using QObject::QObject;

    // Return in an add row: the store takes the text (Added), a blank text is
    // ignored without a word (Ignored), and a real text is refused only because
    // the list is full (Refused: the limit line shows, the text stays).
    Q_INVOKABLE quietlume::PanelRules::AddOutcome submitTask(QObject *taskStore, const QString &text) const;
    // The card's help by its task's status.
    Q_INVOKABLE QString taskCardHelp(const QString &status) const;
    // The limit line's text; a single space keeps its height while hidden.
    Q_INVOKABLE QString limitLineText(bool showing) const;
    // The limit line goes as soon as the list has room again.
    Q_INVOKABLE bool listHasRoom(int taskCount) const;
    Q_INVOKABLE QString ordinal(int count) const;
    Q_INVOKABLE QString focusPhaseCaption(int sessionsToday) const;
    // The task zone's cursor after a step over the open task ids ("" is none).
    Q_INVOKABLE QString movedTaskCursor(const QString &cursor, int step, const QStringList &openIds) const;
    // The ember dot pulses only while asked to and motion is welcome.
    Q_INVOKABLE bool emberBreathes(bool breathing, bool reduceMotion) const;
};

}  // namespace quietlume
