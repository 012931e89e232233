pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// Today's tasks. At rest one line (a ring and "2 of 5 done", or "add a task");
// open, three columns of cards (todo, in progress, done) that glide from column
// to column, the add row and the line that refuses an eleventh task. While the
// pointer is over the open zone the arrow keys walk a cursor over the open cards.
HoverHold {
    id: zone

    required property NotchPanel panel
    required property QtObject taskStore

    readonly property var words: panel.tasks
    readonly property PanelState state: panel.state
    readonly property bool open: state.taskZoneOpen
    readonly property QtObject motion: Theme.reduceMotion ? Qlm.motion.breath : (open ? Qlm.motion.bloom : Qlm.motion.wilt)
    readonly property real columnWidth: (width - 14 - 2 * 11) / 3
    readonly property real cardHeight: 26
    readonly property real cardStep: cardHeight + 4

    objectName: "taskZone"
    delay: 250
    implicitHeight: open ? body.implicitHeight : rest.implicitHeight
    height: implicitHeight
    Behavior on height { MotionAnimation { motion: zone.motion } }

    onHeldChanged: zone.state.taskZoneHeld = zone.held
    onRawHover: inside => zone.state.taskAreaHovered = inside
    onOpenChanged: if (zone.open && zone.state.taskZoneClicked) addRow.focusField()
    Connections {
        target: zone.state
        function onTaskZoneHeldChanged() { zone.held = zone.state.taskZoneHeld }
        function onNewTaskFocusedChanged() {
            if (zone.state.newTaskFocused && !addRow.fieldFocused)
                addRow.focusField()
        }
    }

    TaskCursorKeys {
        active: zone.panel.taskCursorActive
        move: step => zone.panel.moveTaskCursor(step)
        confirm: () => zone.panel.confirmTaskCursor()
    }

    ZoneSurface {
        zoneId: "tasks"
        morphing: !Theme.reduceMotion
        width: zone.width
        height: zone.height
    }

    Row {
        id: rest
        objectName: "taskRest"
        x: 11
        topPadding: 7
        bottomPadding: 7
        spacing: 7
        visible: opacity > 0
        opacity: zone.open ? 0 : 1
        Behavior on opacity { MotionAnimation { motion: zone.motion } }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 11
            height: 11
            radius: 5.5
            color: "transparent"
            border.width: 1.3
            border.color: Qlm.ember
            opacity: zone.words.hasTasks ? 0.7 : 0.4
        }
        Text {
            objectName: "taskRestLine"
            anchors.verticalCenter: parent.verticalCenter
            text: zone.words.restLine ?? ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: Qlm.font.ui(11, Font.Normal)
            color: zone.words.hasTasks ? Qlm.inkSoft : Qlm.inkFaint
        }
    }
    MouseArea {
        id: restArea
        width: zone.width
        height: rest.height
        enabled: !zone.open
        hoverEnabled: true
        onClicked: zone.state.taskZoneClicked = true
        HelpTip { shown: restArea.containsMouse && !zone.open; text: "Today's list" }
    }

    Column {
        id: body
        objectName: "taskBoard"
        x: 7
        width: zone.width - 14
        topPadding: 7
        bottomPadding: 7
        spacing: 7
        visible: zone.open || opacity > 0
        opacity: zone.open ? 1 : 0
        transformOrigin: Item.TopLeft
        scale: zone.open || Theme.reduceMotion ? 1 : 0.97
        Behavior on opacity { MotionAnimation { motion: zone.motion } }
        Behavior on scale { MotionAnimation { motion: zone.motion } }

        Item {
            id: board
            width: body.width
            height: captions.height + 4 + Math.max(1, zone.words.rows ?? 0) * zone.cardStep
                    + (zone.words.hasDone ? clearText.height + 4 : 0)

            Row {
                id: captions
                spacing: 11
                Repeater {
                    model: [zone.words.todoCaption, zone.words.doingCaption, zone.words.doneCaption]
                    delegate: Text {
                        required property var modelData
                        width: zone.columnWidth
                        leftPadding: 7
                        bottomPadding: 1
                        text: modelData ?? ""
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font: Qlm.font.ui(10, Font.DemiBold)
                        color: Qlm.inkSoft
                    }
                }
            }

            // One layer for every card, so a card glides between columns when its
            // task moves on.
            Repeater {
                model: zone.taskStore ? zone.taskStore.tasks : null
                delegate: TaskCard {
                    id: card
                    required property int index
                    readonly property var place: zone.words.places ? zone.words.places[taskId] : undefined
                    readonly property int column: place ? place[0] : 0
                    readonly property int row: place ? place[1] : 0
                    objectName: "taskCard-" + title
                    width: zone.columnWidth
                    height: zone.cardHeight
                    x: column * (zone.columnWidth + 11)
                    y: captions.height + 4 + row * zone.cardStep
                    Behavior on x { enabled: !Theme.reduceMotion; MotionAnimation { motion: Qlm.motion.bloom } }
                    Behavior on y { enabled: !Theme.reduceMotion; MotionAnimation { motion: Qlm.motion.bloom } }
                    cursor: !done && zone.state.taskCursor === taskId
                    removable: !done
                    onMove: done ? zone.panel.sendTaskToTodo(taskId) : zone.panel.advanceTask(taskId)
                    onRemove: zone.panel.removeTask(taskId)
                }
            }

            Text {
                id: clearText
                objectName: "clearDone"
                visible: zone.words.hasDone ?? false
                x: 2 * (zone.columnWidth + 11)
                y: captions.height + 4 + Math.max(1, zone.words.rows ?? 0) * zone.cardStep
                leftPadding: 7
                rightPadding: 7
                topPadding: 3
                bottomPadding: 3
                text: "clear"
                font: Qlm.font.ui(10, Font.Medium)
                color: Qlm.inkSoft
                MouseArea {
                    id: clearArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: zone.panel.clearCompleted()
                }
                HelpTip { shown: clearArea.containsMouse; text: "Throw away the finished ones" }
            }
        }

        TaskAddRow {
            id: addRow
            width: body.width
            taskStore: zone.taskStore
            placeholder: "add something for today"
            font: Qlm.font.ui(12, Font.Normal)
            Component.onCompleted: text = zone.state.newTask
            onTextChanged: zone.state.newTask = text
            onFieldFocusedChanged: zone.state.newTaskFocused = fieldFocused
            onAccepted: added => zone.state.taskEntered(added, text)
        }

        TaskLimitLine {
            objectName: "limitLine"
            width: body.width
            showing: zone.state.limitWarning
            token: zone.state.limitWarningToken
            onExpired: zone.state.limitWarning = false
        }
    }
}
