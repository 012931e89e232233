#pragma once

// Stepping through the prompt history (newest first) with Up and Down while the
// prompt box has focus. Up from the typed text saves it as the draft; Down past
// the newest entry brings the draft back.

#include <QObject>
#include <QString>
#include <QStringList>

namespace quietlume {

class PromptRecall : public QObject {
    Q_OBJECT
    // The history entry shown, or -1 while the box shows what the user typed.
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
    Q_PROPERTY(bool recalling READ recalling NOTIFY indexChanged)

public:
    using QObject::QObject;

    int index() const { return m_index; }
    bool recalling() const { return m_index >= 0; }
    QString draft() const { return m_draft; }

    // Up. False (the key goes on to the field) only with an empty history; at the
    // oldest entry the key is used up and nothing changes.
    Q_INVOKABLE bool older(const QStringList &history, const QString &fieldText);
    // Down. False (the key goes on) while no entry is shown.
    Q_INVOKABLE bool newer(const QStringList &history);
    // Focus left the box or a prompt was submitted: recall ends, the draft goes.
    Q_INVOKABLE void reset();

signals:
    void indexChanged();
    // The text the box shows after a handled step.
    void recalled(const QString &text);

private:
    void show(int index, const QString &text);

    int m_index = -1;
    QString m_draft;
};

}  // namespace quietlume
