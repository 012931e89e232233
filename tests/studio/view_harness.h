#pragma once

#include "view_delegate.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace quietlume::testing {

// The delegate's actions, counted.
class RecordingDelegate : public ViewDelegate {
    Q_OBJECT
public:
    using ViewDelegate::ViewDelegate;
    QStringList calls;
    void showGuide() override { calls << QStringLiteral("showGuide"); }
    void previewWhisper() override { calls << QStringLiteral("previewWhisper"); }
    void showAcknowledgements() override { calls << QStringLiteral("showAcknowledgements"); }
    void closeAcknowledgements() override { calls << QStringLiteral("closeAcknowledgements"); }
    void enterApp() override { calls << QStringLiteral("enterApp"); }
    void quit() override { calls << QStringLiteral("quit"); }
};

// One root view in a real window on the X server, built from its resource path
// with the properties the shell passes.
class ViewHarness {
public:
    ViewHarness(const QString &resource, const QVariantMap &properties, QSize size);
    ~ViewHarness();

    QQuickWindow &window() { return *m_window; }
    QQuickItem *root() const { return m_root; }
    // The first item of that object name (failing the test when there is none).
    QQuickItem *item(const QString &objectName) const;
    // Scrolls the root's column so the item is in view, then clicks its centre.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    void hover(QQuickItem *item);
    void type(const QString &text);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void settle(int ms = 60);
    void bringIntoView(QQuickItem *item);

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<QQuickItem> m_root;
};

// Searches the visual tree below `from` (itself included).
QQuickItem *findItem(QQuickItem *from, const QString &objectName);
QList<QQuickItem *> allItems(QQuickItem *from);
QQuickItem *findVisibleItem(QQuickItem *from, const QString &objectName);

// Whether the windows can be shown: the tests skip themselves without an X server.
bool haveDisplay();

// Waits, spinning the event loop, until `done` holds or `ms` have passed.
bool waitUntil(const std::function<bool()> &done, int ms = 5000);

}  // namespace quietlume::testing
