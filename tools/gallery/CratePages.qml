pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Crate
import Quietlume.Gallery

// The crate row in its faces: closed at rest, open under the pointer, riffled to
// another sleeve, naming a sound to keep, and dimmed while a sound is applied.
Rectangle {
    id: page

    required property string scene

    implicitWidth: 560
    implicitHeight: 96
    color: Qlm.ground

    CrateGalleryModel {
        id: model
        playing: page.scene !== "crate-closed"
        applyingSound: page.scene === "crate-applying"
    }

    Rectangle {
        // The expanded panel's plaster behind the row.
        anchors.fill: parent
        anchors.margins: 12
        radius: Qlm.radius.panel
        color: Qlm.plaster
    }

    CrateView {
        id: row
        x: 32
        y: 32
        width: 496
        crate: model
        Component.onCompleted: {
            model.setPanelOpen(true)
            if (page.scene === "crate-open")
                model.setHovering(true)
            else if (page.scene === "crate-naming")
                model.beginNaming()
        }
    }

    Timer {
        // Riffled: the third sleeve brought to the front once the row has settled.
        running: page.scene === "crate-riffled"
        interval: 1
        onTriggered: {
            model.setHovering(true)
            row.scrollTo(3)
            model.setHovering(false)
        }
    }
}
