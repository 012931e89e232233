pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The small upper-case label above a group of content.
Text {
    font: Qlm.font.eyebrow
}
