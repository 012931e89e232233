pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Crate

// The field over the crate row that names the sound being kept. Return keeps it,
// Esc drops the name; either way the field closes and its text is gone.
Item {
    id: field

    required property QtObject crate

    height: 28

    onVisibleChanged: {
        if (visible)
            input.forceActiveFocus()
    }

    Rectangle {
        // All but invisible: the whole field takes the pointer.
        anchors.fill: parent
        color: Qt.alpha(Qlm.notchBlack, 0.001)
    }
    Niche {
        anchors.fill: parent
        radius: 13
        depth: 0.6
        dark: Theme.dark
    }
    Row {
        anchors.fill: parent
        anchors.leftMargin: 11
        anchors.rightMargin: 11
        spacing: 7

        MiniDisc {
            width: 16
            height: 16
            dark: Theme.dark
            anchors.verticalCenter: parent.verticalCenter
        }
        TextInput {
            id: input
            objectName: "crateNamingInput"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 23
            clip: true
            text: field.crate.newName
            onTextEdited: field.crate.newName = text
            font: Qlm.font.serif(12, Font.Medium)
            color: Qlm.ink
            selectByMouse: true
            Keys.onReturnPressed: (event) => { field.crate.save(); event.accepted = true }
            Keys.onEnterPressed: (event) => { field.crate.save(); event.accepted = true }
            Keys.onEscapePressed: (event) => { field.crate.cancelNaming(); event.accepted = true }

            Text {
                anchors.fill: parent
                visible: input.text.length === 0
                text: "save this sound"
                textFormat: Text.PlainText
                font: input.font
                color: Qlm.inkFaint
            }
        }
    }
}
