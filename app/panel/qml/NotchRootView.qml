pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Quietlume.Design
import Quietlume.Panel

// The one view of the notch window: a surface hanging from the top edge of the
// screen, centred, that is the collapsed bar, a whisper or the expanded panel.
// Its width, height, shoulder and flare move together on one spring.
Item {
    id: root

    required property QtObject appModel
    required property QtObject presenter
    required property QtObject taskStore
    required property QtObject preferences

    // For tests and the gallery: the panel's go-between and the drawn surface.
    readonly property alias panel: notchPanel
    readonly property alias surface: stage

    focus: true
    // Reached only when no focused control took Escape first.
    Keys.onEscapePressed: notchPanel.collapse()

    NotchPanel {
        id: notchPanel
        appModel: root.appModel
        presenter: root.presenter
        taskStore: root.taskStore
        preferences: root.preferences
        focusItem: root.Window.activeFocusItem
        sightItem: root
    }

    // Width, height, shoulder and flare travel together on the spring the change
    // asks for, never below zero.
    GeometryStage {
        id: stage

        readonly property var target: notchPanel.geometry
        readonly property bool expanded: notchPanel.mode === "expanded"

        anchors.horizontalCenter: parent.horizontalCenter
        y: 0
        targetWidth: target.width ?? 0
        targetHeight: target.height ?? 0
        targetShoulder: target.shoulder ?? 0
        targetFlare: target.flare ?? 0
        motion: target.motion && target.motion !== "none" ? Qlm.motion[target.motion] : null

        // On the surface, which lives through every mode, rather than on the bar,
        // which goes away while the panel is open.
        HoverHandler {
            onHoveredChanged: notchPanel.setPointerOnSurface(hovered)
        }

        NotchShadow {
            x: -margin
            width: stage.width + 2 * margin
            height: stage.height + margin
            shoulder: stage.shoulder
            flare: stage.flare
        }
        NotchShell {
            width: stage.width
            height: stage.height
            expanded: stage.expanded
            shoulder: stage.shoulder
            flare: stage.flare
            dark: !stage.expanded || Theme.dark
            energy: root.appModel.slider
            lit: notchPanel.panel.ceilingLit ?? false
            animated: notchPanel.mode !== "collapsed"
        }

        RestDimmed {
            anchors.fill: parent
            active: notchPanel.bar.restLocked ?? false

            Item {
                // Help notes stay on the drawn surface, the only part of the window sure
                // to show, within its sides below the flared top corners.
                readonly property rect helpArea: Qt.rect(stage.flare, 0, Math.max(0, stage.width - 2 * stage.flare),
                                                         stage.height)
                width: stage.width
                height: stage.height
                clip: true

                // Each face is built while it shows or fades; a Repeater of one
                // stands in for a Loader, which in this Qt cannot build bound components.
                Item {
                    id: barFace
                    readonly property bool shown: notchPanel.mode === "collapsed"
                    width: parent.width
                    height: parent.height
                    visible: opacity > 0
                    opacity: shown ? 1 : 0
                    scale: shown ? 1 : 0.98
                    transformOrigin: Item.Top
                    Behavior on opacity { MotionAnimation { motion: Qlm.motion.contentIn } }
                    Behavior on scale { MotionAnimation { motion: Qlm.motion.contentIn } }
                    Repeater {
                        model: barFace.visible ? 1 : 0
                        delegate: CollapsedBar { panel: notchPanel; width: barFace.width; height: barFace.height }
                    }
                }
                Item {
                    id: whisperFace
                    readonly property bool shown: notchPanel.mode === "whisper"
                    width: parent.width
                    height: parent.height
                    visible: opacity > 0
                    opacity: shown ? 1 : 0
                    scale: shown ? 1 : 0.98
                    transformOrigin: Item.Top
                    Behavior on opacity { MotionAnimation { motion: Qlm.motion.contentIn } }
                    Behavior on scale { MotionAnimation { motion: Qlm.motion.contentIn } }
                    Repeater {
                        model: whisperFace.visible ? 1 : 0
                        delegate: WhisperRow { panel: notchPanel; width: whisperFace.width; height: whisperFace.height }
                    }
                }
                // The expanded card settles in from a little above.
                Item {
                    id: expandedFace
                    readonly property bool shown: stage.expanded
                    width: parent.width
                    height: parent.height
                    visible: opacity > 0
                    opacity: shown ? 1 : 0
                    scale: shown ? 1 : 0.97
                    y: shown ? 0 : -8
                    transformOrigin: Item.Top
                    Behavior on opacity { MotionAnimation { motion: Qlm.motion.contentIn } }
                    Behavior on scale { MotionAnimation { motion: Qlm.motion.contentIn } }
                    Behavior on y { MotionAnimation { motion: Qlm.motion.contentIn } }
                    Repeater {
                        model: expandedFace.visible ? 1 : 0
                        delegate: ExpandedPanel {
                            width: expandedFace.width
                            height: expandedFace.height
                            panel: notchPanel
                            appModel: root.appModel
                            taskStore: root.taskStore
                            preferences: root.preferences
                        }
                    }
                }
            }
        }

        NotchLip {
            anchors.fill: parent
            expanded: stage.expanded
            shoulder: stage.shoulder
            flare: stage.flare
            dark: !stage.expanded || Theme.dark
        }
    }
}
