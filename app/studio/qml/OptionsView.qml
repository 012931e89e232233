pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The studio: the head, then one column of cards over the groove echo. The
// appearance, the filters, kept sounds and whispers change at once; the session
// shapes and the deadline wait in a draft for "apply".
ScrollPage {
    id: root

    required property QtObject appModel
    required property QtObject preferences
    required property QtObject delegate
    property QtObject download: null

    readonly property alias draft: draftModel
    readonly property alias choices: choicesModel
    readonly property alias whispers: whisperModel

    implicitWidth: 460
    implicitHeight: 580
    energy: root.appModel ? root.appModel.slider : 0
    lit: root.appModel ? root.appModel.isRunning && root.appModel.restLock === "" : false
    animated: true

    ShapeDraftModel {
        id: draftModel
        preferences: root.preferences
        appModel: root.appModel
    }
    StudioChoices {
        id: choicesModel
        preferences: root.preferences
        appModel: root.appModel
    }
    WhisperListModel {
        id: whisperModel
        preferences: root.preferences
    }

    // Each showing starts from the stored shapes and deadline.
    readonly property bool windowShown: Window.window ? Window.window.visible : false
    onWindowShownChanged: if (windowShown) draftModel.shown()

    Row {
        spacing: 11
        bottomPadding: 4
        Column {
            spacing: 4
            Text {
                text: "Quietlume"
                color: Qlm.ink
                font: Qlm.font.serif(22, Font.Medium)
            }
            Eyebrow { text: "the studio"; color: Qlm.inkFaint }
        }
        GuideButton {
            objectName: "guideButton"
            y: 6
            onOpen: root.delegate.showGuide()
        }
    }

    StudioCard {
        width: parent.width
        title: "Appearance"
        subtitle: "The room's light."
        Row {
            id: tiles
            width: parent.width
            spacing: 11
            Repeater {
                model: choicesModel.appearanceTiles
                delegate: AppearanceTile {
                    required property var modelData
                    width: (tiles.width - 22) / 3
                    label: modelData.label
                    glyph: modelData.glyph
                    active: modelData.active
                    onPick: choicesModel.pickAppearance(modelData.mode)
                }
            }
        }
    }

    StudioCard {
        width: parent.width
        title: "Reactive filters"
        subtitle: "What may the music listen to?"
        Repeater {
            model: choicesModel.filters
            delegate: Column {
                id: filter
                required property var modelData
                width: parent.width
                spacing: 4
                ToggleChip {
                    objectName: "filter-" + filter.modelData.name
                    title: filter.modelData.label
                    on: filter.modelData.on
                    onFlip: choicesModel.flipFilter(filter.modelData.name)
                }
                Text {
                    width: parent.width
                    text: filter.modelData.explanation
                    wrapMode: Text.Wrap
                    color: Qlm.inkSoft
                    font: Qlm.font.ui(10, Font.Normal)
                }
            }
        }
    }

    ShapesCard { width: parent.width; draft: draftModel }
    DeadlineCard { width: parent.width; draft: draftModel }
    ApplyBar { width: parent.width; draft: draftModel }
    PresetsCard { width: parent.width; choices: choicesModel }
    EncouragementCard {
        width: parent.width
        whispers: whisperModel
        onPreview: root.delegate.previewWhisper()
    }
    AboutCard {
        width: parent.width
        onShowLicenses: root.delegate.showAcknowledgements()
    }
}
