import QtQuick
import Quietlume.Crate

// The crate row on a dark strip, with a start gate that parks every start and
// remembers it, as the panel's gate does when today's list is empty.
Rectangle {
    id: scene

    property var parked: []

    width: 560
    height: 60
    color: "#2a2320"

    CrateView {
        x: 20
        y: 14
        width: 520
        crate: CrateViewModel {
            objectName: "crate"
            appModel: sharedAppModel
            panelOpen: true
            gate: function(start) {
                scene.parked = scene.parked.concat([start.kind + ":" + start.id])
                return true
            }
        }
    }
}
