pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The tiny turning record of the bar and the whisper: always turning, at its
// idle rate when nothing plays, drawn for the black surface.
VinylView {
    width: 15
    height: 15
    isSpinning: true
    title: ""
    showsLabel: false
    dark: true
}
