#pragma once

// Shared set-up of the rendering tests: one application per process on the
// platform CTest chose (offscreen or xcb), scenes built from QML text that
// imports the design kit, and pixel helpers.

#include <QGuiApplication>
#include <QImage>
#include <QQuickView>
#include <gtest/gtest.h>
#include <memory>

namespace quietlume::test {

// Creates the application on first use. Returns false (and says why) when the
// chosen platform cannot run here.
bool ensureApplication(std::string *whyNot);

// Shows `qml` (a component whose root is an Item) in `view` and waits until it
// has been drawn. Returns the root item, or null with a failure recorded.
QQuickItem *showScene(QQuickView &view, const QByteArray &qml);

QImage grab(QQuickView &view);

// Pixels (of `region`) whose colour differs by more than `tolerance` in any channel.
int differingPixels(const QImage &a, const QImage &b, QRect region, int tolerance = 24);

// Keeps the event loop running for `ms` so animations and timers advance.
void spin(int ms);

class RenderTest : public testing::Test {
protected:
    void SetUp() override;
};

}  // namespace quietlume::test
