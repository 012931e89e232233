pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// Where the user asks for a sound in words. At rest one quiet line (the ember
// dot and the sound's name, or "say a sound"); open, a one-line box with a
// return glyph and the newest earlier prompt under it. Open while hovered (and a
// moment after), after a click, while the box has focus, and while recalling.
HoverHold {
    id: zone

    required property NotchPanel panel

    readonly property var words: panel.prompt
    readonly property PanelState state: panel.state
    readonly property bool open: state.promptZoneOpen
    readonly property QtObject motion: Theme.reduceMotion ? Qlm.motion.breath : (open ? Qlm.motion.bloom : Qlm.motion.wilt)

    objectName: "promptZone"
    delay: 250
    implicitHeight: open ? box.implicitHeight : rest.implicitHeight
    height: implicitHeight
    Behavior on height { MotionAnimation { motion: zone.motion } }

    onHeldChanged: zone.state.promptZoneHeld = zone.held
    // A click on the resting line puts the caret straight into the box.
    onOpenChanged: if (zone.open && zone.state.promptZoneClicked) field.forceActiveFocus()
    Connections {
        target: zone.state
        function onPromptZoneHeldChanged() { zone.held = zone.state.promptZoneHeld }
        function onPromptFocusedChanged() {
            if (!zone.state.promptFocused && field.activeFocus)
                field.focus = false
        }
        function onPromptChanged() {
            if (field.text !== zone.state.prompt)
                field.text = zone.state.prompt
        }
    }

    ZoneSurface {
        zoneId: "sound"
        morphing: !Theme.reduceMotion
        width: zone.width
        height: zone.height
    }

    Row {
        id: rest
        objectName: "promptRest"
        x: 11
        width: zone.width - 22
        topPadding: 7
        bottomPadding: 7
        spacing: 7
        visible: opacity > 0
        opacity: zone.open ? 0 : 1
        Behavior on opacity { MotionAnimation { motion: zone.motion } }

        EmberDot {
            anchors.verticalCenter: parent.verticalCenter
            lit: zone.words.dotLit ?? false
            breathing: zone.words.dotBreathing ?? false
        }
        Text {
            objectName: "promptRestText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, rest.width - 13)
            text: zone.words.restText ?? ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Qlm.font.serif(13, Font.Normal)
            color: zone.words.named ? Qlm.inkSoft : Qlm.inkFaint
        }
    }
    MouseArea {
        id: restArea
        width: zone.width
        height: rest.height
        enabled: !zone.open
        hoverEnabled: true
        onClicked: zone.state.promptZoneClicked = true
        HelpTip { shown: restArea.containsMouse && !zone.open; text: "Ask for a sound" }
    }

    Column {
        id: box
        objectName: "promptBox"
        x: 11
        width: zone.width - 22
        topPadding: 7
        bottomPadding: 7
        spacing: 4
        visible: zone.open || opacity > 0
        opacity: zone.open ? 1 : 0
        transformOrigin: Item.TopLeft
        scale: zone.open || Theme.reduceMotion ? 1 : 0.97
        Behavior on opacity { MotionAnimation { motion: zone.motion } }
        Behavior on scale { MotionAnimation { motion: zone.motion } }

        Row {
            width: box.width
            spacing: 11

            TextInput {
                id: field
                objectName: "promptField"
                anchors.verticalCenter: parent.verticalCenter
                width: box.width - 22 - 11
                font: Qlm.font.serif(13, Font.Normal)
                color: Qlm.ink
                selectionColor: Qlm.ember
                selectedTextColor: Qlm.plasterLit
                clip: true
                enabled: zone.open
                Component.onCompleted: text = zone.state.prompt
                onTextEdited: zone.state.prompt = text
                onActiveFocusChanged: zone.state.promptFocused = activeFocus
                onAccepted: zone.panel.submitPrompt()

                Text {
                    anchors.fill: parent
                    visible: field.text.length === 0
                    text: "warm rhodes trio, brushed drums, tape hiss"
                    font: field.font
                    color: Qlm.inkFaint
                    elide: Text.ElideRight
                }

                ArrowKeyRecall {
                    active: field.activeFocus
                    up: () => zone.panel.recallOlderPrompt()
                    down: () => zone.panel.recallNewerPrompt()
                }
            }
            Item {
                objectName: "promptReturn"
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                Text {
                    anchors.centerIn: parent
                    text: "↵"
                    font: Qlm.font.ui(12, Font.DemiBold)
                    color: zone.words.glyph === "ember" ? Qlm.ember : zone.words.glyph === "rest" ? Qlm.olive : Qlm.inkFaint
                }
                MouseArea {
                    anchors.fill: parent
                    containmentMask: QtObject {
                        function contains(point: point): bool {
                            return (point.x - 11) * (point.x - 11) + (point.y - 11) * (point.y - 11) <= 121
                        }
                    }
                    onClicked: zone.panel.submitPrompt()
                }
            }
        }
        Text {
            objectName: "recallHint"
            width: box.width
            text: zone.words.recallHint ?? " "
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Qlm.font.ui(10, Font.Normal)
            color: Qlm.inkFaint
            opacity: zone.words.recallShown ? 1 : 0
            Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
        }
    }
}
