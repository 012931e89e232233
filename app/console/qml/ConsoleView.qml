pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Quietlume.Console

// The tuning console: the app model's controls and live state in one column. Every
// text and enabled state comes from the model or its ConsoleViewModel.
Window {
    id: root

    required property QtObject appModel

    width: 560
    height: 820
    title: "Quietlume tuning console"
    visible: true

    ConsoleViewModel {
        id: view
        model: root.appModel
    }

    Shortcut {
        sequence: "Space"
        enabled: !root.appModel.busy
        onActivated: root.appModel.toggleAsync()
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            width: scroller.availableWidth - 40
            x: 20
            y: 20
            spacing: 14

            Label {
                objectName: "statusLine"
                Layout.alignment: Qt.AlignHCenter
                text: root.appModel.status
                textFormat: Text.PlainText
                opacity: 0.7
            }

            Button {
                objectName: "transport"
                Layout.alignment: Qt.AlignHCenter
                text: view.transportLabel
                enabled: !root.appModel.busy
                onClicked: root.appModel.toggleAsync()
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 0
                    Button {
                        text: "Reactive — music follows you"
                        checkable: true
                        checked: !root.appModel.manualMode
                        onClicked: root.appModel.manualMode = false
                    }
                    Button {
                        text: "Manual energy"
                        checkable: true
                        checked: root.appModel.manualMode
                        onClicked: root.appModel.manualMode = true
                    }
                }
                Slider {
                    objectName: "energy"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: root.appModel.slider
                    enabled: root.appModel.manualMode
                    onMoved: {
                        root.appModel.slider = value
                        root.appModel.sliderMoved(value)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    opacity: 0.5
                    Label { text: "sparse · calm"; font.pointSize: 9 }
                    Item { Layout.fillWidth: true }
                    Label { text: view.modeLine; font.pointSize: 8 }
                    Item { Layout.fillWidth: true }
                    Label { text: "layered · lively"; font.pointSize: 9 }
                }
            }

            Rectangle { Layout.fillWidth: true; height: 1; opacity: 0.2; color: palette.text }

            RowLayout {
                spacing: 10
                enabled: view.sessionButtonsEnabled
                Button { text: "Demo session 2+1"; font.pointSize: 9; onClicked: view.startDemoSession() }
                Button { text: "Pomodoro 25/5"; font.pointSize: 9; onClicked: view.startPomodoro() }
                Button {
                    text: "End session"
                    font.pointSize: 9
                    enabled: view.endSessionEnabled
                    onClicked: root.appModel.endSessionEarly()
                }
            }

            GroupBox {
                title: "Debug HUD — control state"
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right

                    GridLayout {
                        objectName: "hud"
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 4
                        Repeater {
                            model: view.hudRows
                            delegate: Label {
                                required property var modelData
                                required property int index
                                text: modelData.label + "\t" + modelData.value
                                textFormat: Text.PlainText
                                font.family: "monospace"
                                font.pointSize: 9
                                Layout.columnSpan: 2
                            }
                        }
                    }

                    Rectangle { Layout.fillWidth: true; height: 1; opacity: 0.2; color: palette.text }

                    Flow {
                        Layout.fillWidth: true
                        spacing: 14
                        Repeater {
                            model: ["typing", "pomodoroPhase", "sessionDeadline"]
                            delegate: CheckBox {
                                required property string modelData
                                text: modelData
                                font.pointSize: 9
                                checked: root.appModel.stimulusOn[modelData] !== false
                                onToggled: root.appModel.setStimulusByName(modelData, checked)
                            }
                        }
                        Rectangle { width: 1; height: 24; opacity: 0.3; color: palette.text }
                        CheckBox {
                            text: "instrumental lock"
                            font.pointSize: 9
                            checked: root.appModel.instrumentalLock
                            onToggled: root.appModel.setInstrumentalLock(checked)
                            ToolTip.visible: hovered
                            ToolTip.text: view.instrumentalTooltip
                        }
                    }
                }
            }

            GroupBox {
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "Presets"; font.bold: true; font.pointSize: 9 }
                        Label {
                            visible: root.appModel.presetAudioActive
                            text: "≋ sound"
                            font.pointSize: 8
                            color: palette.highlight
                            ToolTip.visible: soundHover.hovered
                            ToolTip.text: "This preset's captured audio prompt is active in the blend"
                            HoverHandler { id: soundHover }
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            text: "Save current…"
                            font.pointSize: 9
                            onClicked: {
                                nameField.text = ""
                                saveDialog.open()
                            }
                        }
                    }

                    Label {
                        visible: root.appModel.presets.length === 0
                        text: "none yet — dial in a sound and save it"
                        font.pointSize: 8
                        opacity: 0.7
                    }

                    Repeater {
                        model: root.appModel.presets
                        delegate: RowLayout {
                            id: presetRow
                            required property var modelData
                            Layout.fillWidth: true

                            Button {
                                text: view.applyLabel
                                font.pointSize: 8
                                enabled: !root.appModel.applyingPreset
                                onClicked: root.appModel.applyPresetAsync(presetRow.modelData.id)
                            }
                            Label {
                                visible: presetRow.modelData.hasClip
                                text: "≋"
                                opacity: 0.7
                                ToolTip.visible: clipHover.hovered
                                ToolTip.text: "Saved with a captured sound clip"
                                HoverHandler { id: clipHover }
                            }
                            Label {
                                text: presetRow.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pointSize: 9
                                Layout.fillWidth: true
                                TapHandler {
                                    acceptedButtons: Qt.RightButton
                                    onTapped: rowMenu.popup()
                                }
                                Menu {
                                    id: rowMenu
                                    MenuItem {
                                        text: "Delete"
                                        onTriggered: root.appModel.deletePresetById(presetRow.modelData.id)
                                    }
                                }
                            }
                            ToolButton {
                                text: "🗑"
                                font.pointSize: 8
                                ToolTip.visible: hovered
                                ToolTip.text: "Delete this preset"
                                onClicked: root.appModel.deletePresetById(presetRow.modelData.id)
                            }
                        }
                    }
                }
            }

            GroupBox {
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8

                    Button {
                        id: disclosure
                        text: (checked ? "▾ " : "▸ ") + "Tuning — chase the sound by ear"
                        checkable: true
                        flat: true
                        font.pointSize: 9
                    }

                    ColumnLayout {
                        visible: disclosure.checked
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 8

                        component ParamRow: RowLayout {
                            id: paramRow
                            required property string label
                            required property string valueText
                            required property real from
                            required property real to
                            required property real value
                            signal moved(real value)
                            Layout.fillWidth: true
                            Label { text: paramRow.label; font.pointSize: 9; Layout.preferredWidth: 110 }
                            Slider {
                                Layout.fillWidth: true
                                from: paramRow.from
                                to: paramRow.to
                                value: paramRow.value
                                onMoved: paramRow.moved(value)
                            }
                            Label {
                                text: paramRow.valueText
                                font.pointSize: 9
                                font.family: "monospace"
                                horizontalAlignment: Text.AlignRight
                                Layout.preferredWidth: 44
                            }
                        }

                        ParamRow {
                            label: "temperature"; from: 0.5; to: 1.5
                            value: root.appModel.temperature; valueText: view.temperatureText
                            onMoved: v => { root.appModel.temperature = v; root.appModel.applyParams() }
                        }
                        ParamRow {
                            label: "top-k"; from: 10; to: 250
                            value: root.appModel.topK; valueText: view.topKText
                            onMoved: v => { root.appModel.topK = v; root.appModel.applyParams() }
                        }
                        ParamRow {
                            label: "CFG musiccoca"; from: 1; to: 6
                            value: root.appModel.cfgMusicCoca; valueText: view.cfgText
                            onMoved: v => { root.appModel.cfgMusicCoca = v; root.appModel.applyParams() }
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            Label { text: view.seedLabel; font.pointSize: 9 }
                            SpinBox {
                                from: 0
                                to: 7
                                value: root.appModel.seedRotation
                                onValueModified: root.appModel.rerollSeed(value)
                            }
                            Item { Layout.fillWidth: true }
                            Button { text: "Reset defaults"; font.pointSize: 9; onClicked: root.appModel.resetParams() }
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            ToolTip.visible: vinylHover.hovered
                            ToolTip.text: "Fresh take every N seconds — like flipping to a new vinyl. Off = one unbroken generation."
                            HoverHandler { id: vinylHover }
                            CheckBox {
                                text: "vinyl take length"
                                font.pointSize: 9
                                Layout.preferredWidth: 130
                                checked: root.appModel.vinylReseedOn
                                onToggled: root.appModel.vinylReseedOn = checked
                            }
                            Slider {
                                Layout.fillWidth: true
                                from: 30
                                to: 300
                                enabled: root.appModel.vinylReseedOn
                                value: root.appModel.vinylTakeSeconds
                                onMoved: root.appModel.vinylTakeSeconds = value
                            }
                            Label {
                                text: view.vinylValue
                                font.pointSize: 9
                                horizontalAlignment: Text.AlignRight
                                Layout.preferredWidth: 44
                            }
                        }

                        Rectangle { Layout.fillWidth: true; height: 1; opacity: 0.2; color: palette.text }

                        Label {
                            text: "Theme anchors (energy tiers of ONE identity — edit, then Apply)"
                            font.pointSize: 8
                            opacity: 0.7
                        }

                        Repeater {
                            model: root.appModel.anchorDrafts.length
                            delegate: TextField {
                                required property int index
                                Layout.fillWidth: true
                                font.pointSize: 9
                                placeholderText: "anchor " + (index + 1)
                                text: root.appModel.anchorDrafts[index]
                                onTextEdited: root.appModel.setAnchorDraft(index, text)
                            }
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            Button {
                                text: view.applyAnchorsLabel
                                font.pointSize: 9
                                enabled: !root.appModel.applyingAnchors
                                onClicked: root.appModel.applyAnchorsAsync()
                            }
                            Item { Layout.fillWidth: true }
                            Button {
                                text: "Log tuning snapshot"
                                font.pointSize: 9
                                onClicked: root.appModel.logTuningSnapshot()
                            }
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: saveDialog
        title: "Save preset"
        anchors.centerIn: parent
        modal: true
        standardButtons: Dialog.Save | Dialog.Cancel
        onAccepted: {
            root.appModel.saveCurrentAsPreset(nameField.text)
            nameField.text = ""
        }
        onRejected: nameField.text = ""

        ColumnLayout {
            Label {
                text: "Saves the current sound — anchors, params and lock — under a name you can recall."
                wrapMode: Text.WordWrap
                Layout.preferredWidth: 300
            }
            TextField {
                id: nameField
                placeholderText: "name"
                Layout.fillWidth: true
            }
        }
    }
}
