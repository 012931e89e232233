import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The notch panel's component views for review: the opening moment, the session
// summary card in each outcome, and the task zone's pieces. The task lists come
// from `panelFixtures` (empty, a few tasks, full).
Item {
    id: page

    required property string scene

    implicitWidth: content.item ? content.item.implicitWidth : 100
    implicitHeight: content.item ? content.item.implicitHeight : 100

    Loader {
        id: content
        sourceComponent: {
            switch (page.scene) {
            case "panel-opening": return opening
            case "panel-summary": return summaries
            case "panel-tasks": return tasks
            }
            return null
        }
    }

    component Caption: Text {
        color: Qlm.inkSoft
        font: Qlm.font.ui(11, Font.Normal)
    }
    // The expanded panel's plaster, so the parts are seen on what they sit on.
    component Panel: Item {
        id: panel
        default property alias content: inside.data
        width: 560
        height: inside.childrenRect.height + 2 * 24
        PlasterSurface { anchors.fill: parent; radius: Qlm.radius.panel; dark: Theme.dark }
        Item {
            id: inside
            x: 24; y: 24
            width: panel.width - 48
        }
    }

    Component {
        id: opening
        Column {
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Caption { text: "opening moment, empty list (the field has the keyboard)" }
            Panel {
                OpeningMomentView { width: parent.width; taskStore: panelFixtures.emptyStore }
            }
            Caption { text: "opening moment with tasks written, after a refusal at the limit" }
            Panel {
                OpeningMomentView {
                    width: parent.width; taskStore: panelFixtures.someStore
                    limitWarning: true; limitWarningToken: 1
                }
            }
            Caption { text: "opening moment when the last task could not be saved" }
            Panel {
                OpeningMomentView { width: parent.width; taskStore: panelFixtures.unsavedStore }
            }
        }
    }

    Component {
        id: summaries
        Column {
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Repeater {
                model: [
                    { caption: "completed, first session of the day",
                      summary: { outcome: "completed", focusSeconds: 3000, cyclesCompleted: 2, peakEnergy: 0.7 },
                      pomodoros: 2, tasksDone: 3, focusToday: 3000, tasksToday: 0, sessions: 1 },
                    { caption: "ended early after 90 s, second session",
                      summary: { outcome: "endedEarly", focusSeconds: 90, cyclesCompleted: 0, peakEnergy: 0.5 },
                      pomodoros: 3, tasksDone: 1, focusToday: 6000, tasksToday: 3, sessions: 2 },
                    { caption: "called by the deadline",
                      summary: { outcome: "deadline", focusSeconds: 7500, cyclesCompleted: 1, peakEnergy: 0.4 },
                      pomodoros: 4, tasksDone: 0, focusToday: 9000, tasksToday: 1, sessions: 3 }
                ]
                delegate: Column {
                    id: card
                    required property var modelData
                    spacing: Qlm.space.snug
                    Caption { text: card.modelData.caption }
                    Panel {
                        SessionSummaryView {
                            width: parent.width
                            summary: card.modelData.summary
                            pomodorosToday: card.modelData.pomodoros
                            tasksDone: card.modelData.tasksDone
                            focusSecondsToday: card.modelData.focusToday
                            tasksDoneToday: card.modelData.tasksToday
                            sessionsToday: card.modelData.sessions
                        }
                    }
                }
            }
        }
    }

    Component {
        id: tasks
        Column {
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Caption { text: "task zone, empty list: the add row and the hidden limit line" }
            Panel {
                Column {
                    width: parent.width
                    TaskAddRow { width: parent.width; taskStore: panelFixtures.emptyStore }
                    TaskLimitLine { width: parent.width; showing: false }
                }
            }
            Caption { text: "task zone, full list: cards by column (cursor on the second), the add row dimmed, the limit line" }
            Panel {
                Column {
                    width: parent.width
                    spacing: 7
                    Row {
                        id: columns
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: [
                                { title: "todo", list: panelFixtures.fullStore.todo, removable: true },
                                { title: "in progress", list: panelFixtures.fullStore.doing, removable: true },
                                { title: "done", list: panelFixtures.fullStore.completed, removable: false }
                            ]
                            delegate: Column {
                                id: taskColumn
                                required property var modelData
                                required property int index
                                width: (columns.width - 16) / 3
                                spacing: 4
                                Eyebrow { x: 7; text: taskColumn.modelData.title; color: Qlm.inkSoft }
                                Repeater {
                                    model: taskColumn.modelData.list
                                    delegate: TaskCard {
                                        required property int index
                                        width: taskColumn.width
                                        removable: taskColumn.modelData.removable
                                        cursor: taskColumn.index === 0 && index === 1
                                    }
                                }
                            }
                        }
                    }
                    TaskAddRow { width: parent.width; taskStore: panelFixtures.fullStore; text: "one more thing" }
                    TaskLimitLine { width: parent.width; showing: true }
                }
            }
            Caption { text: "opening moment rows (one done), small controls: gear, end session, ember dot lit / unlit" }
            Panel {
                Column {
                    width: parent.width
                    spacing: 7
                    TaskRow { width: 300; taskId: "a"; title: "draft the release notes"; status: "todo" }
                    TaskRow { width: 300; taskId: "b"; title: "call the printer"; status: "done" }
                    TaskRow { width: 300; taskId: "c"; title: "with the cursor and a cross"; status: "doing"; cursor: true; removable: true }
                    Row {
                        spacing: 24
                        GearButton { anchors.verticalCenter: parent.verticalCenter }
                        EndSessionLink { anchors.verticalCenter: parent.verticalCenter }
                        EmberDot { anchors.verticalCenter: parent.verticalCenter; lit: true }
                        EmberDot { anchors.verticalCenter: parent.verticalCenter; lit: false }
                    }
                }
            }
        }
    }
}
