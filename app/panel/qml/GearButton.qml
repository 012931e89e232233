pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The small gear that opens the options window. Its whole 18 pt square takes the
// pointer; hovered, the gear warms and its glow grows.
Pressable {
    id: root

    readonly property bool hovering: hover.hovered

    signal open()

    width: 18
    height: 18
    onClicked: root.open()

    GlowDot {
        x: (18 - width) / 2; y: (18 - height) / 2
        width: 18 + 2 * 7; height: width
        diameter: 9
        color: Qlm.ember
        fillOpacity: 0
        glowOpacity: root.hovering ? 0.85 : 0.5
        glowRadius: root.hovering ? 7 : 4
        Behavior on glowOpacity { MotionAnimation { motion: Qlm.motion.breath } }
        Behavior on glowRadius { MotionAnimation { motion: Qlm.motion.breath } }
    }
    GearGlyph {
        x: 2.5; y: 2.5
        width: 13; height: 13
        color: root.hovering ? Qlm.emberLit : Qlm.inkSoft
        Behavior on color { ColorAnimation { duration: Qlm.motion.breath.duration; easing: Qlm.motion.breath.easing } }
    }
    HoverHandler { id: hover }
    HelpTip {
        shown: hover.hovered
        text: "Options"
    }
}
