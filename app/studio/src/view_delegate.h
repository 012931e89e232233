#pragma once

#include <QObject>

namespace quietlume {

// What the studio, the guide and the first-run window ask of the application:
// the shell implements it (or wraps its delegate in it) and passes it to each
// root view as `delegate`.
class ViewDelegate : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The studio's head button.
    Q_INVOKABLE virtual void showGuide() = 0;
    // One random whisper line in the notch now; nothing when there is none.
    Q_INVOKABLE virtual void previewWhisper() = 0;
    // The about card's button: the acknowledgements window, read afresh.
    Q_INVOKABLE virtual void showAcknowledgements() = 0;
    // The acknowledgements window's "Done".
    Q_INVOKABLE virtual void closeAcknowledgements() = 0;
    // The download screen's "Play": close the first-run window, start the session path.
    Q_INVOKABLE virtual void enterApp() = 0;
    // The first-run window's "Quit": leave at once.
    Q_INVOKABLE virtual void quit() = 0;
};

}  // namespace quietlume
