pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The plaster under one of the panel's zones ("sound" or "tasks"). Where the
// desktop offers no glass to morph, the closed and open forms share the same
// plaster; `morphing` false asks for the plain, clear surface.
PlasterSurface {
    property string zoneId
    property bool morphing: true

    radius: Qlm.radius.chip
    interactive: true
    clear: !morphing
    dark: Theme.dark
}
