pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The round "+" that keeps the sound in force as a new sleeve. Its help shows
// also while it cannot be pressed, so the pill explains itself.
Item {
    id: pill

    property bool canSave: true
    signal clicked()

    width: 28
    height: 28

    Pressable {
        objectName: "savePill"
        width: 28
        height: 28
        enabled: pill.canSave
        opacity: enabled ? 1 : 0.4
        onClicked: pill.clicked()

        Item {
            width: 28
            height: 28
            PlasterSurface {
                anchors.fill: parent
                radius: 14
                interactive: true
                clear: true
                dark: Theme.dark
            }
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 1.6
                radius: 0.8
                color: Qlm.inkSoft
            }
            Rectangle {
                anchors.centerIn: parent
                width: 1.6
                height: 10
                radius: 0.8
                color: Qlm.inkSoft
            }
        }
    }
    HoverHandler { id: hover }
    HelpTip {
        shown: hover.hovered
        text: "Keep the sound that's playing"
    }
}
