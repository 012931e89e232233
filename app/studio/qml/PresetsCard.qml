pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The house sounds, which stay, and the kept ones, each removable in two clicks.
StudioCard {
    id: root

    required property StudioChoices choices

    title: "Presets"
    subtitle: "The sounds you've kept. The house's own three can't be removed, they're the furniture."
    spacing: 2

    Repeater {
        model: root.choices.houseSounds
        delegate: HouseRow {
            required property var modelData
            width: parent.width
            name: modelData.name
            blurb: modelData.blurb
        }
    }
    Item {
        visible: root.choices.presets.length > 0
        width: parent.width
        height: 15
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 1
            color: Qlm.brass
            opacity: 0.2
        }
    }
    Repeater {
        model: root.choices.presets
        delegate: PresetRow {
            required property var modelData
            width: parent.width
            name: modelData.name
            confirming: modelData.id === root.choices.confirmingDelete
            onAsk: root.choices.askDelete(modelData.id)
            onCancel: root.choices.cancelDelete(modelData.id)
            onRemove: root.choices.confirmDelete(modelData.id)
        }
    }
    Text {
        visible: root.choices.presets.length === 0
        width: parent.width
        topPadding: 7
        text: "Nothing kept yet. Save a sound from the panel's + and it will be here."
        wrapMode: Text.Wrap
        color: Qlm.inkFaint
        font: Qlm.font.ui(11, Font.Normal)
    }
}
