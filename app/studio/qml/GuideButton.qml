pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The question mark in the studio's head: opens the guide.
Pressable {
    id: root

    signal open()

    implicitWidth: 20
    implicitHeight: 20
    onClicked: root.open()

    Rectangle {
        anchors.centerIn: parent
        width: 26
        height: 26
        radius: 13
        color: Qlm.ember
        opacity: hover.hovered ? 0.18 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }
    Rectangle {
        anchors.centerIn: parent
        width: 16
        height: 16
        radius: 8
        color: "transparent"
        border.width: 1.2
        border.color: hover.hovered ? Qlm.emberLit : Qlm.inkFaint
        Text {
            anchors.centerIn: parent
            text: "?"
            color: hover.hovered ? Qlm.emberLit : Qlm.inkFaint
            font: Qlm.font.ui(10, Font.DemiBold)
        }
    }
    HoverHandler { id: hover }
    HelpTip { text: "How Quietlume works"; shown: hover.hovered }
}
