pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel
import Quietlume.Crate

// The main screen: the record and the session head, the cutoff line, the crate,
// the prompt box, the status line and today's tasks.
Column {
    id: working

    required property NotchPanel panel
    required property QtObject appModel
    required property QtObject taskStore
    required property QtObject preferences

    readonly property var state: panel.panel

    spacing: 11

    Item {
        width: working.width
        height: Math.max(record.height, head.implicitHeight)

        Row {
            spacing: 28
            width: parent.width

            Item {
                id: record
                objectName: "record"
                width: 148
                height: 148
                opacity: working.state.recordBusy ? 0.6 : 1

                VinylView {
                    anchors.fill: parent
                    energy: working.state.recordEnergy ?? 0
                    isSpinning: working.state.recordSpinning ?? false
                    title: "QUIETLUME"
                    showsLabel: true
                    dark: Theme.dark
                }
                // Only the disc takes the click, not the corners around it.
                MouseArea {
                    id: needle
                    anchors.fill: parent
                    containmentMask: disc
                    hoverEnabled: true
                    onClicked: working.panel.toggleNeedle()
                }
                HelpTip { shown: needle.containsMouse; text: working.state.recordHelp ?? "" }
                QtObject {
                    id: disc
                    function contains(point: point): bool {
                        const dx = point.x - record.width / 2, dy = point.y - record.height / 2
                        return dx * dx + dy * dy <= record.width * record.width / 4
                    }
                }
            }

            SessionHead {
                id: head
                width: parent.width - record.width - 28
                panel: working.panel
            }
        }

        GearButton {
            objectName: "gearButton"
            anchors.top: parent.top
            anchors.right: parent.right
            onOpen: working.panel.openOptions()
        }
    }

    Eyebrow {
        objectName: "deadlineLine"
        visible: working.state.deadlineShown ?? false
        text: working.state.deadlineText ?? ""
        textFormat: Text.PlainText
        color: working.state.deadlineNear ? Qlm.olive : Qlm.inkFaint
        Behavior on color { ColorAnimation { duration: Qlm.motion.breath.duration; easing: Qlm.motion.breath.easing } }
    }

    // The crate of kept sounds: its own state starts afresh whenever the working
    // panel shows it.
    CrateView {
        objectName: "crateSlot"
        width: working.width
        accent: working.state.restLocked ? Qlm.olive : Qlm.ember
        crate: CrateViewModel {
            appModel: working.appModel
            presenter: working.panel.presenter
            panelOpen: working.panel.mode === "expanded"
            // The panel's gate answers true for "start now"; the crate asks whether it parked.
            gate: function(start) { return !working.panel.gate(start.kind, start.id) }
        }
    }

    PromptZone {
        width: working.width
        panel: working.panel
    }

    Text {
        objectName: "statusLine"
        x: 7
        width: working.width - 14
        text: working.state.statusText ?? " "
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: Qlm.font.ui(9, Font.Normal)
        color: Qlm.inkFaint
        opacity: working.state.statusShown ? 1 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }

    TaskZone {
        width: working.width
        panel: working.panel
        taskStore: working.taskStore
    }
}
