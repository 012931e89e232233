#pragma once

// The keys every window of the app answers before a focused control sees them:
// Ctrl+Q quits and Ctrl+, opens the settings anywhere; Ctrl+W closes the
// settings, the guide and the acknowledgements; Esc closes the acknowledgements
// as their "Done" does.

#include <Qt>

namespace quietlume {

enum class AppWindow { Settings, Guide, Acknowledgements, Other };
enum class WindowKeyAction { None, Quit, ShowOptions, CloseWindow };

WindowKeyAction windowKeyAction(int key, Qt::KeyboardModifiers modifiers, AppWindow window);

}  // namespace quietlume
