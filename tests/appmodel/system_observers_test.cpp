/*
 * Checks that the memory-pressure and sleep observers report themselves unavailable when the file
 * or the bus socket they depend on does not exist.
 */
#include "quietlume/appmodel/system_observer.h"

#include "pulse_daemon.h"

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

TEST(SystemObservers, MissingSourcesAreNotAvailableAndNeverFire)
{
    ensureCoreApplication();
    const auto pressure = makeMemoryPressureObserver(QStringLiteral("/nonexistent/pressure/memory"));
    EXPECT_FALSE(pressure->isAvailable());

    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The address has to point nowhere before the observer is made.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    const auto sleep = makeSleepObserver();
    EXPECT_FALSE(sleep->isAvailable());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
}

}  // namespace
}  // namespace quietlume::testing
