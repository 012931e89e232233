pragma ComponentBehavior: Bound
import QtQuick

// Stands in for the panel's root view: it only keeps what it is given.
Item {
    objectName: "standInRoot"
    required property QtObject appModel
    required property QtObject presenter
    required property QtObject taskStore
    required property QtObject preferences
}
