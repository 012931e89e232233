/*
 * Puts the demo weights in place on construction, then leaves it to the test to ask whether it can
 * run before starting the server.
 */
#include "demo_over_pulse.h"

#include "toy_engine.h"

namespace quietlume::testing {

DemoOverPulse::DemoOverPulse() { m_home.installDemo(m_home.appRoot(), QStringLiteral(QL_DEMO_WEIGHTS_DIR)); }

QString DemoOverPulse::skipReason() const
{
    if (const QString missing = PulseDaemon::missingTools(); !missing.isEmpty())
        return QStringLiteral("PulseAudio test skipped: ") + missing;
    return toyModelUnloadableReason(m_home.appRoot());
}

bool DemoOverPulse::start()
{
    if (!m_daemon.start()) return false;
    // Set only after a successful start, so a failed one leaves the variable alone.
    qputenv("PULSE_SERVER", m_daemon.serverAddress().toUtf8());
    return true;
}

}  // namespace quietlume::testing
