#pragma once

// The crate model bound to the app, as QML creates it: it reads the app model's sounds,
// applies through it, asks the panel's start gate before a stopped start, and tells
// the presenter when the pointer is over the row.

#include "crate_model.h"

#include <QJSValue>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class AppModel;

class CrateViewModel : public CrateModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged)
    Q_PROPERTY(QObject *presenter READ presenter WRITE setPresenter NOTIFY presenterChanged)
    // A function taking the parked form of a start ({kind: "theme"|"preset", id}) that
    // answers true when it parked the start instead of letting it run.
    Q_PROPERTY(QJSValue gate READ gate WRITE setGate NOTIFY gateChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpenProperty NOTIFY panelOpenChanged)

public:
    explicit CrateViewModel(QObject *parent = nullptr);

    QObject *appModelObject() const;
    void setAppModelObject(QObject *model);
    QObject *presenter() const { return m_presenter; }
    void setPresenter(QObject *presenter);
    QJSValue gate() const { return m_gate; }
    void setGate(const QJSValue &gate);
    void setPanelOpenProperty(bool open);

    // Reads the app model again (also called on each of its relevant changes).
    void refresh();

signals:
    void appModelChanged();
    void presenterChanged();
    void gateChanged();
    void panelOpenChanged();

private:
    bool parkedByGate(const CrateSlot &slot);

    QPointer<AppModel> m_model;
    QPointer<QObject> m_presenter;
    QJSValue m_gate;
};

}  // namespace quietlume
