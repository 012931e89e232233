/*
 * Checks that a freshly built AppModel reports the idle status and is not running before anything
 * starts it.
 */
#include "quietlume/appmodel/app_model.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

TEST(AppModelConstruction, StartsIdle)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    AppModel model;
    EXPECT_EQ(model.status(), QStringLiteral("idle"));
    EXPECT_FALSE(model.isRunning());
}

} // namespace
} // namespace quietlume
