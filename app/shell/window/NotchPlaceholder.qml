pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// Stands in for the panel until its views exist: the black tab, drawn at the
// presenter's size in the outline the window takes clicks in.
Item {
    id: root

    required property QtObject presenter
    property real shoulder: 11
    property real flare: 11

    NotchShape {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.presenter.contentSize.width
        height: root.presenter.contentSize.height
        shoulder: root.shoulder
        flare: root.flare

        // The collapsed bar's own height: the tab's content stays there as it grows.
        Item {
            id: strip
            anchors.top: parent.top
            width: parent.width
            height: 24
        }

        VinylView {
            anchors.left: parent.left
            anchors.leftMargin: Qlm.space.wide
            anchors.verticalCenter: strip.verticalCenter
            width: 15
            height: 15
            isSpinning: false  // it knows nothing of the music: a tab at rest draws nothing
            showsLabel: false
            dark: true
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: Qlm.space.wide
            anchors.verticalCenter: strip.verticalCenter
            text: "Quietlume"
            color: Qlm.dark.ink
            font: Qlm.font.ui(11, Font.Medium)
        }
    }
}
