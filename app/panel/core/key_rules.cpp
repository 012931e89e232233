/*
 * Sorts key presses for the panel by pure rules that hold no state.
 */
#include "key_rules.h"

namespace quietlume {

PanelKey plainPanelKey(int key, Qt::KeyboardModifiers modifiers)
{
    constexpr Qt::KeyboardModifiers kHeld =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (modifiers & kHeld) return PanelKey::none;
    switch (key) {
        case Qt::Key_Up: return PanelKey::up;
        case Qt::Key_Down: return PanelKey::down;
        // The keypad's Enter arrives as Qt::Key_Enter, so it falls through to none.
        case Qt::Key_Return: return PanelKey::confirm;
        default: return PanelKey::none;
    }
}

bool taskCursorTakesKeys(bool active, bool textFieldFocused) { return active && !textFieldFocused; }

}  // namespace quietlume
