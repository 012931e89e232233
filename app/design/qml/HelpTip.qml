pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// A control's help line: a small plaster note under it, shown after the pointer
// has rested on the control for a moment. Declared inside the control, with
// `shown` bound to the control's hover.
Item {
    id: root

    property string text
    property bool shown: false
    property int delay: 700

    anchors.fill: parent

    onShownChanged: {
        if (root.shown) {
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
            const below = root.mapToItem(layer, 0, root.height + 4)
            note.x = Math.max(2, Math.min(below.x, layer.width - note.width - 2))
            note.y = below.y + note.height > layer.height ? root.mapToItem(layer, 0, -note.height - 4).y : below.y
            note.visible = true
        }
    }

    Rectangle {
        id: note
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
