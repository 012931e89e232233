pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// One line of the opening moment's list: a ring (lit when done), the title and,
// when removable, the cross. A click anywhere toggles the task.
Item {
    id: root

    required property string taskId
    required property string title
    required property string status
    property bool cursor: false
    property bool removable: false
    readonly property bool done: root.status === "done"
    readonly property bool hovering: hover.hovered

    signal toggle()
    signal remove()

    implicitWidth: line.implicitWidth + 14
    implicitHeight: Math.max(13, titleText.implicitHeight) + 10

    Rectangle {
        anchors.fill: parent
        radius: Qlm.radius.chip
        color: Qlm.ink
        opacity: root.cursor ? 0.07 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }
    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggle()
    }

    Row {
        id: line
        x: 7
        width: root.width - 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7

        Item {
            width: 13; height: 13
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.width: 1.4
                border.color: Qlm.ember
                opacity: root.done ? 0.55 : 1
                Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
            }
            GlowDot {
                anchors.centerIn: parent
                width: 13; height: 13
                diameter: 5
                color: Qlm.ember
                glowOpacity: 0.9
                glowRadius: 4
                opacity: root.done ? 1 : 0
                Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
            }
        }
        Text {
            id: titleText
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - 13 - line.spacing - (remover.visible ? remover.width + line.spacing : 0)
            text: root.title
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: Qlm.font.ui(12, root.done ? Font.Normal : Font.Medium)
            color: root.done ? Qlm.inkFaint : Qlm.ink

            Rectangle {
                visible: root.done
                y: Math.round(parent.height / 2)
                width: Math.min(parent.implicitWidth, parent.width)
                height: 1
                color: Qlm.inkFaint
            }
            Behavior on color { ColorAnimation { duration: Qlm.motion.breath.duration; easing: Qlm.motion.breath.easing } }
        }
        RemoveButton {
            id: remover
            anchors.verticalCenter: parent.verticalCenter
            visible: root.removable
            shown: root.hovering
            onClicked: root.remove()
        }
    }
}
