pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Crate

// The crate row: the pill that keeps the sound that plays, then the sleeves to riffle
// through. Every decision is the crate model's; this file lays the cards out, tells
// the model where they stand and scrolls when it asks.
Item {
    id: root

    // A CrateViewModel in the app; any crate model in the gallery and tests.
    required property QtObject crate
    property color accent: Qlm.ember

    // Brings the card at `index` to the leading edge at once (the gallery's riffle).
    function scrollTo(index) { strip.contentX = strip.leadingX(index) }

    implicitHeight: 32
    height: 32
    opacity: root.crate.applying ? 0.6 : 1

    HoverHandler {
        id: rowHover
        onHoveredChanged: root.crate.setHovering(hovered)
        onPointChanged: {
            if (hovered)
                root.crate.hoverAt(point.position.x)
        }
    }
    TapHandler {
        onTapped: (eventPoint) => root.crate.clickAt(eventPoint.position.x)
    }
    WheelHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => {
            strip.glide.stop()
            strip.contentX = root.crate.riffle(strip.contentX, strip.contentWidth - strip.width,
                                               event.angleDelta.x, event.angleDelta.y,
                                               event.pixelDelta.x, event.pixelDelta.y)
        }
    }

    Row {
        id: stack
        anchors.fill: parent
        spacing: 7
        opacity: root.crate.naming ? 0 : 1
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }

        SavePill {
            anchors.verticalCenter: parent.verticalCenter
            canSave: root.crate.canSave
            onClicked: root.crate.beginNaming()
        }

        Flickable {
            id: strip
            objectName: "crateStrip"

            readonly property alias glide: glide
            function leadingX(index) {
                const card = cards.itemAt(index)
                return card ? Math.min(card.x, Math.max(0, contentWidth - width)) : contentX
            }
            function reportEdges() {
                const extents = []
                for (let i = 0; i < cards.count; ++i) {
                    const card = cards.itemAt(i)
                    const lower = card ? x + card.x - contentX : 0
                    extents.push(lower, lower + (card ? card.width : 0))
                }
                root.crate.reportEdges(extents)
            }
            function reportViewport() { root.crate.reportViewport(x, x + width) }

            width: Math.max(0, stack.width - x)
            height: 32
            clip: true
            interactive: false
            contentHeight: 32
            // Room after the last card, so even it can stand at the leading edge.
            contentWidth: row.width + Math.max(0, width - 96)

            onContentXChanged: reportEdges()
            onWidthChanged: { reportViewport(); reportEdges() }
            onXChanged: { reportViewport(); reportEdges() }
            Component.onCompleted: reportViewport()

            NumberAnimation {
                id: glide
                target: strip
                property: "contentX"
                duration: Qlm.motion.settle.duration
                easing: Qlm.motion.settle.easing
            }
            Connections {
                target: root.crate
                function onScrollRequested(index, animated) {
                    glide.stop()
                    const to = strip.leadingX(index)
                    if (animated) {
                        glide.to = to
                        glide.start()
                    } else {
                        strip.contentX = to
                    }
                }
            }

            Row {
                id: row
                height: 32
                spacing: 7
                onWidthChanged: strip.reportEdges()

                Repeater {
                    id: cards
                    model: root.crate
                    onItemAdded: strip.reportEdges()
                    onItemRemoved: strip.reportEdges()

                    SleeveCard {
                        required property int index
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        accent: root.accent
                        crateOpen: root.crate.open
                        onXChanged: strip.reportEdges()
                        onWidthChanged: strip.reportEdges()
                    }
                }
            }
        }
    }

    NamingField {
        anchors.centerIn: parent
        width: parent.width
        visible: root.crate.naming
        crate: root.crate
    }
}
