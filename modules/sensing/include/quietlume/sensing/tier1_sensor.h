#pragma once

#include "quietlume/sensing/activity_signal_stream.h"
#include "quietlume/sensing/key_down_tap.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quietlume {

struct Tier1TapEvent {
    double receivedAt = 0;           // wall clock, Unix seconds
    double receivedAtMonotonic = 0;  // the same moment on the steady clock, for durations

    friend bool operator==(const Tier1TapEvent &, const Tier1TapEvent &) = default;
};

// A finer-grained alternative to the idle-time sensor that counts real key presses
// through a listen-only tap. Not used by the application; ready to be switched in.
// Make it with std::make_shared: its streams hold it weakly until they start.
class Tier1Sensor : public std::enable_shared_from_this<Tier1Sensor> {
public:
    // Key presses kept between two drains; more are dropped.
    static constexpr std::size_t kPendingLimit = 4096;
    // Passes of a stream that find the tap disabled, one after another, before it gives up.
    static constexpr int kDisabledPassesTolerated = 15;

    explicit Tier1Sensor(double pollInterval, KeyDownTapPlatform platform = xinputKeyDownTapPlatform());
    ~Tier1Sensor();

    Tier1Sensor(const Tier1Sensor &) = delete;
    Tier1Sensor &operator=(const Tier1Sensor &) = delete;

    static bool permissionGranted();
    // X11 asks nobody: the answer is whether listening is possible at all.
    static bool requestPermission();

    // Installs the tap and starts its thread; true when a tap runs afterwards.
    bool start();
    // Removes the tap, ends its thread and forgets pending key presses. Safe when idle.
    void stop();
    bool isRunning() const;

    // Takes every key press recorded since the last drain.
    std::vector<Tier1TapEvent> drainPending();

    // A stream that starts the tap itself, and stops it when the stream ends (named so
    // because `signals` is a Qt keyword).
    std::unique_ptr<ActivitySignalStream> signalStream(std::size_t capacity = ActivitySignalStream::kDefaultCapacity);

private:
    friend class KeyDownPoller;

    void record(Tier1TapEvent event);
    bool tapEnabled();
    void reenableTap();

    const double pollInterval_;
    const KeyDownTapPlatform platform_;
    mutable std::mutex mutex_;
    std::vector<Tier1TapEvent> pending_;
    std::shared_ptr<KeyDownTap> tap_;
    std::thread thread_;
};

}  // namespace quietlume
