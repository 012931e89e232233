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

    // The line and its record sit centred between the 17 pt margins.
    Row {
        spacing: 11
        x: Math.max(17, (whisper.width - width) / 2)
        y: whisper.topPad + (whisper.height - whisper.topPad - height) / 2

        MiniRecord {
            energy: whisper.panel.bar.energy ?? 0
            isSpinning: whisper.panel.bar.spinning ?? false
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "whisperLine"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, whisper.width - 34 - 15 - 11)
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
