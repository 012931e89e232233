pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The panel at rest: the tiny record and the clock on the left wing, the sound's
// name (or the rest state) on the right. Always drawn light on black.
Item {
    id: bar

    required property NotchPanel panel

    readonly property var state: panel.bar
    readonly property bool hasNotch: panel.geometry.hasNotch ?? false
    readonly property real wing: 96

    Row {
        id: left
        spacing: 7
        anchors.verticalCenter: parent.verticalCenter
        x: bar.hasNotch ? bar.wing - width - 5 : 28

        MiniRecord {
            energy: bar.state.energy ?? 0
            isSpinning: bar.state.spinning ?? false
            anchors.verticalCenter: parent.verticalCenter
        }
        DigitsText {
            objectName: "barClock"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.state.clock ?? ""
            font: Qlm.font.ui(11, Font.Medium)
            color: Qlm.dark.ink
            opacity: bar.state.clockActive ? 1 : 0.55
        }
    }

    Text {
        id: right
        objectName: "barRight"
        readonly property string style: bar.state.rightStyle ?? "idle"
        anchors.verticalCenter: parent.verticalCenter
        x: bar.hasNotch ? bar.wing + (bar.panel.geometry.notchWidth ?? 0) + 5 : bar.width - 28 - width
        width: Math.min(implicitWidth, bar.hasNotch ? bar.wing - 18 : Math.max(0, bar.width - 56 - left.width - 22 - 17))
        text: bar.state.rightText ?? ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: style === "rest" ? Qlm.font.eyebrow : Qlm.font.serif(11, Font.Medium)
        color: style === "rest" ? Qlm.dark.olive : style === "playing" ? Qlm.dark.inkSoft : Qlm.dark.inkFaint
    }

    TapHandler {
        onTapped: bar.panel.barTapped()
    }
}
