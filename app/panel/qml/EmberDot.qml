pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The small glowing dot beside the prompt zone's resting line: full strength
// while lit, and breathing slowly (bright to dim and back over 1.9 s) while it
// should and motion is welcome; otherwise it rests bright.
Item {
    id: root

    property bool lit: false
    property bool breathing: false
    readonly property bool breathes: PanelRules.emberBreathes(root.breathing, Theme.reduceMotion)
    // 1 bright, 0 dim.
    property real brightness: 1

    implicitWidth: 6
    implicitHeight: 6

    onBreathesChanged: {
        if (root.breathes) {
            rest.stop()
            pulse.restart()
        } else {
            pulse.stop()
            rest.restart()
        }
    }
    Component.onCompleted: if (root.breathes) pulse.start()

    SequentialAnimation {
        id: pulse
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "brightness"; to: 0; duration: 1900; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "brightness"; to: 1; duration: 1900; easing.type: Easing.InOutQuad }
    }
    MotionAnimation {
        id: rest
        motion: Qlm.motion.breath
        target: root
        property: "brightness"
        to: 1
    }

    GlowDot {
        anchors.centerIn: parent
        width: 6 + 2 * 7; height: width
        diameter: 6
        color: Qlm.ember
        fillOpacity: root.lit ? 1 : 0.55
        glowOpacity: root.lit ? 0.85 : 0.4
        glowRadius: 3 + 3 * root.brightness
        opacity: 0.65 + 0.35 * root.brightness
    }
}
