pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// "what's today?": the pause between asking for music and getting it. The user
// writes a few tasks, then "Play" (begin) lets the parked start go ahead. The add
// field has the keyboard at once.
Item {
    id: root

    required property QtObject taskStore
    property bool limitWarning: false
    property int limitWarningToken: 0

    signal begin()

    implicitWidth: 520
    implicitHeight: Math.max(148, column.implicitHeight)

    Component.onCompleted: addRow.focusField()

    Connections {
        target: root.taskStore
        function onTasksChanged() {
            if (PanelRules.listHasRoom(root.taskStore.count))
                root.limitWarning = false
        }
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
            text: "before the needle drops"
            color: Qlm.inkFaint
        }
        Text {
            width: parent.width
            text: "what's today?"
            font: Qlm.font.serif(26, Font.Normal)
            color: Qlm.ink
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.round(font.pixelSize * 0.7)
        }
        Column {
            width: parent.width
            spacing: 2

            Repeater {
                model: root.taskStore ? root.taskStore.todo : null
                delegate: TaskRow {
                    width: column.width
                    onToggle: root.taskStore.toggle(taskId)
                }
            }
            Repeater {
                model: root.taskStore ? root.taskStore.doing : null
                delegate: TaskRow {
                    width: column.width
                    onToggle: root.taskStore.toggle(taskId)
                }
            }
            TaskAddRow {
                id: addRow
                width: parent.width
                taskStore: root.taskStore
                onAccepted: added => {
                    if (added) {
                        root.limitWarning = false
                    } else {
                        root.limitWarning = true
                        root.limitWarningToken += 1
                    }
                    addRow.focusField()
                }
            }
            TaskLimitLine {
                width: parent.width
                showing: root.limitWarning
                token: root.limitWarningToken
                onExpired: root.limitWarning = false
            }
            Text {
                objectName: "taskProblemLine"
                x: 7
                width: parent.width - 14
                visible: text.length > 0
                text: root.taskStore ? root.taskStore.problem : ""
                textFormat: Text.PlainText
                // Two lines, so the folder it names still shows in this narrow column.
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                font: Qlm.font.ui(9, Font.Normal)
                color: Qlm.ember
            }
        }
        Item {
            width: parent.width
            height: play.height + 4
            Pressable {
                id: play
                objectName: "playButton"
                y: 4
                width: playLabel.implicitWidth + 34
                height: playLabel.implicitHeight + 8
                onClicked: root.begin()
                PlasterSurface {
                    width: play.width; height: play.height
                    radius: height / 2
                    interactive: true
                    dark: Theme.dark
                }
                Rectangle {
                    width: play.width; height: play.height
                    radius: height / 2
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(Qlm.ember.r, Qlm.ember.g, Qlm.ember.b, 0.55)
                }
                Text {
                    id: playLabel
                    anchors.centerIn: parent
                    text: "Play"
                    font: Qlm.font.ui(11, Font.DemiBold)
                    color: Qlm.ink
                }
                HoverHandler { id: playHover }
                HelpTip {
                    shown: playHover.hovered
                    text: "Drop the needle and start the clock. You can add things at any time"
                }
            }
        }
    }
}
