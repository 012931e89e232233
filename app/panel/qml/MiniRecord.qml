pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The tiny record of the bar and the whisper, drawn for the black surface. It
// turns while music plays (its caller binds isSpinning) and stands still at
// rest, so a tab with nothing happening draws nothing.
VinylView {
    width: 15
    height: 15
    title: ""
    showsLabel: false
    dark: true
}
