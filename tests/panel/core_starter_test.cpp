// The session starter and the session bookkeeping of today's list, against the
// real app model with a wall clock the test sets. No model weights exist here,
// so a start that needs playback ends in the status line; the rows check the
// road a start takes and the session rule on the state it leaves.

#include "app_preferences.h"
#include "session_starter.h"
#include "session_task_bookkeeping.h"
#include "task_store.h"

#include "quietlume/appmodel/app_model.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace quietlume;

namespace {

const QDateTime kMorning(QDate(2026, 12, 17), QTime(9, 30));

class StarterTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "panel-starter-tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        // Nothing of the user's may be found: no weights, no journal, no presets.
        qputenv("HOME", folder.filePath("home").toUtf8());
        qputenv("XDG_DATA_HOME", folder.filePath("data").toUtf8());
        AppModel::Services services = AppModel::Services::defaults();
        wall = std::make_shared<SetWallClock>(kMorning);
        services.wallClock = wall;
        services.settings = std::make_shared<QSettings>(folder.filePath("model.conf"), QSettings::IniFormat);
        services.presetDirectory = folder.filePath("presets");
        services.journalPath = folder.filePath("journal.jsonl");
        services.tuningLogFolder = folder.filePath("docs");
        model = std::make_unique<AppModel>(std::move(services));
        settings = std::make_unique<QSettings>(folder.filePath("prefs.conf"), QSettings::IniFormat);
        preferences = std::make_unique<AppPreferences>(settings.get());
        tasks = std::make_unique<TaskStore>(folder.filePath("tasks"), [this] { return wall->now(); });
        starter = std::make_unique<SessionStarter>(model.get(), preferences.get(), tasks.get());
        settled = std::make_unique<QSignalSpy>(starter.get(), &SessionStarter::settled);
    }

    void TearDown() override
    {
        settled.reset();
        starter.reset();
        if (model) model->shutdown();
    }

    // The stub of the app model parks nothing; its rows wait for the real one.
    bool appModelParks()
    {
        model->parkStart(AppModel::ParkedStart::needle(SessionChoice::shape(0)));
        const bool parks = model->hasPendingTaskEntry();
        model->cancelParkedStart();
        return parks;
    }

    // A start may settle at once (a refused toggle never waits) or later.
    bool waitSettled(qsizetype count, int timeoutMs = 20000)
    {
        return settled->count() >= count || (settled->wait(timeoutMs) && settled->count() >= count);
    }

    QTemporaryDir folder;
    std::shared_ptr<SetWallClock> wall;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<TaskStore> tasks;
    std::unique_ptr<SessionStarter> starter;
    std::unique_ptr<QSignalSpy> settled;
};

struct RuleRow {
    const char *name;
    bool sessionFirst;
    bool filterOn;
    bool expectActive;
    bool expectPaused;
};

class SessionRuleTable : public StarterTest, public testing::WithParamInterface<RuleRow> {};

// Music is stopped in every row (no weights): a running focus phase pauses with it.
TEST_P(SessionRuleTable, FollowsTheMusicTheFilterAndThePhase)
{
    if (!appModelParks()) GTEST_SKIP() << "the app model is still its interface stub";
    const RuleRow row = GetParam();
    model->setStimulus(Stimulus::pomodoroPhase, row.filterOn);
    if (row.sessionFirst) model->startOrResumeSession(preferences->selectedConfig());
    starter->syncSessionToNeedle();
    EXPECT_EQ(model->sessionActive(), row.expectActive);
    EXPECT_EQ(model->sessionPaused(), row.expectPaused);
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionRuleTable,
                         testing::Values(RuleRow{"stopped_focus_pauses", true, true, true, true},
                                         RuleRow{"filter_off_leaves_the_session_alone", true, false, true, false},
                                         RuleRow{"stopped_without_a_session_starts_nothing", false, true, false,
                                                 false}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(StarterTest, RolloverWaitsForAnIdleModel)
{
    if (!appModelParks()) GTEST_SKIP() << "the app model is still its interface stub";
    tasks->add(QStringLiteral("yesterday's"));
    wall->set(kMorning.addDays(1));

    model->startOrResumeSession(preferences->selectedConfig());
    starter->rolloverIfIdle();
    EXPECT_EQ(tasks->count(), 1) << "a running session keeps its list past midnight";

    model->endSession(SessionOutcome::endedEarly);
    ASSERT_FALSE(model->sessionActive());
    starter->rolloverIfIdle();
    EXPECT_EQ(tasks->count(), 0);
}

TEST_F(StarterTest, ParkedStartsAreTakenAtOnceAndGoTheirOwnRoad)
{
    if (!appModelParks()) GTEST_SKIP() << "the app model is still its interface stub";

    // A kept sound deleted before "Play": dropped without a word.
    model->parkStart(AppModel::ParkedStart::preset(QUuid::createUuid()));
    starter->proceedFromParkedStart();
    EXPECT_FALSE(model->hasPendingTaskEntry());
    EXPECT_EQ(settled->count(), 1);
    EXPECT_EQ(model->status(), QStringLiteral("idle"));
    EXPECT_FALSE(model->sessionActive());

    // A parked needle becomes the last choice and goes through the toggle, which
    // here can only fail for want of weights: no session follows a failed start.
    model->parkStart(AppModel::ParkedStart::needle(SessionChoice::shape(2)));
    starter->proceedFromParkedStart();
    EXPECT_FALSE(model->hasPendingTaskEntry()) << "taken before anything is awaited";
    EXPECT_EQ(preferences->lastSessionChoice(), SessionChoice::shape(2));
    ASSERT_TRUE(waitSettled(2));
    EXPECT_NE(model->status(), QStringLiteral("idle"));
    EXPECT_FALSE(model->sessionActive());

    // Nothing parked: nothing happens.
    settled->clear();
    starter->proceedFromParkedStart();
    EXPECT_EQ(settled->count(), 0);
}

TEST_F(StarterTest, ASessionCountsTheTasksFinishedWhileItRan)
{
    if (!appModelParks()) GTEST_SKIP() << "the app model is still its interface stub";
    SessionTaskBookkeeping bookkeeping(model.get(), tasks.get());
    tasks->add(QStringLiteral("before"));
    tasks->add(QStringLiteral("during"));
    tasks->toggle(tasks->tasks().at(0).id);

    model->startOrResumeSession(preferences->selectedConfig());
    EXPECT_EQ(tasks->sessionTasksDone(), 0) << "finished before the session began";
    tasks->toggle(tasks->tasks().at(1).id);
    EXPECT_EQ(tasks->sessionTasksDone(), 1);

    // Ended within a minute: no summary, and its work does not roll into the next.
    model->endSession(SessionOutcome::endedEarly);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->hasPendingSummary());
    EXPECT_EQ(tasks->count(), 0);
    EXPECT_FALSE(tasks->hasLastTally());
    EXPECT_EQ(tasks->sessionTasksDone(), 0);
}

}  // namespace
