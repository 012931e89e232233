pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// One whisper line: a click rewrites it, the cross (or the context menu's
// "Delete") removes it at once.
Item {
    id: root

    required property string line
    signal edit()
    signal remove()

    readonly property bool hovering: hover.hovered
    implicitHeight: lineText.implicitHeight + 10

    Rectangle {
        anchors.fill: parent
        radius: 13
        color: Qlm.plasterLit
        opacity: root.hovering ? 0.6 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }
    Text {
        id: lineText
        objectName: "whisperLine"
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - 22 - 16
        text: root.line
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Qlm.ink
        font: Qlm.font.serif(12, Font.Normal)
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: root.edit()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => menu.openAt(point.position)
    }
    HoverHandler { id: hover }
    HelpTip { text: "Click to rewrite this line"; shown: hover.hovered && !crossHover.hovered && !menu.visible }
    Item {
        objectName: "crossButton"
        visible: root.hovering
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
        TapHandler { onTapped: root.remove() }
        HoverHandler { id: crossHover }
        HelpTip { text: "Remove this line"; shown: crossHover.hovered }
    }
    ContextMenu {
        id: menu
        itemText: "Delete"
        onChosen: root.remove()
    }
}
