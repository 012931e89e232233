#pragma once

#include <QCoreApplication>

namespace quietlume::test {

// One application object for the whole test program (event loops, D-Bus, sockets).
inline void ensureCoreApplication()
{
    static int argc = 1;
    static char name[] = "shell-test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace quietlume::test
