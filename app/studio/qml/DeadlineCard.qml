pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The daily cutoff, staged like the shapes: a chip to switch it, and the time
// as two padded numbers while it is on.
StudioCard {
    id: root

    required property ShapeDraftModel draft

    title: "Deadline"
    subtitle: "The latest you'll let yourself work. The music winds down as it approaches."

    ToggleChip {
        objectName: "deadlineChip"
        title: root.draft.deadlineTitle
        on: root.draft.deadlineEnabled
        onFlip: root.draft.flipDeadline()
    }
    Row {
        id: clock
        spacing: 4
        visible: opacity > 0
        opacity: root.draft.deadlineEnabled ? 1 : 0
        height: root.draft.deadlineEnabled ? implicitHeight : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
        NumeralField {
            objectName: "deadlineHour"
            anchors.verticalCenter: parent.verticalCenter
            edit: root.draft.hourField
            fieldWidth: 54
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: ":"
            color: Qlm.inkSoft
            font: Qlm.font.serif(22, Font.Normal)
        }
        NumeralField {
            objectName: "deadlineMinute"
            anchors.verticalCenter: parent.verticalCenter
            edit: root.draft.minuteField
            fieldWidth: 54
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 4
            text: "24-hour"
            color: Qlm.inkFaint
            font: Qlm.font.ui(10, Font.Normal)
        }
    }
}
