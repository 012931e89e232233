pragma ComponentBehavior: Bound
import QtQuick

// A clock's text that keeps its width while its digits tick: it is as wide as
// the same text written in zeros.
Text {
    id: digits

    textFormat: Text.PlainText
    maximumLineCount: 1
    width: Math.max(implicitWidth, zeros.advanceWidth)

    TextMetrics {
        id: zeros
        font: digits.font
        text: digits.text.replace(/[0-9]/g, "0")
    }
}
