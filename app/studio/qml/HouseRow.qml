pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// One of the house sounds: its name and blurb, nothing to click.
Item {
    id: root

    required property string name
    required property string blurb

    implicitHeight: Math.max(nameText.implicitHeight, blurbText.implicitHeight) + 10

    Text {
        id: nameText
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, root.width - 22 - blurbText.width - 11)
        text: root.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Qlm.ink
        font: Qlm.font.ui(12, Font.Medium)
    }
    Text {
        id: blurbText
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        text: root.blurb
        textFormat: Text.PlainText
        color: Qlm.inkFaint
        font: Qlm.font.ui(10, Font.Normal)
    }
}
