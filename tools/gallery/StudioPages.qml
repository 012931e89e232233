pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// One page of the studio's part of the gallery: a root view of the studio, the
// guide, the acknowledgements or the first-run window, built as its window
// builds it. Scrolling pages are drawn at their whole height.
Item {
    id: page

    required property string view
    required property QtObject appModel
    required property QtObject preferences
    required property QtObject delegate
    required property QtObject download
    required property bool consented
    required property bool fullHeight

    width: content.item ? content.item.implicitWidth : 100
    height: !content.item ? 100
          : page.fullHeight && content.item.flickable ? content.item.flickable.contentHeight
          : content.item.implicitHeight

    Loader {
        id: content
        Component.onCompleted: {
            const properties = {
                appModel: page.appModel,
                preferences: page.preferences,
                delegate: page.delegate
            }
            if (page.download)
                properties.download = page.download
            if (page.view.indexOf("FirstRun") >= 0)
                properties.consented = page.consented
            setSource(page.view, properties)
        }
        onLoaded: {
            item.width = Qt.binding(() => page.width)
            item.height = Qt.binding(() => page.height)
        }
    }
}
