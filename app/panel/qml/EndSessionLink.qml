pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The quiet link that ends the running session early.
Item {
    id: root

    signal end()

    implicitWidth: label.implicitWidth + 8
    implicitHeight: label.implicitHeight + 4

    Text {
        id: label
        anchors.centerIn: parent
        text: "end session"
        color: hover.hovered ? Qlm.ink : Qlm.inkSoft
        font: Qlm.font.ui(11, Font.Medium)
        Behavior on color { ColorAnimation { duration: Qlm.motion.breath.duration; easing: Qlm.motion.breath.easing } }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.end() }
}
