/*
 * Checks two steps in judging how many cores other work leaves free: reading the runnable count
 * from loadavg text, and turning successive samples of other threads into a number of free cores.
 */
#include "qlmlx/free_cores.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qlmlx {
namespace {

TEST(FreeCores, ReadsTheRunnableThreadsOfLoadavg)
{
    // The count is the number before the slash in the fourth field. Malformed text, or a number
    // too large for int, gives no value rather than a guess.
    const struct {
        const char* name;
        const char* text;
        std::optional<int> runnable;
    } rows[] = {
        {"a quiet machine", "0.03 0.10 0.09 1/183 8989\n", 1},
        {"a build", "11.52 9.80 6.01 14/612 40211\n", 14},
        {"no slash", "0.03 0.10 0.09 183 8989\n", std::nullopt},
        {"too few fields", "0.03 0.10\n", std::nullopt},
        {"no number before the slash", "0.03 0.10 0.09 /183 8989\n", std::nullopt},
        {"not a number", "0.03 0.10 0.09 x/183 8989\n", std::nullopt},
        {"out of range", "0.03 0.10 0.09 99999999999/183 8989\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(runnable_in_loadavg(row.text), row.runnable) << row.name;
}

TEST(FreeCores, OnlyALastingLoadTakesCores)
{
    // Each expected figure is 8 minus the row's smallest sample, held between 0 and 8: {4, 5, 4}
    // leaves 4, and {12, 9, 10} leaves 0.
    const struct {
        const char* name;
        std::vector<int> others;  // samples, oldest first
        int free;                 // after the last
    } rows[] = {
        {"a quiet machine", {0, 0, 0}, 8},
        {"a burst in one sample", {0, 7, 0}, 8},
        {"a burst in two samples", {6, 7, 0}, 8},
        {"a load in every sample", {4, 5, 4}, 4},
        {"more than the cores", {12, 9, 10}, 0},
        {"one quiet sample gives the cores back", {8, 8, 8, 1}, 7},
        {"a count below the pool's own", {-2, -1, -3}, 8},
    };
    for (const auto& row : rows) {
        // A new object for each row keeps samples from carrying over.
        FreeCores cores(8);
        int free = -1;
        for (int others : row.others) free = cores.record(others);
        EXPECT_EQ(free, row.free) << row.name;
    }
}

}  // namespace
}  // namespace qlmlx
