#pragma once

namespace quietlume {

// One sample of how busy the user is, handed from a sensor to the controller.
struct ActivitySignal {
    double eventsPerSecond = 0;  // smoothed rate of detected input events
    double burstiness = 0;       // 0..1, smoothed irregularity of the gaps between events
    double idleGapSeconds = 0;   // seconds since the last input
    double timestamp = 0;        // wall clock, Unix seconds

    friend bool operator==(const ActivitySignal &, const ActivitySignal &) = default;
};

}  // namespace quietlume
