/*
 * Assembles an app model on scripted time, temporary files and fakes, and moves it forward. The
 * constructor prepares folders, settings and weights; make() then builds the model from them, so a
 * test changes those in between if construction should see the change. Time passes through step(),
 * which jumps both clocks and then settles; advance(), advanceUntil() and play() are built on it.
 */
#include "model_harness.h"

#include "fake_engine.h"
#include "pulse_daemon.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace quietlume::testing {

namespace {

// A constant 30 s without input, so tests see no typing unless they bring their own source.
class StillIdle final : public IdleTimeSource {
public:
    std::optional<double> readIdleSeconds() override { return 30.0; }
};

}  // namespace

// The application object comes first because event processing needs it. Only the small model's
// weights are put in place; a test that wants the base model adds its file. Ten in the morning
// leaves session tests well clear of midnight.
ModelHarness::ModelHarness()
{
    ensureCoreApplication();
    fakeEngine().reset();
    wall->set(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    settings = std::make_shared<QSettings>(m_dir.path() + "/settings.ini", QSettings::IniFormat);
    weights.addResources(weights.appRoot());
    weights.addModelFile(weights.appRoot(), EngineTier::small);
    QDir().mkpath(logFolder());
}

// Members are destroyed in reverse order, which would remove the temporary folder before the
// model. Resetting the model first avoids that, and settling lets queued work finish while the
// clocks still exist.
ModelHarness::~ModelHarness()
{
    model.reset();
    settle();
}

// The adjustment runs last, so it can override any default set here. The model owns the output and
// the observers; the harness's raw pointers are borrowed and end with them, and `output` stays
// null until the model asks for one.
AppModel &ModelHarness::make(const std::function<void(AppModel::Services &)> &adjust)
{
    AppModel::Services services;
    services.steadyClock = clock;
    services.wallClock = wall;
    services.zone = QTimeZone::systemTimeZone();
    services.settings = settings;
    services.environment = QProcessEnvironment();
    services.physicalMemory = 16ull << 30;
    services.cpuBrandString = [this] {
        ++brandReads;
        return QString();
    };
    services.presetDirectory = presetFolder();
    services.journalPath = journalPath();
    services.idleSource = [] { return std::make_unique<StillIdle>(); };
    services.makeOutput = [this](QuietlumeAudioEngine &) {
        auto fake = std::make_unique<FakeOutput>();
        output = fake.get();
        return fake;
    };
    auto sleep = std::make_unique<ManualObserver>();
    auto memory = std::make_unique<ManualObserver>();
    sleepObserver = sleep.get();
    memoryObserver = memory.get();
    services.sleepObserver = std::move(sleep);
    services.memoryPressureObserver = std::move(memory);
    services.tuningLogFolder = logFolder();
    if (adjust) adjust(services);
    model = std::make_unique<AppModel>(std::move(services));
    // Connected after construction, so statuses set in the model's constructor are not in the
    // list.
    QObject::connect(model.get(), &AppModel::statusChanged, model.get(), [this] { statuses.append(model->status()); });
    return *model;
}

// Takes about 2 ms of real time and no virtual time. The last round of events picks up what
// arrived during the final sleep.
void ModelHarness::settle()
{
    // The controller answers from its own thread; give its hops a moment to come back.
    QDeadlineTimer deadline(2);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(100);
    } while (!deadline.hasExpired());
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ModelHarness::step(std::chrono::milliseconds by)
{
    clocks.jump(by);
    settle();
}

// The last step is cut to what remains: 250 ms in steps of 100 moves 100, 100 and 50. A span of
// zero only settles.
void ModelHarness::advance(std::chrono::milliseconds span, std::chrono::milliseconds step)
{
    settle();
    for (std::chrono::milliseconds moved{0}; moved < span; moved += step) this->step(std::min(step, span - moved));
}

// Tests the condition before moving, so one that already holds costs no virtual time. The limit is
// inclusive, and a last check follows the final step.
bool ModelHarness::advanceUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    settle();
    for (std::chrono::milliseconds moved{0}; moved <= limit; moved += std::chrono::milliseconds(25)) {
        if (done()) return true;
        step(std::chrono::milliseconds(25));
    }
    return done();
}

// Toggles, so the model must exist and be stopped. False means that the start took too long or
// ended without music.
bool ModelHarness::play()
{
    auto task = model->toggle();
    Q_UNUSED(task)
    return advanceUntil([this] { return !model->busy(); }) && model->isRunning();
}

// A journal that can't be opened reads as no lines, so tests can count before anything was
// written. Skipping empty parts drops the piece after the final line break.
QStringList ModelHarness::journalLines() const
{
    QFile file(journalPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return lines;
}

}  // namespace quietlume::testing
