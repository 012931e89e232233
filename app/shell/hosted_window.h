#pragma once

// One of the app's own windows (settings, guide, first run): a fixed-size
// window titled "Quietlume" that shows a view loaded from its resource path,
// or an empty page while that view does not exist. Made once and kept: closing
// hides it, and showing it again brings back the same view with its state.

#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace quietlume {

class HostedWindow : public QObject {
    Q_OBJECT

public:
    struct Spec {
        QString viewResource;  // e.g. ":/qt/qml/Quietlume/Guide/GuideView.qml"
        QSize contentSize;
        bool closable = true;  // the first-run window has no close button
    };

    // The view gets `properties` as its initial (required) properties.
    HostedWindow(QQmlEngine *engine, Spec spec, const QVariantMap &properties, QObject *parent = nullptr);
    ~HostedWindow() override;

    // Shows it, brings it to the front and asks for the keyboard.
    void present();
    void hide();
    bool isVisible() const;
    QQuickView *view() const { return m_view.get(); }
    // Whether the named view was found and built (false: the empty page shows).
    bool showsView() const { return m_showsView; }

    // What a close by the window manager does instead of hiding the window.
    void setOnCloseRequest(std::function<void()> action) { m_onCloseRequest = std::move(action); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<QQuickView> m_view;
    std::function<void()> m_onCloseRequest;
    bool m_showsView = false;
};

}  // namespace quietlume
