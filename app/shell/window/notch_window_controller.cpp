#include "notch_window_controller.h"

#include <QQuickWindow>

namespace quietlume {

struct NotchWindowController::Parts {
    AppModel *model = nullptr;
    NotchPresenter *presenter = nullptr;
    TaskStore *tasks = nullptr;
    AppPreferences *prefs = nullptr;
};

NotchWindowController::NotchWindowController(AppModel *model, NotchPresenter *presenter,
                                             TaskStore *tasks, AppPreferences *prefs,
                                             QObject *parent)
    : QObject(parent), d(std::make_unique<Parts>(Parts{model, presenter, tasks, prefs}))
{
}

NotchWindowController::~NotchWindowController() = default;

void NotchWindowController::show() {}
QQuickWindow *NotchWindowController::window() const { return nullptr; }
QRect NotchWindowController::drawnRect() const { return {}; }
QString NotchWindowController::rootViewResource()
{
    return QStringLiteral(":/qt/qml/Quietlume/Panel/NotchRootView.qml");
}
void NotchWindowController::updateHitRegion() {}
void NotchWindowController::relayout() {}
bool NotchWindowController::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}

} // namespace quietlume
