pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// A clickable plaster capsule with an ember rim ("Download", "Play"). It has no
// pressed look and no keyboard activation: a tap target, not a push button.
Item {
    id: root

    required property string label
    required property string help
    signal clicked()

    implicitWidth: text.implicitWidth + 34
    implicitHeight: text.implicitHeight + 12

    PlasterSurface {
        anchors.fill: parent
        radius: height / 2
        interactive: true
        dark: Theme.dark
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: Qlm.ember
        opacity: 0.55
    }
    Text {
        id: text
        anchors.centerIn: parent
        text: root.label
        color: Qlm.ink
        font: Qlm.font.ui(12, Font.DemiBold)
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.clicked() }
    HelpTip { text: root.help; shown: hover.hovered }
}
