#include "qlmlx/participant_cap.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlmlx {
namespace {

struct Step {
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
    const Scenario scenarios[] = {
        {"a stall halves the participants, never below one",
         8,
         {{0, false, 8}, {1, true, 4}, {2, true, 2}, {3, true, 1}, {4, true, 1}}},
        {"an odd count rounds up", 3, {{0, true, 2}}},
        {"one participant returns after a quiet first wait",
         4,
         {{0, true, 2}, {99, false, 2}, {100, false, 3}, {199, false, 3}, {200, false, 4}}},
        {"a full pool stays full", 2, {{0, false, 2}, {5000, false, 2}}},
        {"a return that stalls doubles the wait",
         2,
         {{0, true, 1},
          {100, false, 2},
          {110, true, 1},
          {309, false, 1},
          {310, false, 2},
          {320, true, 1},
          {719, false, 1},
          {720, false, 2}}},
        {"a return that holds resets the wait",
         2,
         {{0, true, 1},
          {100, false, 2},
          {110, true, 1},
          {310, false, 2},
          {510, false, 2},
          {520, true, 1},
          {620, false, 2}}},
        {"the wait grows to two seconds at most",
         2,
         {{0, true, 1},
          {100, false, 2},
          {101, true, 1},
          {301, false, 2},
          {302, true, 1},
          {702, false, 2},
          {703, true, 1},
          {1503, false, 2},
          {1504, true, 1},
          {3104, false, 2},
          {3105, true, 1},
          {5104, false, 1},
          {5105, false, 2}}},
    };
    const auto t0 = ParticipantCap::Clock::time_point{};
    for (const Scenario& s : scenarios) {
        ParticipantCap cap(s.threads, t0);
        for (const Step& step : s.steps)
            EXPECT_EQ(cap.record(t0 + std::chrono::milliseconds(step.at_ms), step.stalled), step.cap)
                << s.name << ", at " << step.at_ms << " ms";
    }
}

}  // namespace
}  // namespace qlmlx
