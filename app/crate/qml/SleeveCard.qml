pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Crate

// One sleeve: the small disc, the sound's name, the accent dot when it plays, and
// the handle while it is the one sleeve shown. Scale, fade and reach come from the
// crate model's in-crate look.
Item {
    id: card

    required property string name
    required property bool house
    required property bool active
    required property bool nameStrong
    required property bool showsHandle
    required property real cardScale
    required property real cardOpacity
    required property bool hittable
    property color accent: Qlm.ember
    property bool crateOpen: false

    // Disc, name, dot and handle with their gaps and the card's padding, kept
    // between 96 and 200 points; the name gives way first.
    readonly property real fixedWidth: 22 + 16 + 7 + (card.active ? 4 + 7 : 0) + 7 + 9
    width: Math.max(96, Math.min(200, fixedWidth + label.implicitWidth))
    height: 28
    scale: card.cardScale
    opacity: card.cardOpacity
    enabled: card.hittable
    Behavior on scale {
        enabled: !Theme.reduceMotion
        MotionAnimation { motion: Qlm.motion.breath }
    }
    Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }

    PlasterSurface {
        anchors.fill: parent
        radius: 13
        interactive: true
        clear: true
        dark: Theme.dark
    }
    Rectangle {
        anchors.fill: parent
        visible: card.house
        radius: 13
        color: "transparent"
        border.width: 1
        border.color: Qt.alpha(Qlm.brass, card.active ? 0.6 : 0.34)
    }

    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        x: 11
        width: card.width - 22
        spacing: 7

        MiniDisc {
            width: 16
            height: 16
            dark: Theme.dark
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, card.width - card.fixedWidth)
            text: card.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Qlm.font.serif(12, Font.Medium)
            color: card.nameStrong ? Qlm.ink : Qlm.inkSoft
        }
        Item {
            id: dot
            visible: card.active
            width: 4
            height: 4
            anchors.verticalCenter: parent.verticalCenter
            // A soft halo stands in for the glow: no shader effects.
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 5
                color: Qt.alpha(card.accent, 0.25)
            }
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: card.accent
            }
        }
        Column {
            // Three short bars, the handle that says "riffle me".
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            opacity: card.showsHandle ? 1 : 0
            Repeater {
                model: 3
                Rectangle {
                    width: 9
                    height: 1.2
                    radius: 0.6
                    color: Qlm.inkFaint
                }
            }
        }
    }
}
