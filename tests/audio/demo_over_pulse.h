#pragma once

#include "pulse_daemon.h"
#include "weights_home.h"

#include <QString>

namespace quietlume::testing {

// The setup of a test that hears the real engine: the generated demo weights where
// the app model looks for them (under a home of the test's own) and a private
// PulseAudio server as the one this process plays to, both for the object's life.
//
//     DemoOverPulse demo;
//     if (const QString reason = demo.skipReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
//     ASSERT_TRUE(demo.start()) << "pulseaudio did not start";
class DemoOverPulse {
public:
    DemoOverPulse();

    // Empty when the PulseAudio programs are installed and the engine plays the demo
    // model; else why the test cannot run here.
    QString skipReason() const;
    // Starts the server and points PULSE_SERVER at it.
    bool start();

    PulseDaemon &daemon() { return m_daemon; }
    const WeightsHome &home() const { return m_home; }

private:
    WeightsHome m_home;
    SavedPulseServer m_savedServer;
    PulseDaemon m_daemon;
};

}  // namespace quietlume::testing
