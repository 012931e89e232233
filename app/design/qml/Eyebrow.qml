pragma ComponentBehavior: Bound
import QtQuick

// The small upper-case label above a group of content.
Text {
    font: Qlm.font.eyebrow
}
