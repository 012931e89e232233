#pragma once

#include "download_screen_state.h"
#include "download_texts.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class ModelDownloadCoordinator;

// The first-run window's view of the download coordinator: the consent size,
// the screen's texts for the current phase, and the two ways to start a run.
// At most one run is under way at a time; the coordinator itself does not refuse
// a second one, and two runs would write the same files at once.
class FirstRunDownload : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell around its download coordinator")
    Q_PROPERTY(QString tier READ tier CONSTANT)
    Q_PROPERTY(QString consentCopy READ consentCopy CONSTANT)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString headLine READ headLine NOTIFY stateChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY stateChanged)
    Q_PROPERTY(bool statusIsFailure READ statusIsFailure NOTIFY stateChanged)
    Q_PROPERTY(bool showsBar READ showsBar NOTIFY stateChanged)
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY stateChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY stateChanged)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY stateChanged)
    Q_PROPERTY(bool showsPlay READ showsPlay NOTIFY stateChanged)
    Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY stateChanged)
    Q_PROPERTY(QString progressDone READ progressDone NOTIFY stateChanged)
    Q_PROPERTY(QString progressRight READ progressRight NOTIFY stateChanged)
    Q_PROPERTY(QString keptSoFar READ keptSoFar NOTIFY stateChanged)

public:
    // `totalBytes` is the manifest's size of the tier, for the consent text;
    // 0 when the manifest lists no such tier.
    FirstRunDownload(ModelDownloadCoordinator *coordinator, QString tier, qint64 totalBytes, QObject *parent = nullptr);
    // The tier's size read from the coordinator's manifest.
    FirstRunDownload(ModelDownloadCoordinator *coordinator, QString tier, QObject *parent = nullptr);
    // A screen held at one reading, for previews: it starts nothing.
    explicit FirstRunDownload(const DownloadReading &still,
                              download_texts::WeightsSource source = download_texts::WeightsSource::ModelHub,
                              QObject *parent = nullptr);

    QString tier() const { return m_tier; }
    QString consentCopy() const;
    bool running() const { return m_running; }
    const DownloadScreenState &state() const { return m_state; }
    QString headLine() const { return m_state.headLine; }
    QString statusLine() const { return m_state.statusLine; }
    bool statusIsFailure() const { return m_state.statusIsFailure; }
    bool showsBar() const { return m_state.bar != DownloadScreenState::Bar::None; }
    bool indeterminate() const { return m_state.bar == DownloadScreenState::Bar::Indeterminate; }
    double fraction() const { return m_state.fraction; }
    bool showsProgress() const { return m_state.row == DownloadScreenState::Row::Progress; }
    bool showsPlay() const { return m_state.row == DownloadScreenState::Row::Play; }
    bool showsRetry() const { return m_state.row == DownloadScreenState::Row::Retry && !m_running; }
    QString progressDone() const { return m_state.progressDone; }
    QString progressRight() const { return m_state.progressRight; }
    QString keptSoFar() const { return m_state.keptSoFar; }

    // The screen calls this each time it is shown: the first call starts the download.
    Q_INVOKABLE void startOnce();
    // "Try again": only after a failure and only when no run is under way.
    Q_INVOKABLE void retry();

signals:
    void runningChanged();
    void stateChanged();
    // A run ended, well or not; for tests and logs.
    void runEnded();

private:
    void launch();
    void refresh();
    DownloadReading reading() const;

    QPointer<ModelDownloadCoordinator> m_coordinator;
    QString m_tier;
    qint64 m_totalBytes;
    download_texts::WeightsSource m_source = download_texts::WeightsSource::ModelHub;
    bool m_started = false;
    bool m_running = false;
    DownloadScreenState m_state;
};

}  // namespace quietlume
