#pragma once

#include <QCoreApplication>

namespace quietlume::test {

// Coroutine and queued-signal tests need an application object for their event
// loops; one per test process, made on first use.
inline void ensureCoreApplication()
{
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "quietlume-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

}  // namespace quietlume::test
