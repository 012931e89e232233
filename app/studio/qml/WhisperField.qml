pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The inline editor of one whisper line: it takes the caret at once, hands the
// text back on Return and gives up on Escape. Losing focus changes nothing.
Item {
    id: root

    required property string line
    signal commit(string text)
    signal cancel()

    // Called when the editor opens: the line's text, and the caret in it.
    function start() {
        input.text = root.line
        input.cursorPosition = input.text.length
        input.forceActiveFocus()
    }

    implicitHeight: input.implicitHeight + 14
    onVisibleChanged: if (visible) start()
    Component.onCompleted: if (visible) start()

    Niche {
        anchors.fill: parent
        radius: 13
        depth: 0.6
        dark: Theme.dark
    }
    Text {
        id: pencil
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        text: "✎"
        color: Qlm.inkFaint
        font: Qlm.font.ui(9, Font.DemiBold)
    }
    TextInput {
        id: input
        objectName: "whisperEditor"
        anchors.left: pencil.right
        anchors.leftMargin: 7
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        clip: true
        color: Qlm.ink
        selectionColor: Qlm.ember
        selectByMouse: true
        font: Qlm.font.serif(12, Font.Normal)
        onAccepted: root.commit(text)
        Keys.onEscapePressed: root.cancel()
    }
}
