/*
 * Checks where a hub session gets its address and when that address counts as the demo hub. The
 * first test reads the session before and after an address is stored through QSettings. The second
 * puts a table of addresses to isDemoHub(), or stops early when the build has no demo hub.
 */
#include "quietlume/download/hub_session.h"

#include "quietlume/app_support.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(HubSessionSettings, TheHubAddressSettingReplacesTheBuildDefault)
{
    QTemporaryDir config;
    // QSettings looks here for its files on Unix, so an address saved by the user cannot replace
    // the default expected below.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_EQ(quietlume::HubSession::fromSettings().baseUrl, quietlume::HubSession::defaultBaseUrl());
    EXPECT_EQ(quietlume::HubSession::fromSettings().inactivityTimeout, std::chrono::seconds(60));
    {
        // The inner scope destroys the QSettings object, which writes the pending value out before
        // the next session reads it.
        QSettings settings(quietlume::kSettingsOrganization, quietlume::kSettingsApplication);
        settings.setValue("weightsHubURL", "http://127.0.0.1:8080/hub");
    }
    EXPECT_EQ(quietlume::HubSession::fromSettings().baseUrl, QUrl("http://127.0.0.1:8080/hub"));
}

TEST(HubSessionSettings, OnlyTheDemoHubBesideTheProgramIsTheDemoHub)
{
    int argc = 1;
    char name[] = "hub_session_test";
    char *argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    const QUrl demo = quietlume::HubSession::demoHubUrl();
    if (demo.isEmpty()) {
        // A build that names its hub has no demo hub; nothing is taken for one.
        EXPECT_FALSE(quietlume::HubSession{}.isDemoHub());
        return;
    }
    EXPECT_EQ(quietlume::HubSession::defaultBaseUrl(), demo);
    // The last row shares the demo folder's path as a text prefix, so a plain prefix comparison
    // would wrongly accept it.
    const struct {
        const char *name;
        QUrl address;
        bool demo;
    } rows[] = {
        {"the default", quietlume::HubSession::defaultBaseUrl(), true},
        {"with a trailing slash", QUrl::fromLocalFile(demo.toLocalFile() + "/"), true},
        {"the public hub", QUrl("https://huggingface.co"), false},
        {"a local mirror elsewhere", QUrl::fromLocalFile("/srv/weights-mirror"), false},
        {"the folder beside it", QUrl::fromLocalFile(demo.toLocalFile() + "-old"), false},
    };
    for (const auto &row : rows) {
        quietlume::HubSession session;
        session.baseUrl = row.address;
        EXPECT_EQ(session.isDemoHub(), row.demo) << row.name;
    }
}

}  // namespace
