#pragma once

// The panel's key monitors. Each watches its window's key presses while it is
// active, before the focused control sees them, hands its plain keys to the
// host's functions and swallows a key only when the function says it used it.
// Declared inside the view that owns the keys; leaving the screen removes it.
//
//   ArrowKeyRecall { active: field.activeFocus; up: () => ...; down: () => ... }
//   TaskCursorKeys { active: ...; move: step => ...; confirm: () => ... }

#include "key_rules.h"

#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class KeyMonitor : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // Whether a monitor is installed now (for tests and the gallery).
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)

public:
    explicit KeyMonitor(QQuickItem *parent = nullptr);
    ~KeyMonitor() override;

    bool active() const { return m_active; }
    void setActive(bool active);
    bool listening() const { return !m_window.isNull(); }

signals:
    void activeChanged();
    void listeningChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    // The key's handler: true when the key was used (and is swallowed).
    virtual bool handle(PanelKey key) = 0;
    static bool callForBool(QJSValue function, const QJSValueList &arguments);

private:
    void refresh();

    bool m_active = false;
    QPointer<QQuickWindow> m_window;
};

class ArrowKeyRecall : public KeyMonitor {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QJSValue up READ up WRITE setUp)
    Q_PROPERTY(QJSValue down READ down WRITE setDown)

public:
    using KeyMonitor::KeyMonitor;
    QJSValue up() const { return m_up; }
    void setUp(const QJSValue &function) { m_up = function; }
    QJSValue down() const { return m_down; }
    void setDown(const QJSValue &function) { m_down = function; }

protected:
    bool handle(PanelKey key) override;

private:
    QJSValue m_up;
    QJSValue m_down;
};

class TaskCursorKeys : public KeyMonitor {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QJSValue move READ move WRITE setMove)
    Q_PROPERTY(QJSValue confirm READ confirm WRITE setConfirm)

public:
    using KeyMonitor::KeyMonitor;
    QJSValue move() const { return m_move; }
    void setMove(const QJSValue &function) { m_move = function; }
    QJSValue confirm() const { return m_confirm; }
    void setConfirm(const QJSValue &function) { m_confirm = function; }

protected:
    bool handle(PanelKey key) override;

private:
    QJSValue m_move;
    QJSValue m_confirm;
};

}  // namespace quietlume
