pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The field a task is typed into. Return hands the text to the store: taken, the
// field empties and accepted(true) follows; refused because the list is full,
// the text stays and accepted(false) follows; blank text is simply ignored.
Item {
    id: root

    required property QtObject taskStore
    property alias text: field.text
    property string placeholder: "add something for today"
    property font font: Qlm.font.ui(12, Font.Normal)
    readonly property bool fieldFocused: field.activeFocus

    signal accepted(bool added)

    function focusField() {
        field.forceActiveFocus()
    }
    function submit() {
        switch (PanelRules.submitTask(root.taskStore, field.text)) {
        case PanelRules.Added:
            field.text = ""
            root.accepted(true)
            break
        case PanelRules.Refused:
            root.accepted(false)
            break
        }
    }

    implicitWidth: 240
    implicitHeight: Math.max(13, field.implicitHeight) + 10
    opacity: root.taskStore && root.taskStore.full ? 0.45 : 1
    Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }

    Item {
        id: plus
        x: 7
        width: 13; height: 13
        anchors.verticalCenter: parent.verticalCenter
        Rectangle { anchors.centerIn: parent; width: 8; height: 1.6; radius: 0.8; color: Qlm.inkFaint }
        Rectangle { anchors.centerIn: parent; width: 1.6; height: 8; radius: 0.8; color: Qlm.inkFaint }
    }
    TextInput {
        id: field
        objectName: "taskAddField"
        anchors.left: plus.right
        anchors.leftMargin: 7
        anchors.right: parent.right
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        font: root.font
        color: Qlm.ink
        selectionColor: Qlm.ember
        selectedTextColor: Qlm.plasterLit
        clip: true
        onAccepted: root.submit()

        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: field.text.length === 0
            text: root.placeholder
            textFormat: Text.PlainText
            font: root.font
            color: Qlm.inkFaint
            elide: Text.ElideRight
        }
    }
}
