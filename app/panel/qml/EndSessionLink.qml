pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The quiet link that ends the running session early. The host shows it only
// while a session is active and fades it in and out.
Item {
    id: root

    readonly property bool hovering: hover.hovered

    signal end()

    implicitWidth: label.implicitWidth + 8
    implicitHeight: label.implicitHeight + 4

    Text {
        id: label
        anchors.centerIn: parent
        text: "end session"
        color: root.hovering ? Qlm.ink : Qlm.inkSoft
        font: Qlm.font.ui(11, Font.Medium)
        Behavior on color { ColorAnimation { duration: Qlm.motion.breath.duration; easing: Qlm.motion.breath.easing } }
    }
    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: root.end()
    }
    HelpTip {
        shown: hover.hovered
        text: "End this session"
    }
}
