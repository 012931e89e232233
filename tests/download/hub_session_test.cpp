#include "quietlume/download/hub_session.h"

#include "quietlume/app_support.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(HubSessionSettings, TheHubAddressSettingReplacesTheBuildDefault)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_EQ(quietlume::HubSession::fromSettings().baseUrl, quietlume::HubSession::defaultBaseUrl());
    EXPECT_EQ(quietlume::HubSession::fromSettings().inactivityTimeout, std::chrono::seconds(60));
    {
        QSettings settings(quietlume::kSettingsOrganization, quietlume::kSettingsApplication);
        settings.setValue("weightsHubURL", "http://127.0.0.1:8080/hub");
    }
    EXPECT_EQ(quietlume::HubSession::fromSettings().baseUrl, QUrl("http://127.0.0.1:8080/hub"));
}

}  // namespace
