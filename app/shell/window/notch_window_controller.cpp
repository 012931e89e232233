/*
 * Builds one transparent QQuickView at the top of the primary screen and keeps the part of it that
 * takes clicks equal to the outline the presenter's state calls for. show() does the setup in a
 * fixed order: metrics, QML, native window, X properties, shape, and only then mapping. After
 * that, signals from the presenter lead to updateHitRegion(), while changes of screen and waking
 * from sleep lead to relayout(), which ends in the same place. Both work on the state in Parts,
 * where the last shape sent is kept so that repeated calls cost few X requests.
 */
#include "notch_window_controller.h"

#include "app_preferences.h"
#include "notch_layout.h"
#include "notch_presenter.h"
#include "x11_window_traits.h"

#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTransform>

#include <cstdio>
#include <functional>

namespace quietlume {

Q_LOGGING_CATEGORY(lcNotchWindow, "com.tovik.quietlume.notch-window")

namespace {

// The fallback root, used when the panel's resource is absent or its QML fails to load.
const QString kPlaceholder = QStringLiteral("qrc:/quietlume/window/NotchPlaceholder.qml");

// Esc that no view of the panel took collapses the notch: the views see it
// first (a naming field closes itself on Esc), the window only what is left.
class NotchView : public QQuickView {
public:
    // Empty until show() sets it, so the key handler tests it before calling.
    std::function<void()> onCancel;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The base call has to come first: it offers the key to the focused item and leaves the
        // event accepted or not, which is what the test below reads.
        QQuickView::keyPressEvent(event);
        if (!event->isAccepted() && event->key() == Qt::Key_Escape && onCancel) {
            onCancel();
            event->accept();
        }
    }
};

}  // namespace

// What the controller keeps between calls. The constructor fills it by position, so a field added
// or moved here needs the same change in that initialiser list.
struct NotchWindowController::Parts {
    QObject *model;
    NotchPresenter *presenter;
    QObject *tasks;
    AppPreferences *prefs;

    // Null until show() has found a screen, which is why the methods below test it.
    std::unique_ptr<NotchView> view;
    // Empty when Qt does not run on X; the drawn rectangle is still kept up to date then, but no
    // shape is set.
    std::optional<x11::Display> display;
    bool showAttempted = false;
    // In logical window coordinates, unlike the shape below, because eventFilter() compares it
    // with mouse positions.
    QRect drawn;
    QRegion shape;                // in device pixels, as last given to the X server
    // Unset means there is no record of what was sent, so the next updateHitRegion() cannot take
    // the early return.
    std::optional<bool> bounded;  // whether a bounding shape is set (no compositor)
    // Connections to the screen followed at present, kept so that watchScreens() can drop them
    // when another becomes primary.
    QMetaObject::Connection screenGeometry, screenAvailable;
};

NotchWindowController::NotchWindowController(QObject *appModel, NotchPresenter *presenter, QObject *taskStore,
                                             AppPreferences *prefs, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Parts>(Parts{appModel, presenter, taskStore, prefs, {}, {}, false, {}, {}, {}, {}, {}}))
{}

// Parts is complete only in this file, so the destructor that deletes it has to be defined here.
NotchWindowController::~NotchWindowController() = default;

QQuickWindow *NotchWindowController::window() const { return d->view.get(); }

QRect NotchWindowController::drawnRect() const { return d->drawn; }

QString NotchWindowController::rootViewResource()
{
    // The form QFile understands; loadRootView() puts "qrc" in front to get the URL
    // "qrc:/qt/qml/Quietlume/Panel/NotchRootView.qml".
    return QStringLiteral(":/qt/qml/Quietlume/Panel/NotchRootView.qml");
}

