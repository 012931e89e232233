pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The expanded card: the summary of a session that just ended, else the opening
// moment that asks for today's tasks, else the working panel. It measures its
// content and tells the presenter, which sizes the surface to it.
Item {
    id: expanded

    required property NotchPanel panel
    required property QtObject appModel
    required property QtObject taskStore
    required property QtObject preferences

    readonly property var state: panel.panel
    readonly property real measuredHeight: frame.y + frame.height + 17

    onMeasuredHeightChanged: panel.reportHeight(measuredHeight)
    Component.onCompleted: panel.reportHeight(measuredHeight)

    // A click that no control inside took puts the panel away.
    MouseArea {
        anchors.fill: parent
        onClicked: expanded.panel.collapse()
    }

    // Exactly one of the three is built at a time.
    Column {
        id: frame
        x: 28
        y: expanded.state.topPadding ?? 16
        width: Math.max(0, expanded.width - 56)

        Repeater {
            model: expanded.state.content === "working" ? 1 : 0
            delegate: WorkingPanel {
                width: frame.width
                panel: expanded.panel
                appModel: expanded.appModel
                taskStore: expanded.taskStore
                preferences: expanded.preferences
            }
        }
        Repeater {
            model: expanded.state.content === "opening" ? 1 : 0
            delegate: OpeningMomentView {
                objectName: "openingMoment"
                width: frame.width
                taskStore: expanded.taskStore
                onBegin: expanded.panel.proceedFromParkedStart()
            }
        }
        Repeater {
            model: expanded.state.content === "summary" ? 1 : 0
            delegate: SessionSummaryView {
                objectName: "summaryCard"
                width: frame.width
                summary: expanded.appModel.pendingSummary
                pomodorosToday: expanded.appModel.pomodorosToday
                tasksDone: expanded.taskStore.lastTallyDone
                focusSecondsToday: expanded.appModel.focusSecondsToday
                tasksDoneToday: expanded.appModel.tasksDoneToday
                sessionsToday: expanded.appModel.sessionsToday
                onDismiss: expanded.panel.dismissSummary()
            }
        }
    }
}
