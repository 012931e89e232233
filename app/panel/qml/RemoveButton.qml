pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The small cross that takes a task off today's list. Its whole 14 pt square
// takes clicks; it shows only while its row or card is hovered.
Item {
    id: root

    property bool shown: false
    signal clicked()

    implicitWidth: 14
    implicitHeight: 14
    opacity: root.shown ? 1 : 0
    Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }

    Repeater {
        model: [45, -45]
        delegate: Rectangle {
            required property int modelData
            anchors.centerIn: parent
            width: 8; height: 1.4; radius: 0.7
            rotation: modelData
            color: Qlm.inkFaint
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
    HelpTip {
        shown: area.containsMouse && root.shown
        text: "Take this off today's list"
    }
}
