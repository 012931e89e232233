/*
 * Feeds ParticipantCap timed loop results and compares the cap it returns after each one. Every
 * scenario starts with a new cap at time zero, and its steps must run in order because each
 * expected value depends on the stalls and waits before it. The clock values are made up, so
 * nothing sleeps.
 */
#include "qlmlx/participant_cap.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlmlx {
namespace {

struct Step {
    // Counted from the scenario's start, not from the previous step.
    int at_ms;
    bool stalled;
    unsigned cap;
};

struct Scenario {
    const char* name;
    unsigned threads;
    std::vector<Step> steps;
};

TEST(ParticipantCap, FollowsStallsAndQuietStretches)
{
    // The last scenario's waits run 25, 50, 100, 200, 400, 800 and 1600 ms. Another doubling would
    // give 3200, but the stall at 3182 is followed by a return at 5182, after 2000.
    const Scenario scenarios[] = {
        {"a stall halves the participants, never below one",
         8,
         {{0, false, 8}, {1, true, 4}, {2, true, 2}, {3, true, 1}, {4, true, 1}}},
        {"an odd count rounds up", 3, {{0, true, 2}}},
        {"one participant returns after a quiet first wait",
         4,
         {{0, true, 2}, {24, false, 2}, {25, false, 3}, {49, false, 3}, {50, false, 4}}},
        {"a full pool stays full", 2, {{0, false, 2}, {5000, false, 2}}},
        {"a return that stalls doubles the wait",
         2,
         {{0, true, 1},
          {25, false, 2},
          {30, true, 1},
          {79, false, 1},
          {80, false, 2},
          {85, true, 1},
          {184, false, 1},
          {185, false, 2}}},
        {"a return that holds resets the wait",
         2,
         {{0, true, 1},
          {25, false, 2},
          {30, true, 1},
          {80, false, 2},
          {130, false, 2},
          {135, true, 1},
          {160, false, 2}}},
        {"the wait grows to two seconds at most",
         2,
         {{0, true, 1},
          {25, false, 2},
          {26, true, 1},
          {76, false, 2},
          {77, true, 1},
          {177, false, 2},
          {178, true, 1},
          {378, false, 2},
          {379, true, 1},
          {779, false, 2},
          {780, true, 1},
          {1580, false, 2},
          {1581, true, 1},
          {3181, false, 2},
          {3182, true, 1},
          {5181, false, 1},
          {5182, false, 2}}},
    };
    const auto t0 = ParticipantCap::Clock::time_point{};
    for (const Scenario& s : scenarios) {
        ParticipantCap cap(s.threads, t0);
        // Each call also changes the state the next step starts from.
        for (const Step& step : s.steps)
            EXPECT_EQ(cap.record(t0 + std::chrono::milliseconds(step.at_ms), step.stalled), step.cap)
                << s.name << ", at " << step.at_ms << " ms";
    }
}

}  // namespace
}  // namespace qlmlx
