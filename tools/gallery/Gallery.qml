import QtQuick
import Quietlume.Design

// One page of the design kit's gallery. `scene` picks the page; the appearance is
// set on Theme by the gallery before the page is built.
Rectangle {
    id: page

    required property string scene

    width: content.item ? content.item.implicitWidth : 100
    height: content.item ? content.item.implicitHeight : 100
    color: Qlm.ground

    Loader {
        id: content
        sourceComponent: {
            switch (page.scene) {
            case "tokens": return tokens
            case "surfaces": return surfaces
            case "notch": return notch
            case "record": return record
            case "backdrops": return backdrops
            case "curved-text": return curvedText
            case "panel-opening":
            case "panel-summary":
            case "panel-tasks": return panelParts
            case "notch-bar":
            case "notch-whisper":
            case "notch-idle":
            case "notch-session":
            case "notch-break":
            case "notch-rest":
            case "notch-tasks-unsaved": return notchPages
            case "crate-closed":
            case "crate-open":
            case "crate-riffled":
            case "crate-naming":
            case "crate-applying": return cratePages
            }
            return null
        }
    }

    Component {
        id: cratePages
        CratePages { scene: page.scene }
    }

    Component {
        id: notchPages
        PanelPages { scene: page.scene }
    }

    Component {
        id: panelParts
        PanelPartsPages { scene: page.scene }
    }

    component Caption: Text {
        color: Qlm.inkSoft
        font: Qlm.font.ui(11, Font.Normal)
    }

    Component {
        id: tokens
        Column {
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Eyebrow { text: "Colours"; color: Qlm.inkSoft }
            Grid {
                columns: 6
                spacing: Qlm.space.snug
                Repeater {
                    model: ["ground", "plaster", "plasterLit", "ember", "emberLit", "brass",
                            "olive", "teak", "ink", "inkSoft", "inkFaint", "notchBlack"]
                    delegate: Column {
                        id: swatch
                        required property string modelData
                        spacing: Qlm.space.hair
                        Rectangle {
                            width: 108; height: 56; radius: Qlm.radius.chip
                            color: Qlm[swatch.modelData]
                            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.35)
                        }
                        Caption { text: swatch.modelData }
                    }
                }
            }
            Eyebrow { text: "Spacing"; color: Qlm.inkSoft }
            Row {
                spacing: Qlm.space.base
                Repeater {
                    model: ["hair", "tight", "snug", "base", "wide", "vast"]
                    delegate: Column {
                        id: gap
                        required property string modelData
                        spacing: Qlm.space.hair
                        Rectangle { width: Qlm.space[gap.modelData]; height: 24; color: Qlm.ember }
                        Caption { text: gap.modelData + " " + Qlm.space[gap.modelData] }
                    }
                }
            }
            Eyebrow { text: "Radii"; color: Qlm.inkSoft }
            Row {
                spacing: Qlm.space.base
                Repeater {
                    model: ["chip", "niche", "panel"]
                    delegate: Column {
                        id: corner
                        required property string modelData
                        spacing: Qlm.space.hair
                        Rectangle {
                            width: 120; height: 72; radius: Qlm.radius[corner.modelData]
                            color: Qlm.plasterLit; border.color: Qlm.brass
                        }
                        Caption { text: corner.modelData + " " + Qlm.radius[corner.modelData] }
                    }
                }
            }
            Eyebrow { text: "Type"; color: Qlm.inkSoft }
            Text { text: "25:00"; color: Qlm.ink; font: Qlm.font.clock(40) }
            Text { text: "warm rhodes trio, brushed drums"; color: Qlm.ink; font: Qlm.font.serif(20, Font.Medium) }
            Text { text: "Start pomodoro  ·  Today's list"; color: Qlm.inkSoft; font: Qlm.font.ui(13, Font.Normal) }
        }
    }

    Component {
        id: surfaces
        Column {
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Row {
                spacing: Qlm.space.base
                Item {
                    width: 220; height: 120
                    PlasterSurface { anchors.fill: parent; radius: Qlm.radius.panel; dark: Theme.dark }
                    Text { anchors.centerIn: parent; text: "plaster"; color: Qlm.ink; font: Qlm.font.serif(16, Font.Normal) }
                }
                Item {
                    width: 220; height: 120
                    PlasterCard { anchors.fill: parent; dark: Theme.dark }
                    Text { anchors.centerIn: parent; text: "card"; color: Qlm.ink; font: Qlm.font.serif(16, Font.Normal) }
                }
                Item {
                    width: 220; height: 120
                    PlasterCard { anchors.fill: parent; fill: 0; dark: Theme.dark }
                    Text { anchors.centerIn: parent; text: "card, fill 0"; color: Qlm.ink; font: Qlm.font.serif(16, Font.Normal) }
                }
            }
            Row {
                spacing: Qlm.space.base
                Repeater {
                    model: [1, 2, 0]
                    delegate: Item {
                        id: well
                        required property real modelData
                        width: 220; height: 90
                        Niche { anchors.fill: parent; depth: well.modelData; dark: Theme.dark }
                        Text {
                            anchors.centerIn: parent; text: "niche, depth " + well.modelData
                            color: Qlm.inkSoft; font: Qlm.font.ui(13, Font.Normal)
                        }
                    }
                }
            }
            Row {
                spacing: Qlm.space.base
                Repeater {
                    model: [0, 0.5, 1]
                    delegate: Column {
                        id: glow
                        required property real modelData
                        spacing: Qlm.space.hair
                        // The glow fades out within the item, so no edge of it shows.
                        Lamp { width: 220; height: 160; radius: 80; intensity: glow.modelData; dark: Theme.dark }
                        Caption { text: "lamp " + glow.modelData }
                    }
                }
            }
            Row {
                spacing: Qlm.space.base
                Pressable {
                    width: 160; height: 40
                    Rectangle {
                        width: 160; height: 40; radius: Qlm.radius.chip
                        color: Qlm.plasterLit; border.color: Qlm.brass
                        Text { anchors.centerIn: parent; text: "Pressable"; color: Qlm.ink; font: Qlm.font.ui(13, Font.Medium) }
                    }
                }
                RestDimmed {
                    width: 160; height: 40
                    active: true
                    Rectangle {
                        width: 160; height: 40; radius: Qlm.radius.chip
                        color: Qlm.olive
                        Text { anchors.centerIn: parent; text: "rest dimmed"; color: Qlm.plasterLit; font: Qlm.font.ui(13, Font.Medium) }
                    }
                }
                Eyebrow { anchors.verticalCenter: parent.verticalCenter; text: "today's list"; color: Qlm.inkSoft }
            }
        }
    }

    Component {
        id: notch
        Column {
            spacing: Qlm.space.wide
            padding: Qlm.space.wide
            Caption { text: "collapsed 240 x 32, shoulder 11, flare 11 (hover 250, 13)" }
            Row {
                spacing: Qlm.space.wide
                Repeater {
                    model: [[240, 11], [250, 13]]
                    delegate: NotchShape {
                        id: bar
                        required property var modelData
                        width: bar.modelData[0]; height: 32
                        shoulder: bar.modelData[1]; flare: 11
                        Row {
                            anchors.left: parent.left; anchors.leftMargin: 28
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Qlm.space.tight
                            VinylView {
                                width: 15; height: 15; isSpinning: false; showsLabel: false; dark: true
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text { text: "25:00"; color: Qlm.dark.ink; font: Qlm.font.ui(11, Font.Medium) }
                        }
                        Text {
                            anchors.right: parent.right; anchors.rightMargin: 28
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Quietlume"; color: Qlm.dark.ink; font: Qlm.font.ui(11, Font.Medium)
                        }
                    }
                }
            }
            Caption { text: "whisper 430 x 49 and expanded 560 x 240, shoulder 34" }
            Row {
                spacing: Qlm.space.wide
                NotchShape {
                    width: 430; height: 49; shoulder: 11; flare: 11
                    Text {
                        anchors.centerIn: parent
                        text: "one small step, then the next"; color: Qlm.dark.ink; font: Qlm.font.serif(14, Font.Normal)
                    }
                }
            }
            Item {
                width: 560; height: 240
                NotchShape { anchors.fill: parent; shoulder: 34; flare: 11; color: Qlm.plaster }
                PlasterSurface { anchors.fill: parent; outline: PlasterSurface.Notch; shoulder: 34; flare: 11; dark: Theme.dark }
                Row {
                    anchors.centerIn: parent
                    spacing: Qlm.space.wide
                    VinylView {
                        width: 148; height: 148; energy: 0.5; isSpinning: false
                        title: "QUIETLUME"; dark: Theme.dark
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Qlm.space.hair
                        Eyebrow { text: "focus"; color: Qlm.inkSoft }
                        Text { text: "24:12"; color: Qlm.ink; font: Qlm.font.clock(44) }
                    }
                }
            }
        }
    }

    Component {
        id: record
        Column {
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Row {
                spacing: Qlm.space.wide
                Repeater {
                    model: [0, 0.5, 1]
                    delegate: Column {
                        id: energyColumn
                        required property real modelData
                        spacing: Qlm.space.snug
                        VinylView {
                            width: 148; height: 148
                            energy: energyColumn.modelData; isSpinning: false
                            title: "QUIETLUME"; dark: Theme.dark
                        }
                        Caption { text: "energy " + energyColumn.modelData }
                    }
                }
            }
            Row {
                spacing: Qlm.space.wide
                VinylView { width: 220; height: 220; energy: 0.4; title: "warm rhodes trio"; dark: Theme.dark }
                Column {
                    spacing: Qlm.space.snug
                    anchors.verticalCenter: parent.verticalCenter
                    VinylView { width: 64; height: 64; title: "A"; dark: Theme.dark }
                    Row {
                        spacing: Qlm.space.tight
                        VinylView { width: 15; height: 15; showsLabel: false; dark: true }
                        Caption { text: "15 pt, no label" }
                    }
                }
            }
        }
    }

    Component {
        id: backdrops
        Grid {
            columns: 3
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Repeater {
                model: [
                    { kind: "grooves", energy: 0.0, lit: false }, { kind: "grooves", energy: 1.0, lit: false },
                    { kind: "watercolour", energy: 0.5, lit: false },
                    { kind: "ceiling", energy: 0.0, lit: false }, { kind: "ceiling", energy: 0.0, lit: true },
                    { kind: "ceiling", energy: 1.0, lit: true },
                    { kind: "echo", energy: 0.5, lit: false }, { kind: "echo", energy: 1.0, lit: true },
                    { kind: "echo", energy: 0.0, lit: true }
                ]
                delegate: Column {
                    id: tile
                    required property var modelData
                    spacing: Qlm.space.hair
                    Rectangle {
                        width: 260; height: 180; clip: true
                        radius: Qlm.radius.chip
                        color: tile.modelData.kind === "ceiling" ? (Theme.dark ? Qlm.plaster : Qlm.plasterLit)
                                                                 : (tile.modelData.kind === "grooves" ? Qlm.notchBlack : Qlm.ground)
                        GroovePaths {
                            visible: tile.modelData.kind === "grooves"
                            anchors.fill: parent; energy: tile.modelData.energy; seed: 0
                        }
                        Watercolour {
                            visible: tile.modelData.kind === "watercolour"
                            anchors.fill: parent; energy: tile.modelData.energy; dark: Theme.dark
                        }
                        CeilingLight {
                            visible: tile.modelData.kind === "ceiling"
                            anchors.fill: parent; energy: tile.modelData.energy; lit: tile.modelData.lit
                            dark: Theme.dark
                        }
                        GrooveEcho {
                            visible: tile.modelData.kind === "echo"
                            anchors.fill: parent; strength: 1; energy: tile.modelData.energy
                            lit: tile.modelData.lit; dark: Theme.dark
                        }
                    }
                    Caption {
                        text: tile.modelData.kind + ", energy " + tile.modelData.energy
                              + (tile.modelData.kind === "ceiling" || tile.modelData.kind === "echo"
                                 ? (tile.modelData.lit ? ", lit" : ", unlit") : "")
                    }
                }
            }
        }
    }

    Component {
        id: curvedText
        Row {
            padding: Qlm.space.wide
            spacing: Qlm.space.base
            Repeater {
                model: [
                    { title: "Q", caption: "1 character" },
                    { title: "LO", caption: "2 characters" },
                    { title: "LOW", caption: "3 characters" },
                    { title: "QUIETLUME", caption: "9 characters" },
                    { title: "A LONG TITLE SQUEEZED", caption: "21 characters, squeezed" }
                ]
                delegate: Column {
                    id: arc
                    required property var modelData
                    spacing: Qlm.space.hair
                    Item {
                        width: 130; height: 130
                        Rectangle {
                            anchors.centerIn: parent; width: 100; height: 100; radius: 50
                            color: Qlm.plasterLit; border.color: Qt.rgba(Qlm.brass.r, Qlm.brass.g, Qlm.brass.b, 0.4)
                        }
                        CurvedText {
                            anchors.fill: parent; text: arc.modelData.title; radius: 38
                            font: Qlm.font.serif(12, Font.Medium); color: Qlm.ink; glyphSize: 12; tracking: 0.22
                        }
                    }
                    Caption { text: arc.modelData.caption }
                }
            }
        }
    }
}