void NotchWindowController::show()
{
    if (d->showAttempted) return;
    d->showAttempted = true;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        qCWarning(lcNotchWindow) << "no screen: the app runs without the notch";
        return;
    }
    const NotchMetrics metrics =
        notchlayout::metricsFor(screen->geometry(), screen->availableGeometry(), d->presenter->statusBarThickness());
    // Set before any QML is loaded, so bindings on the presenter start from this screen's figures.
    d->presenter->setMetrics(metrics);

    d->view = std::make_unique<NotchView>();
    NotchView *view = d->view.get();
    view->setTitle(QStringLiteral("Quietlume"));
    view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    // Shown without taking the keyboard from the window the user works in.
    view->setProperty("_q_showWithoutActivating", true);
    // The format is read when the native window is created, so the alpha channel must be asked for
    // before create(). Without it the transparent clear colour could not let the desktop through.
    QSurfaceFormat format = view->format();
    format.setAlphaBufferSize(8);
    view->setFormat(format);
    view->setColor(Qt::transparent);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->onCancel = [presenter = d->presenter] { presenter->collapse(); };
    // The filter sees a mouse press before the view hands it to the QML items.
    view->installEventFilter(this);
    // Sized first: the root view lays itself out in the window's size from the start.
    view->setGeometry(notchlayout::windowFrame(metrics));
    loadRootView();
    // Makes the native window without mapping it. The X calls below need its id, and a window
    // manager reads the initial states when the window is mapped; later changes would have to be
    // requested from it by message.
    view->create();
    d->display = x11::Display::ofApplication();
    if (d->display) {
        d->display->addInitialStates(
            view->winId(), {QStringLiteral("_NET_WM_STATE_ABOVE"), QStringLiteral("_NET_WM_STATE_STICKY"),
                            QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"), QStringLiteral("_NET_WM_STATE_SKIP_PAGER")});
    } else {
        qCWarning(lcNotchWindow) << "not on an X server: the whole notch window takes clicks";
    }
    // Called before show(), so that on X the window is mapped with its input shape already in
    // place instead of catching clicks over its full 640 by 705.
    updateHitRegion();
    view->show();

    // Presenter changes made while the window was being set up came before these connections; the
    // direct call above has already taken them in.
    connect(d->presenter, &NotchPresenter::contentSizeChanged, this, &NotchWindowController::updateHitRegion);
    connect(d->presenter, &NotchPresenter::isHoveringChanged, this, &NotchWindowController::updateHitRegion);
    connect(d->presenter, &NotchPresenter::modeChanged, this, &NotchWindowController::onModeChanged);
    connect(view, &QWindow::activeChanged, this, &NotchWindowController::onActiveChanged);
    watchScreens();
    logLayout();
}

void NotchWindowController::loadRootView()
{
    NotchView *view = d->view.get();
    const bool panelBuilt = QFile::exists(rootViewResource());
    if (panelBuilt) {
        // Initial properties are applied while the root object is created, so they must be set
        // before setSource(); required properties would otherwise fail the load.
        view->setInitialProperties({{QStringLiteral("appModel"), QVariant::fromValue(d->model)},
                                    {QStringLiteral("presenter"), QVariant::fromValue<QObject *>(d->presenter)},
                                    {QStringLiteral("taskStore"), QVariant::fromValue(d->tasks)},
                                    {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(d->prefs)}});
        view->setSource(QUrl(QStringLiteral("qrc") + rootViewResource()));
        // A qrc source loads synchronously, so the status is already final here.
        if (view->status() == QQuickView::Ready) return;
        for (const QQmlError &error : view->errors()) qCWarning(lcNotchWindow).noquote() << error.toString();
        qCWarning(lcNotchWindow) << "the panel did not load; showing the plain tab";
    }
    // Replaces the four properties set above, which would otherwise be handed to the placeholder
    // too.
    view->setInitialProperties({{QStringLiteral("presenter"), QVariant::fromValue<QObject *>(d->presenter)}});
    view->setSource(QUrl(kPlaceholder));
    for (const QQmlError &error : view->errors()) qCWarning(lcNotchWindow).noquote() << error.toString();
}

// Computes the drawn rectangle and curves in logical pixels, passes the curves to a root that has
// a "shoulder" property, then scales the outline and sends it to the X server if it differs from
// the last one.
void NotchWindowController::updateHitRegion()
{
    NotchView *view = d->view.get();
    if (!view) return;
    d->drawn = notchlayout::drawnRect(view->size(), d->presenter->contentSize());
    const auto curves = notchlayout::outlineCurves(d->presenter->mode(), d->presenter->isHovering());
    if (QQuickItem *root = view->rootObject(); root && root->property("shoulder").isValid()) {
        // The stand-in tab draws the outline the shape below describes.
        root->setProperty("shoulder", curves.shoulder);
        root->setProperty("flare", curves.flare);
    }
    if (!d->display) return;
    // The X server counts device pixels.
    const qreal ratio = view->devicePixelRatio();
    // At a ratio of 2, a drawn rectangle 190 wide at x 225 becomes 380 wide at x 450.
    const QPainterPath outline = QTransform::fromScale(ratio, ratio).map(notchlayout::drawnOutline(d->drawn, curves));
    // The curves are flattened to a polygon with whole-number corners, which QRegion breaks into
    // the rectangles the Shape extension takes.
    const QRegion shape(outline.toFillPolygon().toPolygon(), Qt::WindingFill);
    // Asked of the server on each call, so a compositor that starts or stops is noticed at the
    // next update, not at the moment it happens.
    const bool bounded = !d->display->compositorRunning();
    if (shape == d->shape && d->bounded == bounded) return;
    d->display->setInputShape(view->winId(), shape);
    // Without a compositor the transparent pixels would show black: draw only the shape.
    if (bounded)
        d->display->setBoundingShape(view->winId(), shape);
    else if (d->bounded.value_or(false))
        d->display->setBoundingShape(view->winId(), std::nullopt);
    d->shape = shape;
    d->bounded = bounded;
}

void NotchWindowController::relayout()
{
    NotchView *view = d->view.get();
    QScreen *screen = QGuiApplication::primaryScreen();
    // Nothing to do before show() has made the window, or while no screen is left; a screen added
    // later calls this again.
    if (!view || !screen) return;
    const NotchMetrics metrics =
        notchlayout::metricsFor(screen->geometry(), screen->availableGeometry(), d->presenter->statusBarThickness());
    // The presenter must have the new metrics before updateHitRegion() reads its content size and
    // logLayout() its metrics.
    d->presenter->setMetrics(metrics);
    const QRect frame = notchlayout::windowFrame(metrics);
    if (view->geometry() != frame) view->setGeometry(frame);
    d->shape = QRegion();  // renewed even when nothing moved: the server may have lost it
    d->bounded.reset();
    updateHitRegion();
    logLayout();
}

void NotchWindowController::onModeChanged()
{
    updateHitRegion();
    // Expanded, the panel takes the keyboard so its keys and Esc reach it.
    if (d->presenter->isExpanded() && d->view) {
        d->view->raise();
        d->view->requestActivate();
    }
}

// Runs on gaining and on losing activation. A click into the settings leaves focusWindow()
// non-null and the notch open; a click into a terminal makes it null, and the notch collapses.
void NotchWindowController::onActiveChanged()
{
    // Another application (or the desktop) took the keyboard: the Linux form of
    // a click outside. Moving to another window of this app (the settings) keeps it open.
    if (d->view && !d->view->isActive() && d->presenter->isExpanded() && !QGuiApplication::focusWindow())
        d->presenter->collapse();
}

void NotchWindowController::watchScreens()
{
    // Moves the two geometry connections to the given screen, so a former primary no longer causes
    // a relayout. On the first call the handles are empty and disconnecting them does nothing.
    const auto follow = [this](QScreen *primary) {
        disconnect(d->screenGeometry);
        disconnect(d->screenAvailable);
        if (primary) {
            d->screenGeometry = connect(primary, &QScreen::geometryChanged, this, &NotchWindowController::relayout);
            d->screenAvailable =
                connect(primary, &QScreen::availableGeometryChanged, this, &NotchWindowController::relayout);
        }
    };
    follow(QGuiApplication::primaryScreen());
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this, follow](QScreen *primary) {
        follow(primary);
        relayout();
    });
    // These signals carry a screen that relayout() does not take; it reads the primary screen
    // afresh.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &NotchWindowController::relayout);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &NotchWindowController::relayout);
    // Displays may come back from sleep rearranged.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

// The signal comes with true before sleep and false after waking. It is connected by name and
// signature as text, so renaming this slot breaks the connection at run time, not when compiling.
void NotchWindowController::onPrepareForSleep(bool asleep)
{
    if (!asleep) relayout();
}

void NotchWindowController::logLayout()
{
    if (!d->view) return;
    const QString line = notchlayout::layoutLine(d->presenter->metrics(), d->presenter->statusBarThickness(),
                                                 d->view->geometry(), d->presenter->contentSize());
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Standard output is usually block-buffered when piped; the flush lets a reader see the line
    // at once.
    std::fflush(stdout);
}

bool NotchWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->view.get() && event->type() == QEvent::MouseButtonPress) {
        auto *press = static_cast<QMouseEvent *>(event);
        // Other presses, and right clicks on an expanded notch, go on to the QML items. Returning
        // true keeps this one from them.
        if (press->button() == Qt::RightButton && d->presenter->isCollapsed() &&
            d->drawn.contains(press->position().toPoint())) {
            emit barContextMenuRequested(press->globalPosition().toPoint());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quietlume
