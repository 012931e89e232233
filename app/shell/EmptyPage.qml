pragma ComponentBehavior: Bound
import QtQuick

// Stands in for a window's view until that view exists.
Rectangle {
    color: palette.window
}
