#pragma once

// An app model on scripted time and temporary folders: a virtual steady clock the test
// moves, a wall clock it sets, settings and journal and kept sounds in a temporary
// folder, a fake sound output and system observers fired by hand. Linked with the
// scripted stand-in for the engine's C functions unless a test says otherwise.
#include "quietlume/appmodel/app_model.h"

#include "quietlume/audio/quietlume_audio_engine.h"

#include "pulse_clock.h"
#include "virtual_clock.h"
#include "weights_home.h"

#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>

// Readable failures for Qt strings.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace quietlume::testing {

class FakeOutput final : public SoundOutput {
public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    Readiness readiness() const override { return answer; }
    QString statusLine() const override { return line; }
    void onStatusLineChanged(std::function<void()> handler) override { changed = std::move(handler); }
    void say(const QString &text)
    {
        line = text;
        if (changed) changed();
    }

    Readiness answer = Readiness::playing;
    QString line;
    std::function<void()> changed;
    int starts = 0;
    int stops = 0;
};

class ModelHarness {
public:
    ModelHarness();
    ~ModelHarness();

    // Builds the model; `adjust` may change the services first.
    AppModel &make(const std::function<void(AppModel::Services &)> &adjust = {});

    // Moves both clocks forward in steps, letting queued work and the controller's
    // hops finish after each step.
    void advance(std::chrono::milliseconds span, std::chrono::milliseconds step = std::chrono::milliseconds(25));
    void step(std::chrono::milliseconds by);
    // Lets queued work finish without moving time.
    void settle();
    // Moves time in small steps until `done` holds (or `limit` of virtual time passed).
    bool advanceUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    template <typename T>
    bool finish(const QCoro::Task<T> &task, std::chrono::milliseconds limit = std::chrono::milliseconds(70000))
    {
        return advanceUntil([&] { return task.isReady(); }, limit);
    }

    // Starts playback and waits until the start has finished.
    bool play();

    QString folder() const { return m_dir.path(); }
    QString journalPath() const { return m_dir.path() + "/sessions.jsonl"; }
    QString presetFolder() const { return m_dir.path() + "/Presets"; }
    QString logFolder() const { return m_dir.path() + "/docs"; }
    QStringList journalLines() const;

    WeightsHome weights;
    PacedClocks clocks;
    std::shared_ptr<VirtualClock> clock = clocks.steady;
    std::shared_ptr<SetWallClock> wall = clocks.wall;
    std::shared_ptr<QSettings> settings;
    FakeOutput *output = nullptr;
    ManualObserver *sleepObserver = nullptr;
    ManualObserver *memoryObserver = nullptr;
    int brandReads = 0;
    QStringList statuses;  // every status the model showed, in order
    std::unique_ptr<AppModel> model;

private:
    QTemporaryDir m_dir;
};

}  // namespace quietlume::testing
