#pragma once

// The panel's key monitor: an event filter on the panel's window, so it sees an
// arrow key or Return before the focused text field does (a Keys handler on the
// field would come too late: the field eats Up and Down). Prompt recall listens
// while the prompt box has focus, the task cursor only while no text field has
// focus; so a key never means both.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

namespace quietlume {

class NotchPanel;

class PanelKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Any item of the panel: the filter goes on its window, and follows it.
    Q_PROPERTY(QQuickItem *host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(quietlume::NotchPanel *panel READ panel WRITE setPanel NOTIFY panelChanged)

public:
    explicit PanelKeys(QObject *parent = nullptr);
    ~PanelKeys() override;

    QQuickItem *host() const { return m_host; }
    void setHost(QQuickItem *host);
    NotchPanel *panel() const { return m_panel; }
    void setPanel(NotchPanel *panel);

    // Whether the window's focused item takes typed text.
    static bool isTextField(const QObject *item);

signals:
    void hostChanged();
    void panelChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach(QQuickWindow *window);

    QPointer<QQuickItem> m_host;
    QPointer<NotchPanel> m_panel;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowConnection;
};

} // namespace quietlume
