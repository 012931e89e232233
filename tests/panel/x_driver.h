#pragma once

// Driving a real window through the X server as a user would: one application
// for the whole test program, xdotool for the pointer and the keys, and waits
// that keep Qt's event loop turning.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quietlume::test {

// Made on first use, destroyed after the last test.
inline void ensureGuiApplication()
{
    static std::unique_ptr<QGuiApplication> app;
    static int argc = 1;
    static char name[] = "panel-window-tests";
    static char *argv[] = {name, nullptr};
    struct Teardown : testing::Environment {
        void TearDown() override { app.reset(); }
    };
    if (!app) {
        app = std::make_unique<QGuiApplication>(argc, argv);
        testing::AddGlobalTestEnvironment(new Teardown);
    }
}

inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

inline void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

// Runs xdotool and lets Qt take in what the X server delivers.
inline void xdo(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(10000)) << "xdotool " << arguments.join(' ').toStdString();
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline void key(const char *name) { xdo({QStringLiteral("key"), QString::fromLatin1(name)}); }

}  // namespace quietlume::test
