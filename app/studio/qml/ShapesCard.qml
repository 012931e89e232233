pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The three focus/break shapes, staged, with a picture of the notch's chips
// built from the staged numbers.
StudioCard {
    id: root

    required property ShapeDraftModel draft

    title: "Session shapes"
    subtitle: "Your three pomodoros, the same three the notch offers, in your own numbers. A break of 0 makes one solid block. A session repeats its shape until you end it."

    Column {
        spacing: 4
        bottomPadding: 4
        Eyebrow { text: "notch preview"; color: Qlm.inkFaint }
        Row {
            height: 22
            spacing: 5
            Repeater {
                model: root.draft.previewNames
                delegate: PreviewChip {
                    required property string modelData
                    required property int index
                    y: (22 - height) / 2
                    text: modelData
                    active: index === root.draft.activeChoice
                }
            }
        }
    }

    Repeater {
        model: 3
        delegate: Row {
            id: shapeRow
            required property int index
            spacing: 7
            Eyebrow {
                width: 92
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 5
                text: "preset " + (shapeRow.index + 1)
                color: Qlm.inkFaint
            }
            LabelledNumeral {
                label: "focus"
                edit: root.draft.focusField(shapeRow.index)
                objectName: "focus" + shapeRow.index
            }
            LabelledNumeral {
                label: "break"
                edit: root.draft.breakField(shapeRow.index)
                objectName: "break" + shapeRow.index
            }
        }
    }

    Row {
        width: parent.width
        spacing: 11
        topPadding: 4
        Eyebrow {
            width: 92
            anchors.verticalCenter: parent.verticalCenter
            text: "endless"
            color: Qlm.inkFaint
        }
        Text {
            width: parent.width - 103
            anchors.verticalCenter: parent.verticalCenter
            text: "no pomodoro, no end, the clock counts up until you stop"
            wrapMode: Text.Wrap
            color: Qlm.inkFaint
            font: Qlm.font.ui(10, Font.Normal)
        }
    }

    component LabelledNumeral: Column {
        property alias label: caption.text
        property alias edit: field.edit
        spacing: 4
        Text { id: caption; color: Qlm.inkSoft; font: Qlm.font.ui(10, Font.Normal) }
        NumeralField { id: field; size: 22; fieldWidth: 56 }
    }
}
