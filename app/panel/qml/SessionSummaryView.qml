pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The card that closes a focus session: how it ended, how long the focus was,
// what the session and the day added up to, and one line about the music. A
// click anywhere, or Escape while it has the keyboard, dismisses it.
Item {
    id: root

    // The app model's pending summary: {outcome, focusSeconds, cyclesCompleted, peakEnergy, ...}.
    required property var summary
    property int pomodorosToday: 0
    property int tasksDone: 0
    property real focusSecondsToday: 0
    property int tasksDoneToday: 0
    property int sessionsToday: 0

    signal dismiss()

    implicitWidth: 520
    implicitHeight: Math.max(148, column.implicitHeight)
    focus: true
    activeFocusOnTab: true

    Component.onCompleted: root.forceActiveFocus()
    Keys.onEscapePressed: event => {
        event.accepted = true
        root.dismiss()
    }

    SummaryCardText {
        id: texts
        summary: root.summary
        pomodorosToday: root.pomodorosToday
        tasksDone: root.tasksDone
        focusSecondsToday: root.focusSecondsToday
        tasksDoneToday: root.tasksDoneToday
        sessionsToday: root.sessionsToday
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.dismiss()
    }

    VinylView {
        id: record
        width: 148; height: 148
        energy: 0
        isSpinning: false
        title: "QUIETLUME"
        dark: Theme.dark
    }

    Column {
        id: column
        anchors.left: record.right
        anchors.leftMargin: 28
        anchors.right: parent.right
        spacing: 7

        Eyebrow {
            text: texts.title
            color: Qlm.inkFaint
        }
        Text {
            width: parent.width
            text: texts.focusLine
            font: Qlm.font.serif(26, Font.Normal)
            color: Qlm.ink
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.round(font.pixelSize * 0.7)
        }
        Text {
            width: parent.width
            visible: text.length > 0
            topPadding: 4
            text: texts.pomodoroLine
            font: Qlm.font.ui(11, Font.Medium)
            color: Qlm.inkSoft
        }
        Text {
            width: parent.width
            visible: text.length > 0
            text: texts.taskLine
            font: Qlm.font.ui(11, Font.Normal)
            color: Qlm.inkSoft
        }
        Text {
            width: parent.width
            visible: text.length > 0
            topPadding: 4
            text: texts.dayLine
            font: Qlm.font.ui(10, Font.Normal)
            color: Qlm.inkFaint
        }
        Text {
            width: parent.width
            topPadding: 4
            text: texts.closingLine
            font: Qlm.font.serif(13, Font.Normal)
            color: Qlm.inkSoft
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
