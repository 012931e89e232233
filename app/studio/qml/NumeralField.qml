pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// A whole number in large serif digits, sunk in a well. Typing is filtered as
// it happens; the number is taken on Return or when the field loses focus.
Item {
    id: root

    required property NumeralEdit edit
    property real size: 22
    property real fieldWidth: 56

    implicitWidth: fieldWidth
    implicitHeight: input.implicitHeight + 14

    Niche {
        anchors.fill: parent
        radius: 13
        depth: 0.7
        dark: Theme.dark
    }
    TextInput {
        id: input
        objectName: "numeralInput"
        anchors.centerIn: parent
        width: root.fieldWidth - 8
        horizontalAlignment: TextInput.AlignHCenter
        color: Qlm.ink
        selectionColor: Qlm.ember
        font: Qlm.font.serif(root.size, Font.Normal)
        selectByMouse: true
        text: root.edit.text
        onTextEdited: root.edit.text = text
        onActiveFocusChanged: root.edit.focused = activeFocus
        onAccepted: root.edit.commit()
        Connections {
            target: root.edit
            function onTextChanged() {
                if (input.text !== root.edit.text)
                    input.text = root.edit.text
            }
        }
    }
}
