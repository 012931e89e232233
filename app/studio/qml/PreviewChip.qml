pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// One chip of the notch preview: a picture, not a control.
Item {
    id: root

    required property string text
    required property bool active

    implicitWidth: row.implicitWidth + 14
    implicitHeight: row.implicitHeight + 6

    PlasterSurface {
        anchors.fill: parent
        radius: height / 2
        dark: Theme.dark
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        visible: root.active
        color: "transparent"
        border.width: 1
        border.color: Qlm.ember
        opacity: 0.55
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Rectangle {
            visible: root.active
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 4
            radius: 2
            color: Qlm.ember
        }
        Text {
            text: root.text
            textFormat: Text.PlainText
            color: root.active ? Qlm.ink : Qlm.inkFaint
            font: Qlm.font.ui(10, Font.Medium)
        }
    }
}
