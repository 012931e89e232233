pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Quietlume.Design

// The collapsed notch tab: a black bar hanging from the top edge, with the
// turning record on the left and the product name on the right. Always drawn
// dark, whatever the appearance.
Window {
    id: tab

    required property real shoulder
    required property real flare

    color: "transparent"
    title: "Quietlume"

    NotchShape {
        anchors.fill: parent
        shoulder: tab.shoulder
        flare: tab.flare

        Row {
            anchors.left: parent.left
            anchors.leftMargin: Qlm.space.wide
            anchors.verticalCenter: parent.verticalCenter
            spacing: Qlm.space.tight
            VinylView {
                width: 15
                height: 15
                isSpinning: true
                showsLabel: false
                dark: true
            }
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: Qlm.space.wide
            anchors.verticalCenter: parent.verticalCenter
            text: "Quietlume"
            color: Qlm.dark.ink
            font: Qlm.font.ui(11, Font.Medium)
        }
    }
}
