pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// A kept sound, removable in two clicks: the cross asks, "sure?" removes.
// Leaving the row withdraws the question.
Item {
    id: root

    required property string name
    required property bool confirming
    signal ask()
    signal cancel()
    signal remove()

    readonly property bool hovering: hover.hovered
    implicitHeight: Math.max(nameText.implicitHeight, 16) + 10

    Rectangle {
        anchors.fill: parent
        radius: 13
        color: Qlm.plasterLit
        opacity: root.hovering || root.confirming ? 0.6 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }
    Text {
        id: nameText
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - 22 - 60
        text: root.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Qlm.ink
        font: Qlm.font.ui(12, Font.Medium)
    }
    Item {
        id: sure
        objectName: "sureButton"
        visible: root.confirming
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        width: sureText.implicitWidth + 14
        height: sureText.implicitHeight + 2
        Text {
            id: sureText
            anchors.centerIn: parent
            text: "sure?"
            color: Qlm.ember
            font: Qlm.font.ui(11, Font.Medium)
        }
        TapHandler { onTapped: root.remove() }
        HoverHandler { id: sureHover }
        HelpTip { text: "Click again to remove it for good"; shown: sureHover.hovered }
    }
    Item {
        objectName: "crossButton"
        visible: !root.confirming && root.hovering
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        Text {
            anchors.centerIn: parent
            text: "✕"
            color: Qlm.inkFaint
            font: Qlm.font.ui(9, Font.DemiBold)
        }
        TapHandler { onTapped: root.ask() }
        HoverHandler { id: crossHover }
        HelpTip { text: "Remove this preset"; shown: crossHover.hovered }
    }
    HoverHandler {
        id: hover
        onHoveredChanged: if (!hovered) root.cancel()
    }
}
