pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The look shared by the toggle chip and the apply capsule: lit, it stands out of
// the card in plaster with an ember rim and glow; unlit, it sinks into a well.
Pressable {
    id: root

    required property string title
    required property bool lit
    // The chip rises under the pointer; the capsule keeps its well.
    property bool isChip: true
    property string help: ""
    readonly property bool hovering: hover.hovered

    implicitWidth: row.implicitWidth + (root.isChip ? 22 : 34)
    implicitHeight: row.implicitHeight + 14

    Niche {
        anchors.fill: parent
        radius: height / 2
        dark: Theme.dark
        depth: StudioLook.wellDepth(root.lit, root.hovering, root.isChip)
        Behavior on depth { MotionAnimation { motion: Qlm.motion.breath } }
    }
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: height / 2
        visible: root.lit
        color: Qlm.ember
        opacity: 0.22
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        visible: root.lit
        color: root.hovering ? Qlm.plasterLit : Qlm.plaster
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "transparent"
            border.width: 1
            border.color: Qlm.ember
            opacity: 0.35
        }
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 7
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: root.lit ? Qlm.ember : Qlm.inkFaint
            opacity: root.lit ? 1 : 0.35
            Rectangle {
                visible: root.lit
                anchors.centerIn: parent
                width: 12
                height: 12
                radius: 6
                color: Qlm.ember
                opacity: 0.3
            }
        }
        Text {
            objectName: "capsuleTitle"
            text: root.title
            textFormat: Text.PlainText
            color: root.lit ? Qlm.ink : Qlm.inkFaint
            opacity: root.lit || root.isChip ? 1 : 0.7
            font: Qlm.font.ui(12, root.lit ? Font.Medium : Font.Normal)
        }
    }
    HoverHandler { id: hover }
    HelpTip { text: root.help; shown: root.hovering }
}
