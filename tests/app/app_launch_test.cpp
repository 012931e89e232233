// The application binary as a user starts it: without a display it says so in
// one line; on an X server it shows the black notch tab at the top centre.

#include "display_check.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

const QString kApp = QStringLiteral(QL_BINARY_DIR "/app/quietlume");

TEST(DisplayCheck, AnyOfTheThreeVariablesIsEnough)
{
    EXPECT_FALSE(quietlume::missingDisplayReason("", "", "").isEmpty());
    EXPECT_TRUE(quietlume::missingDisplayReason(":0", "", "").isEmpty());
    EXPECT_TRUE(quietlume::missingDisplayReason("", "wayland-0", "").isEmpty());
    EXPECT_TRUE(quietlume::missingDisplayReason("", "", "offscreen").isEmpty());
}

TEST(AppLaunch, WithoutADisplayExitsWithOneClearLine)
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    app.setProcessEnvironment(env);
    app.start(kApp, {});
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "it must not abort";
    EXPECT_EQ(app.exitCode(), 1);
    const QString err = QString::fromUtf8(app.readAllStandardError()).trimmed();
    EXPECT_EQ(err.count('\n'), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("no display"))) << err.toStdString();
}

// A plain light desktop, so the black tab and its shaped corners can be told apart.
class Desktop : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

TEST(AppLaunch, ShowsTheNotchTabAtTheTopCentre)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no DISPLAY: needs an X server (scripts/test.sh starts Xvfb)";
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "app-launch-test";
    char *argv[] = {name, nullptr};
    QGuiApplication gui(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();

    Desktop desktop;
    desktop.setFlags(Qt::FramelessWindowHint);
    desktop.setGeometry(area);
    desktop.show();

    const int cx = area.x() + area.width() / 2;
    auto pixel = [&](int x, int y) { return screen->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0); };
    QElapsedTimer timer;
    timer.start();
    // Xvfb's own root is black: wait for the white desktop before looking for a black tab on it.
    while (pixel(cx, area.y() + 12) != QColor(Qt::white) && timer.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(pixel(cx, area.y() + 12), QColor(Qt::white)) << "the stand-in desktop never showed";

    QProcess app;
    app.start(kApp, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    timer.restart();
    while (pixel(cx, area.y() + 12) != QColor(Qt::black) && timer.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    EXPECT_EQ(pixel(cx, area.y() + 12), QColor(Qt::black)) << "the tab hangs from the top edge";
    EXPECT_EQ(pixel(cx - 100, area.y() + 4), QColor(Qt::black)) << "left wing";
    EXPECT_EQ(pixel(cx, area.y() + 40), QColor(Qt::white)) << "below the tab";
    EXPECT_EQ(pixel(cx - 118, area.y() + 20), QColor(Qt::white)) << "beside the flare, outside the outline";
    app.terminate();
    app.waitForFinished(3000);
}

}  // namespace
