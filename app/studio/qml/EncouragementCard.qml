pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// Every whisper line: rewrite one in place, remove it, add one, bring the
// originals back, or hear one in the notch now.
StudioCard {
    id: root

    required property WhisperListModel whispers
    signal preview()

    title: "Encouragement"
    subtitle: "One line, every ten minutes or so. Never a metric, never a streak, ours are in the list, and every one of them is yours to rewrite or throw away."

    Item {
        width: parent.width
        height: previewButton.implicitHeight
        PreviewButton {
            id: previewButton
            objectName: "previewButton"
            anchors.right: parent.right
            enabledState: root.whispers.previewEnabled
            help: root.whispers.previewHelp
            onFire: root.preview()
        }
    }

    Column {
        width: parent.width
        spacing: 2
        Repeater {
            model: root.whispers
            delegate: WhisperEntry {
                width: parent ? parent.width : 0
                onEdit: root.whispers.edit(lineId)
                onRemove: root.whispers.remove(lineId)
                onCommit: (text) => root.whispers.commit(lineId, text)
                onCancel: root.whispers.cancel()
            }
        }
    }

    Item {
        width: parent.width
        height: addInput.implicitHeight + 14
        Niche { anchors.fill: parent; radius: 13; depth: 0.6; dark: Theme.dark }
        Text {
            id: plus
            x: 11
            anchors.verticalCenter: parent.verticalCenter
            text: "+"
            color: Qlm.inkFaint
            font: Qlm.font.ui(9, Font.DemiBold)
        }
        TextInput {
            id: addInput
            objectName: "addWhisper"
            anchors.left: plus.right
            anchors.leftMargin: 7
            anchors.right: parent.right
            anchors.rightMargin: 11
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            color: Qlm.ink
            selectionColor: Qlm.ember
            selectByMouse: true
            font: Qlm.font.serif(12, Font.Normal)
            text: root.whispers.newWhisper
            onTextEdited: root.whispers.newWhisper = text
            onAccepted: root.whispers.add()
            Text {
                anchors.fill: parent
                visible: addInput.text.length === 0
                text: "write a line you'd want to hear"
                color: Qlm.inkFaint
                font: addInput.font
            }
        }
    }

    Item {
        visible: root.whispers.missingBuiltins
        width: restore.implicitWidth + 14
        height: restore.implicitHeight + 4
        Text {
            id: restore
            anchors.centerIn: parent
            text: "restore the originals"
            color: Qlm.inkFaint
            font: Qlm.font.ui(10, Font.Normal)
        }
        TapHandler { onTapped: root.whispers.restore() }
        HoverHandler { id: restoreHover }
        HelpTip { text: "Put Quietlume's own lines back in the list"; shown: restoreHover.hovered }
    }
}
