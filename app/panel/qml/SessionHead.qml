pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// Beside the record: where the user stands. Before a session the shape chips and
// the next focus's length; during one the phase, the big clock, "+5" near the end
// of a focus and "end session"; always a hint about the record.
Column {
    id: head

    required property NotchPanel panel

    readonly property var state: panel.head
    readonly property color accent: state.restLocked ? Qlm.olive : Qlm.ember

    spacing: 7

    Eyebrow {
        objectName: "phaseLabel"
        visible: head.state.sessionActive ?? false
        text: head.state.phaseLabel ?? ""
        textFormat: Text.PlainText
        color: head.accent
    }

    Row {
        objectName: "sessionChooser"
        visible: !(head.state.sessionActive ?? false)
        spacing: 5
        Repeater {
            model: head.state.chips ?? []
            delegate: Item {
                id: chip
                required property var modelData
                objectName: "chip-" + modelData.key
                width: label.implicitWidth + 14
                height: label.implicitHeight + 6

                PlasterSurface {
                    anchors.fill: parent
                    radius: height / 2
                    interactive: true
                    dark: Theme.dark
                }
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: "transparent"
                    border.width: 1
                    border.color: head.accent
                    opacity: chip.modelData.selected ? 0.55 : 0
                    Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: chip.modelData.label
                    textFormat: Text.PlainText
                    font: Qlm.font.ui(10, Font.Medium)
                    color: chip.modelData.selected ? Qlm.ink : Qlm.inkFaint
                }
                MouseArea {
                    id: chipArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: head.panel.chooseSession(chip.modelData.key)
                }
                HelpTip { shown: chipArea.containsMouse; text: chip.modelData.help }
            }
        }
    }

    Row {
        spacing: 11

        DigitsText {
            id: clock
            objectName: "panelClock"
            text: head.state.clock ?? ""
            font: Qlm.font.clock(head.state.clockSize ?? 46)
            color: Qlm.ink
            opacity: head.state.clockDimmed ? 0.42 : 1
        }

        Item {
            id: extend
            objectName: "extendCapsule"
            readonly property bool shown: head.state.showExtend ?? false
            anchors.baseline: clock.baseline
            visible: opacity > 0
            opacity: shown ? 1 : 0
            scale: shown ? 1 : 0.9
            Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
            Behavior on scale { MotionAnimation { motion: Qlm.motion.breath } }
            width: plus.implicitWidth + 14
            height: plus.implicitHeight + 6
            baselineOffset: plus.y + plus.baselineOffset

            PlasterSurface {
                anchors.fill: parent
                radius: height / 2
                interactive: true
                dark: Theme.dark
            }
            Text {
                id: plus
                anchors.centerIn: parent
                text: "+5"
                font: Qlm.font.ui(11, Font.DemiBold)
                color: Qlm.inkSoft
            }
            MouseArea {
                id: extendArea
                anchors.fill: parent
                hoverEnabled: true
                enabled: extend.shown
                onClicked: head.panel.extendSession()
            }
            HelpTip { shown: extendArea.containsMouse; text: "Five more minutes" }
        }

        EndSessionLink {
            objectName: "endSession"
            // The link's text sits 2 pt inside it: its baseline is 2 pt plus the ascent.
            baselineOffset: 2 + endMetrics.ascent
            anchors.baseline: clock.baseline
            visible: head.state.sessionActive ?? false
            onEnd: head.panel.endSession()
        }
    }

    FontMetrics {
        id: endMetrics
        font: Qlm.font.ui(11, Font.Medium)
    }

    Text {
        objectName: "recordHint"
        text: head.state.hint ?? ""
        textFormat: Text.PlainText
        font: Qlm.font.ui(10, Font.Normal)
        color: Qlm.inkFaint
    }
}
