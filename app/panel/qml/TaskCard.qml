pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// One card of the task zone: an ember dot by status, the title, and (in the open
// columns) the cross. A click anywhere on the card moves the task.
Item {
    id: root

    required property string taskId
    required property string title
    required property string status
    property bool cursor: false
    property bool removable: false
    readonly property bool done: root.status === "done"
    readonly property bool hovering: hover.hovered

    signal move()
    signal remove()

    implicitWidth: line.implicitWidth + 14
    implicitHeight: Math.max(14, titleText.implicitHeight) + 12

    Niche {
        anchors.fill: parent
        radius: Qlm.radius.chip
        depth: 0.5
        dark: Theme.dark
    }
    Rectangle {
        anchors.fill: parent
        radius: Qlm.radius.chip
        color: Qlm.ink
        opacity: root.cursor ? 0.08 : (root.hovering ? 0.04 : 0)
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }
    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: root.move()
    }
    HelpTip {
        shown: hover.hovered && !remover.hovered
        text: PanelRules.taskCardHelp(root.status)
    }

    Row {
        id: line
        x: 7
        width: root.width - 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 5; height: 5; radius: 2.5
            color: Qlm.ember
            opacity: root.status === "doing" ? 0.95 : (root.done ? 0.3 : 0.5)
        }
        Text {
            id: titleText
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - 5 - line.spacing - (remover.visible ? remover.width + line.spacing : 0)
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
        }
        RemoveButton {
            id: remover
            readonly property bool hovered: removerHover.hovered
            anchors.verticalCenter: parent.verticalCenter
            visible: root.removable
            shown: root.hovering
            onClicked: root.remove()
            HoverHandler { id: removerHover }
        }
    }
}
