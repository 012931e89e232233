/*
 * Maps one key press and the kind of window it came to onto an action, which the caller has to
 * carry out; nothing is kept between calls.
 */
#include "window_keys.h"

namespace quietlume {

WindowKeyAction windowKeyAction(int key, Qt::KeyboardModifiers modifiers, AppWindow window)
{
    // The keypad flag comes with some layouts' keys and changes nothing here.
    modifiers &= ~Qt::KeypadModifier;
    // Equality, not a bit test: Ctrl+Shift+Q matches neither branch and gives None.
    if (modifiers == Qt::ControlModifier) {
        switch (key) {
            case Qt::Key_Q: return WindowKeyAction::Quit;
            case Qt::Key_Comma: return WindowKeyAction::ShowOptions;
            case Qt::Key_W: return window == AppWindow::Other ? WindowKeyAction::None : WindowKeyAction::CloseWindow;
            default: return WindowKeyAction::None;
        }
    }
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape && window == AppWindow::Acknowledgements)
        return WindowKeyAction::CloseWindow;
    return WindowKeyAction::None;
}

}  // namespace quietlume
