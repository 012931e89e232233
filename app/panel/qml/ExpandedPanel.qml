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

    Item {
        id: frame
        x: 28
        y: expanded.state.topPadding ?? 16
        width: Math.max(0, expanded.width - 56)
        height: body.item ? body.item.implicitHeight : 0

        Loader {
            id: body
            width: parent.width
            sourceComponent: expanded.state.content === "summary" ? summary
                           : expanded.state.content === "opening" ? opening : working
        }
    }

    Component {
        id: working
        WorkingPanel {
            panel: expanded.panel
            appModel: expanded.appModel
            taskStore: expanded.taskStore
            preferences: expanded.preferences
        }
    }

    // Stand-ins until the summary card and the opening moment arrive.
    Component {
        id: summary
        Column {
            objectName: "summaryCard"
            spacing: 7
            Text { text: "session complete"; font: Qlm.font.eyebrow; color: Qlm.ember }
            Text {
                text: "done"
                font: Qlm.font.ui(12, Font.Medium)
                color: Qlm.ink
                TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: expanded.panel.dismissSummary() }
            }
        }
    }
    Component {
        id: opening
        Column {
            objectName: "openingMoment"
            spacing: 7
            Text { text: "what's today?"; font: Qlm.font.serif(16, Font.Normal); color: Qlm.ink }
            Text {
                text: "begin"
                font: Qlm.font.ui(12, Font.Medium)
                color: Qlm.ember
                TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: expanded.panel.proceedFromParkedStart() }
            }
        }
    }
}
