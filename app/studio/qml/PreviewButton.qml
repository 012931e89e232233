pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// "preview": one whisper line in the notch now; faded and deaf with no lines.
Pressable {
    id: root

    required property bool enabledState
    required property string help
    signal fire()

    implicitWidth: label.implicitWidth + 22
    implicitHeight: label.implicitHeight + 10
    onClicked: if (root.enabledState) root.fire()

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: hover.hovered && root.enabledState ? Qlm.plasterLit : Qlm.plaster
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "transparent"
            border.width: 1
            border.color: Qlm.brass
            opacity: 0.2
        }
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: "preview"
        color: !root.enabledState ? Qlm.inkFaint : hover.hovered ? Qlm.ink : Qlm.inkSoft
        opacity: root.enabledState ? 1 : 0.6
        font: Qlm.font.ui(11, Font.Medium)
    }
    HoverHandler { id: hover }
    HelpTip { text: root.help; shown: hover.hovered }
}
