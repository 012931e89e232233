#include "thread_demand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <vector>

namespace magentart::core {
namespace {

// A stretch of frames, each taking the time of the threads it is played with:
// ms[threads - 1], or the last figure for more threads than it gives.
struct Frames {
    int count;
    std::vector<double> ms;

    double at(unsigned threads) const { return ms[std::min<std::size_t>(threads, ms.size()) - 1]; }
};

struct DemandCase {
    const char* name;
    unsigned most;
    std::vector<Frames> script;
    unsigned expected;  // threads after the script
    friend void PrintTo(const DemandCase& c, std::ostream* os) { *os << c.name; }
};

class ThreadsByNeed : public ::testing::TestWithParam<DemandCase> {};

TEST_P(ThreadsByNeed, ThreadsAfterTheFrames)
{
    const DemandCase& c = GetParam();
    ThreadDemand demand(c.most);
    for (const Frames& stretch : c.script)
        for (int i = 0; i < stretch.count; ++i) demand.record(stretch.at(demand.threads()));
    EXPECT_EQ(demand.threads(), c.expected);
}

constexpr int kWindow = ThreadDemand::kWindow;
constexpr int kTrial = ThreadDemand::kTrialFrames;
// Two late frames start a trial.
constexpr int kRise = 2;
// A machine where one thread takes 12 ms and two take 4.
const std::vector<double> kTwoPay{12.0, 4.0};

INSTANTIATE_TEST_SUITE_P(
    Frames, ThreadsByNeed,
    ::testing::Values(
        DemandCase{"quickFramesStayOnOneThread", 8, {{10 * kWindow, {4.0}}}, 1},
        DemandCase{"oneLateFrameAWindowIsAllowed",
                   8,
                   {{kWindow - 1, {4.0}}, {1, {15.0}}, {kWindow - 1, {4.0}}, {1, {15.0}}},
                   1},
        DemandCase{"twoLateFramesAddAThreadAtOnce", 8, {{3, {4.0}}, {kRise, {12.0}}}, 2},
        DemandCase{"farOverTheTargetAddsInProportion", 8, {{kRise, {35.0}}}, 4},
        DemandCase{"neverMoreThanTheMost", 3, {{kRise, {50.0}}, {kTrial, {50.0, 25.0, 17.0}}}, 3},
        DemandCase{"aSlowMachineKeepsAddingWhileThreadsPay", 5, {{40, {40.0, 20.0, 14.0, 11.0, 9.0}}}, 5},
        // Threads that do not make frames quicker (a model of small steps, or
        // a busy machine whose cores the pool leaves to others) go back.
        DemandCase{"aRiseThatBuysNoSpeedIsTakenBack", 8, {{kRise + kTrial, {12.0}}}, 1},
        DemandCase{"aRiseThatBuysLittleIsTakenBack", 8, {{kRise + kTrial, {12.0, 11.0}}}, 1},
        DemandCase{"aRiseThatPaysStays", 8, {{kRise + kTrial, {12.0, 8.0}}}, 2},
        // The machine calms as the trial starts: quicker frames, but not the threads' doing.
        DemandCase{"aLoadThatEndsDuringTheTrialIsNotTakenForTheThreads", 8, {{kRise, {12.0}}, {kTrial, {6.0}}}, 1},
        DemandCase{"theNextRiseWaitsAWindow", 8, {{kRise + kTrial, {12.0}}, {kWindow - 1, {12.0}}}, 1},
        DemandCase{"andComesAfterIt", 8, {{kRise + kTrial, {12.0}}, {kWindow, {12.0}}}, 2},
        DemandCase{"aSecondFailedTrialDoublesTheWait",
                   8,
                   {{kRise + kTrial, {12.0}}, {kWindow + kTrial, {12.0}}, {2 * kWindow - 1, {12.0}}},
                   1},
        DemandCase{"andTheRiseComesAfterIt",
                   8,
                   {{kRise + kTrial, {12.0}}, {kWindow + kTrial, {12.0}}, {2 * kWindow, {12.0}}},
                   2},
        // Quick frames not far under the target try a thread less now and then and
        // keep it unless the threads they have are clearly quicker.
        DemandCase{"middlingFramesKeepThreadsThatQuickenThem", 8, {{kRise + kTrial + 20 * kWindow, {12.0, 7.0}}}, 2},
        DemandCase{"middlingFramesLetThreadsThatDoNotQuickenThemGo",
                   8,
                   {{kRise + kTrial + 20 * kWindow, {35.0, 7.5, 7.0}}},
                   2},
        DemandCase{"aQuietWindowTakesOneAway", 8, {{kRise, {25.0}}, {kTrial, {25.0, 12.5, 8.0}}, {kWindow, {3.0}}}, 2},
        DemandCase{
            "aQuietStretchGoesBackToOne", 8, {{kRise, {25.0}}, {kTrial, {25.0, 12.5, 8.0}}, {3 * kWindow, {3.0}}}, 1},
        // Down to one thread is too few: back up, and the next try waits two windows.
        DemandCase{"aFailedDropWaitsLonger", 8, {{kRise + kTrial + kWindow + kRise + kTrial + kWindow, kTwoPay}}, 2},
        DemandCase{
            "andTriesAgainAfterTheWait", 8, {{kRise + kTrial + kWindow + kRise + kTrial + 2 * kWindow, kTwoPay}}, 1},
        DemandCase{"aFailedTryUpOneIsNotUnlearnedByWaiting",
                   8,
                   {{kRise + kTrial + kWindow + kRise + kTrial + 2 * kWindow + kRise + kTrial + 3 * kWindow, kTwoPay}},
                   2},
        DemandCase{"aSingleThreadSourceNeverChanges", 1, {{10, {80.0}}}, 1}));

}  // namespace
}  // namespace magentart::core
