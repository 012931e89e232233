/*
 * Checks on the running Linux kernel that a thread can ask for its own scheduler time slice and
 * that the runner's generation thread does so. Slices are read back with time_slice_of, where 0
 * stands for the calling thread. Where the kernel reports none, the checks that compare slices are
 * skipped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "realtime_runner.h"
#include "scripted_source.h"
#include "time_slice.h"

namespace magentart::core {
namespace {

using namespace std::chrono_literals;

bool kernel_reports_slices() { return time_slice_of(0).count() > 0; }

// The thread of this process named `name`, or 0.
pid_t thread_named(const std::string& name)
{
    // Each entry is named by a thread id, and its comm file holds the thread's name. Linux keeps
    // at most 15 characters of a name, so a longer one would never match.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stoi(task.path().filename()));
    }
    return 0;
}

TEST(TimeSlice, AThreadGetsTheSliceItAskedForAndKeepsItsNiceValue)
{
    bool granted = false;
    int nice_after = 0;
    std::chrono::microseconds slice{};
    // A thread of its own takes the new nice value and slice, so the test's main thread keeps its
    // settings.
    std::thread([&] {
        // A user who started the program with `nice` keeps it.
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5), 0);
        granted = request_time_slice(10ms);
        nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        slice = time_slice_of(0);
    }).join();
    EXPECT_TRUE(granted);
    EXPECT_EQ(nice_after, 5);
    if (!kernel_reports_slices()) GTEST_SKIP() << "this kernel does not report time slices";
    EXPECT_EQ(slice, 10ms);
}

TEST(TimeSlice, TheGenerationThreadAsksForALongerSlice)
{
    if (!kernel_reports_slices()) GTEST_SKIP() << "this kernel does not report time slices";
    testing::ScriptedSource source;
    RealtimeRunner runner(source);
    runner.set_buffer_size(kMinFillTarget);
    runner.start();
    // Frames prove that the generation thread is up before it is looked for by name.
    ASSERT_TRUE(testing::eventually([&] { return source.frames.load() >= 3; }));
    const pid_t generation = thread_named("ql-generate");
    ASSERT_NE(generation, 0);
    EXPECT_EQ(time_slice_of(generation), kGenerationSlice);
    EXPECT_LT(time_slice_of(0), kGenerationSlice);  // the caller's own slice is left alone
    runner.stop();
}

}  // namespace
}  // namespace magentart::core
