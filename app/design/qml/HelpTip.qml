pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// A control's help line: a small plaster note under it, shown after the pointer
// has rested on the control for a moment. Declared inside the control, with
// `shown` bound to the control's hover. A control without help shows nothing.
Item {
    id: root

    property string text
    property bool shown: false
    property int delay: 700
    readonly property bool wanted: root.shown && root.text.length > 0

    anchors.fill: parent

    onWantedChanged: {
        if (root.wanted) {
            wait.restart()
        } else {
            wait.stop()
            note.visible = false
        }
    }

    Timer {
        id: wait
        interval: root.delay
        onTriggered: {
            const layer = root.Window.window ? root.Window.window.contentItem : null
            if (!layer)
                return
            note.parent = layer
            const at = Qlm.helpNotePosition(root, layer, Qt.size(note.width, note.height))
            note.x = at.x
            note.y = at.y
            note.visible = true
        }
    }

    Rectangle {
        id: note
        objectName: "helpNote"
        visible: false
        z: 1000
        width: label.implicitWidth + 14
        height: label.implicitHeight + 8
        radius: 6
        color: Qlm.plasterLit
        border.width: 1
        border.color: Qt.rgba(Qlm.brass.r, Qlm.brass.g, Qlm.brass.b, 0.35)

        Text {
            id: label
            anchors.centerIn: parent
            text: root.text
            textFormat: Text.PlainText
            font: Qlm.font.ui(11, Font.Normal)
            color: Qlm.ink
        }
    }
}
