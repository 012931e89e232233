pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The small glowing dot beside the prompt zone's resting line: full strength
// while lit, and breathing slowly (bright to dim and back over 1.9 s) while it
// should and motion is welcome; otherwise it rests bright. The bright and the dim
// glow are each drawn once; the breath only fades between them, so a breath
// costs the scene graph a few cheap pictures a second and no drawing at all.
Item {
    id: root

    property bool lit: false
    property bool breathing: false
    readonly property bool breathes: PanelRules.emberBreathes(root.breathing, Theme.reduceMotion)
    // 1 bright, 0 dim: the breath's level while it runs; the dot settles bright
    // with a short spring when it stops.
    property real brightness: pulse.running ? pulse.level : 1
    Behavior on brightness {
        enabled: !pulse.running
        MotionAnimation { motion: Qlm.motion.breath }
    }

    implicitWidth: 6
    implicitHeight: 6

    Breath {
        id: pulse
        wanted: root.breathes
    }

    Item {
        anchors.centerIn: parent
        width: 6 + 2 * 7; height: width
        opacity: 0.65 + 0.35 * root.brightness

        GlowDot {
            anchors.fill: parent
            visible: opacity > 0
            opacity: 1 - root.brightness
            diameter: 6
            color: Qlm.ember
            fillOpacity: root.lit ? 1 : 0.55
            glowOpacity: root.lit ? 0.85 : 0.4
            glowRadius: 3
        }
        GlowDot {
            anchors.fill: parent
            visible: opacity > 0
            opacity: root.brightness
            diameter: 6
            color: Qlm.ember
            fillOpacity: root.lit ? 1 : 0.55
            glowOpacity: root.lit ? 0.85 : 0.4
            glowRadius: 6
        }
    }
}
