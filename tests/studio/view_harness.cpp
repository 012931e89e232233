/*
 * Builds one QML view in a window of its own and plays mouse and key input into it, running the
 * event loop after each step so that bindings and layout catch up. Input meant for an item scrolls
 * it into view, maps its centre to window coordinates and sends the event there. Items are found
 * by object name in the visual tree. A view that fails to load leaves a recorded failure and a
 * null root, which the searches accept.
 */
#include "view_harness.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QTest>

#include <gtest/gtest.h>

namespace quietlume::testing {

ViewHarness::ViewHarness(const QString &resource, const QVariantMap &properties, QSize size)
    : m_window(std::make_unique<QQuickWindow>())
{
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&m_engine, QUrl(resource));
    if (!component.isReady()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    QObject *made = component.createWithInitialProperties(properties);
    m_root = qobject_cast<QQuickItem *>(made);
    if (!m_root) {
        ADD_FAILURE() << "the root of " << resource.toStdString()
                      << " is not an item: " << component.errorString().toStdString();
        // Nothing else owns the object yet. It may also be null when creation failed, which delete
        // allows.
        delete made;
        return;
    }
    m_window->resize(size);
    m_root->setParentItem(m_window->contentItem());
    m_root->setSize(size);
    m_window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->requestActivate();
    // Without a window manager activation may not be reported; keys still reach the window.
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(m_window.get(), 2000);
    settle(100);
}

// The content item is only the root's visual parent and does not own it. Deleting it here happens
// while the window and the engine still exist.
ViewHarness::~ViewHarness() { delete m_root; }

QQuickItem *findItem(QQuickItem *from, const QString &objectName)
{
    if (!from) return nullptr;
    if (from->objectName() == objectName) return from;
    // Items a Repeater or a Loader makes hang in the visual tree, not always in the object tree.
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = findItem(child, objectName)) return found;
    return nullptr;
}

// Several items may share a name, such as one button per row; findItem would stop at the first
// even if it is hidden.
QQuickItem *findVisibleItem(QQuickItem *from, const QString &objectName)
{
    for (QQuickItem *item : allItems(from))
        if (item->objectName() == objectName && item->isVisible()) return item;
    return nullptr;
}

QList<QQuickItem *> allItems(QQuickItem *from)
{
    QList<QQuickItem *> items;
    if (!from) return items;
    items << from;
    for (QQuickItem *child : from->childItems()) items << allItems(child);
    return items;
}

QQuickItem *ViewHarness::item(const QString &objectName) const
{
    QQuickItem *found = findItem(m_root, objectName);
    if (!found) ADD_FAILURE() << "no item named " << objectName.toStdString();
    return found;
}

void ViewHarness::bringIntoView(QQuickItem *item)
{
    const QVariant flickable = m_root->property("flickable");
    // A root without this property yields null, and the view then stays where it is.
    auto *flick = flickable.value<QQuickItem *>();
    if (!flick || !item) return;
    const QPointF inContent = item->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0));
    const qreal viewHeight = flick->height();
    const qreal maxY = std::max<qreal>(0, flick->property("contentHeight").toReal() - viewHeight);
    // Aims to put the item's top a third of the way down, within the scroll range. With a view of
    // 600 and content of 1000, maxY is 400: an item at 500 scrolls to 300, one at 100 to 0 and one
    // at 900 to 400.
    const qreal target = std::clamp<qreal>(inContent.y() - viewHeight / 3, 0, maxY);
    flick->setProperty("contentY", target);
    settle();
}

void ViewHarness::click(QQuickItem *item, Qt::MouseButton button)
{
    // This leaves only click(); the failure is recorded and the calling test goes on.
    ASSERT_TRUE(item);
    bringIntoView(item);
    settle();  // a layout that just changed is placed on the next frame
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // The pointer arrives before the press, so hover effects are in place when the button goes
    // down.
    QTest::mouseMove(m_window.get(), centre);
    settle(30);
    QTest::mouseClick(m_window.get(), button, Qt::NoModifier, centre);
    settle();
}

void ViewHarness::hover(QQuickItem *item)
{
    ASSERT_TRUE(item);
    bringIntoView(item);
    QTest::mouseMove(m_window.get(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    settle();
}

void ViewHarness::type(const QString &text)
{
    // Each character passes through Latin-1, so other text cannot be typed this way.
    for (const QChar c : text) QTest::keyClick(m_window.get(), c.toLatin1());
    settle();
}

void ViewHarness::key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_window.get(), key, modifiers);
    settle();
}

void ViewHarness::settle(int ms) { QTest::qWait(ms); }

// The test program's main makes the application only when DISPLAY is set, so its existence stands
// for a display.
bool haveDisplay() { return QGuiApplication::instance() != nullptr; }

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

}  // namespace quietlume::testing
