/*
 * Checks how the ids of lines follow a list as it changes: untouched lines keep theirs, removed or
 * rewritten ones lose it. The table test notes the old ids, lets them follow the new list and
 * looks each one up again. The single tests cover equal lines and a line that goes and comes back.
 */
#include "whisper_ids.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

struct FollowCase {
    const char *name;
    QStringList before;
    QStringList after;
    // For each line of `before`, the index it keeps in `after`, or -1 when it got a new id.
    std::vector<int> keeps;
};

class WhisperIdsFollow : public testing::TestWithParam<FollowCase> {};

TEST_P(WhisperIdsFollow, KeepsTheIdsOfUntouchedLines)
{
    const FollowCase &c = GetParam();
    WhisperIds ids(c.before);
    // A copy, so the old ids are still at hand after follow() has changed the object.
    const std::vector<WhisperIds::Id> old = ids.ids();
    ids.follow(c.after);
    ASSERT_EQ(ids.lines(), c.after);
    ASSERT_EQ(ids.count(), c.after.size());
    for (size_t i = 0; i < old.size(); ++i) EXPECT_EQ(ids.indexOf(old[i]), c.keeps[i]) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(Changes, WhisperIdsFollow,
                         testing::Values(FollowCase{"removalAbove", {"a", "b", "c"}, {"b", "c"}, {-1, 0, 1}},
                                         FollowCase{"removalBelow", {"a", "b", "c"}, {"a", "b"}, {0, 1, -1}},
                                         FollowCase{"rewriteInPlace", {"a", "b", "c"}, {"a", "B", "c"}, {0, -1, 2}},
                                         FollowCase{"appended", {"a", "b"}, {"a", "b", "c", "d"}, {0, 1}},
                                         FollowCase{"emptied", {"a", "b"}, {}, {-1, -1}},
                                         FollowCase{"unchanged", {"a", "a"}, {"a", "a"}, {0, 1}}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(WhisperIds, RemovingOneOfTwoEqualLinesRemovesTheOneAsked)
{
    WhisperIds ids({"same", "same", "other"});
    const WhisperIds::Id second = ids.idAt(1), first = ids.idAt(0);
    ids.remove(0, 1);
    // After the removal the lines already equal this list, so the ids must stay as they are. The
    // text alone could not tell which "same" went.
    ids.follow({"same", "other"});
    EXPECT_EQ(ids.indexOf(first), -1);
    EXPECT_EQ(ids.indexOf(second), 0);
}

TEST(WhisperIds, NewIdsAreNeverReused)
{
    WhisperIds ids({"a"});
    const WhisperIds::Id a = ids.idAt(0);
    // Emptying the list retires the id; the same text coming back must get a new one.
    ids.follow({});
    ids.follow({"a"});
    EXPECT_NE(ids.idAt(0), a);
    EXPECT_EQ(ids.indexOf(WhisperIds::kNone), -1);
}

}  // namespace
}  // namespace quietlume
