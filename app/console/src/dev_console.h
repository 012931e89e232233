#pragma once

class QQmlEngine;
class QQuickWindow;

namespace quietlume {

class AppModel;

// The developer tuning console: a window over the app model that none of the app's
// own windows shows. Built only with QL_DEV_TOOLS=ON; opened when the app starts with
// QUIETLUME_DEV_CONSOLE=1.
namespace DevConsole {

// QUIETLUME_DEV_CONSOLE is "1".
bool requested();

// Makes and shows the console over `model`; the engine owns the window. Nothing (and
// one log line) when the view cannot be made.
QQuickWindow *open(AppModel &model, QQmlEngine &engine);

}  // namespace DevConsole

}  // namespace quietlume
