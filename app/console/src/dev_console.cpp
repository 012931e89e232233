/*
 * Checks whether the console was asked for, and creates its QML window over the app model.
 */
#include "dev_console.h"

#include "quietlume/appmodel/app_model.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace quietlume::DevConsole {

namespace {
Q_LOGGING_CATEGORY(lcConsole, "com.tovik.quietlume.console")
const QUrl kView(QStringLiteral("qrc:/qt/qml/Quietlume/Console/ConsoleView.qml"));
}  // namespace

bool requested() { return qEnvironmentVariable("QUIETLUME_DEV_CONSOLE") == QStringLiteral("1"); }

QQuickWindow *open(AppModel &model, QQmlEngine &engine)
{
    QQmlComponent component(&engine, kView);
    QObject *made = component.createWithInitialProperties(
        {{QStringLiteral("appModel"), QVariant::fromValue(static_cast<QObject *>(&model))}});
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        qCWarning(lcConsole).noquote() << "the tuning console could not be made:" << component.errorString();
        // The root may be null or an object that is not a window; delete handles both.
        delete made;
        return nullptr;
    }
    // C++ ownership keeps the QML garbage collector away from the window, and the engine as
    // QObject parent deletes it. The cast selects QObject's setParent, which QWindow hides with
    // its own.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    static_cast<QObject *>(window)->setParent(&engine);
    window->show();
    return window;
}

}  // namespace quietlume::DevConsole
