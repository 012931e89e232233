pragma ComponentBehavior: Bound
import QtQuick

// "apply": lit while something is staged; with nothing staged it ignores clicks.
LitCapsule {
    id: root

    required property bool dirty
    signal apply()

    title: "apply"
    lit: dirty
    isChip: false
    onClicked: if (root.dirty) root.apply()
}
