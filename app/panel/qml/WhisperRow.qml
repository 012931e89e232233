pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// A whisper: the tiny record and one line, light on black. A tap puts it away.
Item {
    id: whisper

    required property NotchPanel panel

    readonly property bool hasNotch: panel.geometry.hasNotch ?? false
    readonly property real topPad: hasNotch ? (panel.geometry.notchHeight ?? 0) : 5

    Row {
        spacing: 11
        x: 17
        y: whisper.topPad + (whisper.height - whisper.topPad - height) / 2
        width: whisper.width - 34

        MiniRecord {
            energy: whisper.panel.bar.energy ?? 0
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "whisperLine"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - 26)
            text: whisper.panel.bar.whisper ?? ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Qlm.font.serif(14, Font.Normal)
            color: Qlm.dark.ink
        }
    }

    TapHandler {
        onTapped: whisper.panel.whisperTapped()
    }
}
