// The crate row in a real window on the X server, driven by xdotool as a user's
// mouse would: the wheel riffles it sideways, a click chooses, and the row drifts
// back to the rest sleeve four seconds after the pointer leaves.

#include "crate_view_model.h"

#include "quietlume/appmodel/app_model.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_CratePlugin)

namespace quietlume {
namespace {

bool xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

class CrateWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test.sh starts Xvfb)";
        ASSERT_TRUE(folder.isValid());
        AppModel::Services services = AppModel::Services::defaults();
        services.settings = std::make_shared<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat);
        services.presetDirectory = folder.filePath("Presets");
        services.journalPath = folder.filePath("sessions.jsonl");
        services.tuningLogFolder = folder.path();
        model = std::make_unique<AppModel>(std::move(services));

        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.rootContext()->setContextProperty(QStringLiteral("sharedAppModel"), model.get());
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl(QStringLiteral("qrc:/crate-test/CrateWindowScene.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.setPosition(100, 100);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        crate = view.rootObject()->findChild<CrateViewModel *>(QStringLiteral("crate"));
        strip = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("crateStrip"));
        ASSERT_TRUE(crate && strip);
        // Opening the panel brings the rest sleeve (the first theme) to the front.
        QTRY_VERIFY_WITH_TIMEOUT(!crate->settling(), 3000);
        ASSERT_EQ(crate->rowCount(), 3);  // the curated themes: nothing kept yet
        ASSERT_EQ(crate->inHandIndex(), 0);
    }

    void TearDown() override
    {
        view.close();
        model.reset();
    }

    QPoint onScreen(double x, double y) const { return view.mapToGlobal(QPoint(int(x), int(y))); }
    bool moveTo(QPoint p) { return xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}); }
    double contentX() const { return strip->property("contentX").toDouble(); }
    // A help note hangs in the window's top layer while it shows.
    QQuickItem *shownHelpNote() const
    {
        for (QQuickItem *item : view.contentItem()->childItems())
            if (item->objectName() == QLatin1String("helpNote") && item->isVisible()) return item;
        return nullptr;
    }

    QTemporaryDir folder;
    std::unique_ptr<AppModel> model;
    QQuickView view;
    CrateViewModel *crate = nullptr;
    QQuickItem *strip = nullptr;
};

TEST_F(CrateWindow, WheelRifflesSidewaysClickChoosesAndTheRowDriftsBack)
{
    // The pointer over the row: the crate opens and a vertical wheel moves it sideways.
    ASSERT_TRUE(moveTo(onScreen(300, 30)));
    QTRY_VERIFY(crate->hovering());
    EXPECT_TRUE(crate->isOpen());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(xdotool({"click", "5"}));
    QTRY_VERIFY(contentX() > 100);
    QTRY_VERIFY(crate->inHandIndex() > 0);

    // A click on the card at the front chooses it; nothing plays, so the panel's gate
    // is asked first (here it parks the start).
    const int front = crate->inHandIndex();
    const QString key = crate->data(crate->index(front), CrateModel::KeyRole).toString();
    ASSERT_TRUE(moveTo(onScreen(20 + 35 + 40, 30)));
    QTRY_COMPARE(crate->data(crate->index(front), CrateModel::HoveredRole).toBool(), true);
    ASSERT_TRUE(xdotool({"click", "1"}));
    QTRY_COMPARE(view.rootObject()->property("parked").toStringList(), QStringList{key});

    // The pointer leaves with another sleeve in hand: four seconds later the row
    // glides back to the rest sleeve and the crate closes.
    ASSERT_TRUE(moveTo(onScreen(300, 200)));
    QTRY_VERIFY(!crate->hovering());
    QTest::qWait(3000);
    EXPECT_GT(contentX(), 100) << "drifted back too early";
    QTRY_VERIFY_WITH_TIMEOUT(contentX() < 1, 4000);
    QTRY_COMPARE(crate->inHandIndex(), 0);
    EXPECT_FALSE(crate->isOpen());
}

// The "+" says what it does after the pointer rests on it.
TEST_F(CrateWindow, ThePillExplainsItselfUnderThePointer)
{
    ASSERT_TRUE(moveTo(onScreen(20 + 14, 14 + 14)));
    QQuickItem *note = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((note = shownHelpNote()) != nullptr, 3000);
    ASSERT_FALSE(note->childItems().isEmpty());
    EXPECT_EQ(note->childItems().first()->property("text").toString(), QStringLiteral("Keep the sound that's playing"));
    ASSERT_TRUE(moveTo(onScreen(300, 200)));
    QTRY_VERIFY(!note->isVisible());
}

TEST_F(CrateWindow, WheelOutsideTheRowDoesNotRiffle)
{
    ASSERT_TRUE(moveTo(onScreen(300, 200)));
    QTest::qWait(100);
    ASSERT_FALSE(crate->hovering());
    ASSERT_TRUE(xdotool({"click", "5"}));
    QTest::qWait(200);
    EXPECT_EQ(contentX(), 0);
}

}  // namespace
}  // namespace quietlume

int main(int argc, char **argv)
{
    // Listing the tests happens at build time, without a display: the tests then skip.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
