pragma ComponentBehavior: Bound
import QtQuick

// An on/off chip; its state comes from its owner, a click only asks to flip.
LitCapsule {
    id: root

    required property bool on
    signal flip()

    lit: on
    isChip: true
    onClicked: root.flip()
}
