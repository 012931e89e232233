pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// A control's help text: a small plaster label under its owner once the pointer
// has rested on it for a moment.
Item {
    id: root

    required property string text
    property bool shown: false

    anchors.top: parent.bottom
    anchors.topMargin: 6
    anchors.horizontalCenter: parent.horizontalCenter
    width: label.implicitWidth + 14
    height: label.implicitHeight + 8
    z: 1000
    visible: opacity > 0
    opacity: 0

    states: State {
        name: "shown"
        when: root.shown && root.text.length > 0
        PropertyChanges { root.opacity: 1 }
    }
    transitions: [
        Transition {
            to: "shown"
            SequentialAnimation {
                PauseAnimation { duration: 600 }
                NumberAnimation { property: "opacity"; duration: 120 }
            }
        },
        Transition {
            from: "shown"
            NumberAnimation { property: "opacity"; duration: 80 }
        }
    ]

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qlm.plasterLit
        border.color: Qlm.brass
        border.width: 1
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        color: Qlm.inkSoft
        font: Qlm.font.ui(10, Font.Normal)
    }
}
