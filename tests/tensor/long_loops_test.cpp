#include <gtest/gtest.h>

#include <vector>

#include "qlmlx/long_loops.h"

namespace qlmlx {
namespace {

// One call: its loops as (one-thread us, wall us) and the caller's own time
// between them.
struct Call {
    std::vector<std::pair<double, double>> loops;
    double serial_us;
};

void play(LongLoops& rule, const Call& call)
{
    rule.start_call();
    double wall_us = call.serial_us;
    for (const auto& [one_thread_us, loop_wall_us] : call.loops) {
        rule.loop(one_thread_us * 1e3, loop_wall_us * 1e3);
        wall_us += loop_wall_us;
    }
    rule.end_call(wall_us * 1e3);
}

Call repeated(double one_thread_us, double wall_us, int count, double serial_us)
{
    return {std::vector<std::pair<double, double>>(size_t(count), {one_thread_us, wall_us}), serial_us};
}

// A large model's frame lives on long products; a small one's on short loops
// among many small nodes, with a few long ones.
TEST(LongLoops, HoldsWhereLongLoopsTakeMostOfACallsOneThreadTime)
{
    const struct {
        const char* name;
        Call call;
        bool hold;
    } cases[] = {
        {"long loops, a little serial work", repeated(80, 80, 100, 2000), true},
        {"the same long loops shortened by threads", repeated(80, 20, 100, 2000), true},
        {"short loops", repeated(25, 25, 100, 1500), false},
        {"short loops shortened by threads", repeated(25, 8, 100, 500), false},
        {"a few long loops among much serial work", repeated(120, 120, 4, 2000), false},
        {"no loops", {{}, 1000}, false},
    };
    for (const auto& c : cases) {
        LongLoops rule;
        EXPECT_FALSE(rule.hold()) << c.name << ": nothing is known before a call";
        play(rule, c.call);
        EXPECT_EQ(rule.hold(), c.hold) << c.name;
    }
}

// Loops run on threads count their one-thread work: their wall time alone
// would make a call of long loops look like one of serial work, and the
// workers would stop holding because holding made the loops short.
TEST(LongLoops, CountsWhatLoopsCostOnOneThread)
{
    LongLoops rule;
    play(rule, repeated(100, 15, 10, 1000));
    EXPECT_NEAR(rule.share(), 1000.0 / 2000.0, 1e-9);
    EXPECT_TRUE(rule.hold());
}

// One odd call (a first frame, a moment on one core) moves the share by a
// quarter of the way only.
TEST(LongLoops, OneOddCallDoesNotSwitch)
{
    LongLoops rule;
    const Call large = repeated(80, 20, 100, 2000), odd = repeated(10, 10, 20, 3000);
    for (int i = 0; i < 5; ++i) play(rule, large);
    play(rule, odd);
    EXPECT_TRUE(rule.hold());
    for (int i = 0; i < 8; ++i) play(rule, odd);
    EXPECT_FALSE(rule.hold()) << "a model whose calls change stops holding within a few";
}

}  // namespace
}  // namespace qlmlx
