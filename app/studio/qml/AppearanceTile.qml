pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// One appearance choice: its glyph and name on a rounded tile, lit when active.
Pressable {
    id: root

    required property string label
    required property string glyph
    required property bool active
    signal pick()

    implicitHeight: column.implicitHeight + 22
    onClicked: root.pick()

    Rectangle {
        anchors.fill: parent
        radius: 13
        color: root.active || hover.hovered ? (root.active ? Qlm.plasterLit : Qlm.plaster) : Qlm.plaster
        opacity: root.active || hover.hovered ? 1 : 0.5
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }
    Rectangle {
        anchors.fill: parent
        radius: 13
        color: "transparent"
        border.width: root.active ? 1.2 : 1
        border.color: root.active ? Qlm.emberLit : Qlm.brass
        opacity: root.active ? 0.75 : 0.14
    }
    Column {
        id: column
        anchors.centerIn: parent
        spacing: 7
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.glyph
            color: root.active ? Qlm.ember : Qlm.inkFaint
            font: Qlm.font.ui(17, Font.Normal)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.label
            color: root.active ? Qlm.ink : Qlm.inkSoft
            font: Qlm.font.ui(10, root.active ? Font.DemiBold : Font.Normal)
        }
    }
    HoverHandler { id: hover }
}
