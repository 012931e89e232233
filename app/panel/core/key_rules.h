#pragma once

// Which key presses the panel's key monitors act on. They see a key before the
// focused control does, so they must take only plain presses of their keys and
// never both take the same key.

#include <Qt>

namespace quietlume {

enum class PanelKey { none, up, down, confirm };

// Up, Down and Return without Shift, Control, Alt or Meta; keypad and Caps Lock
// do not count. Anything else is none: the key goes on untouched.
PanelKey plainPanelKey(int key, Qt::KeyboardModifiers modifiers);

// The task cursor steps back while any text field of the panel has focus: the
// arrows then belong to the field (and to the prompt history), Return to the field.
bool taskCursorTakesKeys(bool active, bool textFieldFocused);

}  // namespace quietlume
