// Once the panel's root view exists, the notch window builds it with the app's
// objects as its required properties.

#include "app_preferences.h"
#include "notch_presenter.h"
#include "notch_window_controller.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

// Compares object addresses, so it proves that the root got these very instances and that none
// were swapped. Plain QObjects are enough for the model and the store because nothing here calls
// into them.
TEST(NotchRootView, IsBuiltWithTheAppModelPresenterTaskStoreAndPreferences)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (scripts/test.sh starts Xvfb)";
    ASSERT_TRUE(QFile::exists(NotchWindowController::rootViewResource())) << "this test bundles a stand-in";
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    NotchPresenter presenter(&settings);
    AppPreferences preferences(&settings);
    QObject appModel;
    QObject taskStore;
    // Declared last and so destroyed first, while the objects it was given still exist.
    NotchWindowController controller(&appModel, &presenter, &taskStore, &preferences);
    controller.show();

    // window() returns the general window type. Only a QQuickView has a root object to inspect, so
    // another kind of window fails here.
    auto *view = qobject_cast<QQuickView *>(controller.window());
    ASSERT_TRUE(view);
    // A null root means the QML failed to load, for instance because a required property was not
    // supplied.
    ASSERT_TRUE(view->rootObject()) << "the root view did not load";
    QObject *root = view->rootObject();
    EXPECT_EQ(root->objectName(), QStringLiteral("standInRoot"));
    EXPECT_EQ(root->property("appModel").value<QObject *>(), &appModel);
    EXPECT_EQ(root->property("presenter").value<QObject *>(), &presenter);
    EXPECT_EQ(root->property("taskStore").value<QObject *>(), &taskStore);
    EXPECT_EQ(root->property("preferences").value<QObject *>(), &preferences);
    EXPECT_EQ(view->rootObject()->size(), QSizeF(640, 705)) << "the root fills the window";
}

}  // namespace
}  // namespace quietlume
