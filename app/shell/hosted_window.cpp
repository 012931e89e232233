/*
 * Wraps a QQuickView as a fixed-size window that outlives its own closing. The constructor loads
 * the named view or falls back to the empty page, centres the window, and then watches the view's
 * events so that a close request becomes a hide or the owner's callback. The window stays hidden
 * until present() is called.
 */
#include "hosted_window.h"

#include "shell_log.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace quietlume {

namespace {

const QUrl kEmptyPage(QStringLiteral("qrc:/quietlume/shell/EmptyPage.qml"));

// QFile takes ":/a/B.qml" while QML needs a URL, so the prefix makes it "qrc:/a/B.qml".
QUrl resourceUrl(const QString &resource) { return QUrl(QStringLiteral("qrc") + resource); }

}  // namespace

HostedWindow::HostedWindow(QQmlEngine *engine, Spec spec, const QVariantMap &properties, QObject *parent)
    : QObject(parent), m_view(std::make_unique<QQuickView>(engine, nullptr))
{
    m_view->setTitle(QStringLiteral("Quietlume"));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (spec.closable) flags |= Qt::WindowCloseButtonHint;
    m_view->setFlags(flags);
    m_view->setMinimumSize(spec.contentSize);
    m_view->setMaximumSize(spec.contentSize);
    m_view->resize(spec.contentSize);

    if (QFile::exists(spec.viewResource)) {
        m_view->setInitialProperties(properties);
        m_view->setSource(resourceUrl(spec.viewResource));
        // Read straight after setSource(), so anything short of Ready with a root object counts as
        // a failure and leads to the empty page.
        m_showsView = m_view->status() == QQuickView::Ready && m_view->rootObject();
        if (!m_showsView) qCWarning(lcShell) << "the view" << spec.viewResource << "did not load:" << m_view->errors();
    }
    if (!m_showsView) {
        // Clears the properties meant for the named view, so that they are not applied to the
        // empty page.
        m_view->setInitialProperties({});
        m_view->setSource(kEmptyPage);
    }

    // Centred once, when made; afterwards it stays where the user put it.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // For an area 1920 wide starting at 0, center().x() is 959, so a window 600 wide lands at
        // 659.
        m_view->setPosition(area.center().x() - spec.contentSize.width() / 2,
                            area.center().y() - spec.contentSize.height() / 2);
    }
    m_view->installEventFilter(this);
}

HostedWindow::~HostedWindow() = default;

void HostedWindow::present()
{
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void HostedWindow::hide() { m_view->hide(); }

bool HostedWindow::isVisible() const { return m_view->isVisible(); }

bool HostedWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view.get() && event->type() == QEvent::Close) {
        // Keep the window and its view; only hide it (or do what its owner asks).
        event->ignore();
        if (m_onCloseRequest)
            m_onCloseRequest();
        else
            m_view->hide();
        // Returning true ends the event here, so the view's own close handling does not run.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quietlume
