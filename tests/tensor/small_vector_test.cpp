// The inline vector behind shapes and strides, checked against std::vector
// across the inline/heap boundary, where its own bookkeeping can go wrong.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "qlmlx/small_vector.h"

namespace qlmlx {
namespace {

using Small = SmallVector<int64_t, 4>;

// Copies through the iterators, so a wrong begin, end or element shows up as a plain std::vector
// mismatch.
std::vector<int64_t> as_vector(const Small& v) { return std::vector<int64_t>(v.begin(), v.end()); }

// Sizes straddle the 4 inline slots, where moving to the heap can lose or
// misplace elements.
TEST(SmallVector, EditsAcrossTheInlineLimit)
{
    struct Edit {
        const char* name;
        // A plain function pointer is enough because the edits capture nothing; each one works
        // only on the vector it is handed.
        void (*apply)(Small&);
        std::vector<int64_t> want;
    };
    const Edit edits[] = {
        {"push to heap",
         [](Small& v) {
             for (int i = 0; i < 6; ++i) v.push_back(i);
         },
         {0, 1, 2, 3, 4, 5}},
        {"push own element while growing",
         [](Small& v) {
             for (int i = 0; i < 6; ++i) v.push_back(v.empty() ? 7 : v[0]);
         },
         {7, 7, 7, 7, 7, 7}},
        {"insert front past limit",
         [](Small& v) {
             v = {1, 2, 3, 4};
             // The four inline slots are full, so this insertion has to move to larger storage and
             // open a gap at the front in one step.
             v.insert(v.begin(), 9);
         },
         {9, 1, 2, 3, 4}},
        {"insert count in middle",
         [](Small& v) {
             v = {1, 2};
             // The count and the value have different types, so the call cannot be taken for a
             // pair of like iterators. Size goes from 2 to 5, past the inline limit.
             v.insert(v.begin() + 1, 3, int64_t{5});
         },
         {1, 5, 5, 5, 2}},
        {"insert own range",
         [](Small& v) {
             v = {1, 2, 3};
             // The source is the vector itself, and 3 + 3 elements exceed the 4 slots. The source
             // values must survive both the move and the shifting of the tail 2, 3.
             v.insert(v.begin() + 1, v.begin(), v.end());
         },
         {1, 1, 2, 3, 2, 3}},
        {"insert own element",
         [](Small& v) {
             v = {1, 2, 3, 4};
             // The argument refers to a slot that this insertion displaces; the new front must be
             // the 4 it held before the call.
             v.insert(v.begin(), v[3]);
         },
         {4, 1, 2, 3, 4}},
        {"insert list at end",
         [](Small& v) {
             v = {1};
             v.insert(v.end(), {2, 3, 4, 5});
         },
         {1, 2, 3, 4, 5}},
        {"erase one and a range",
         [](Small& v) {
             v = {1, 2, 3, 4, 5, 6};
             v.erase(v.begin() + 1);
             // After the first erase the vector holds 1, 3, 4, 5, 6; this range covers 4 and 5 and
             // leaves the last element in place.
             v.erase(v.begin() + 2, v.end() - 1);
         },
         {1, 3, 6}},
        {"resize up and down",
         [](Small& v) {
             v.resize(6, 3);
             v.resize(2);
             // Growing again must write zeros: slots 2 to 4 held 3 before the shrink, and those
             // old values must not reappear.
             v.resize(5);
         },
         {3, 3, 0, 0, 0}},
        {"assign over heap",
         [](Small& v) {
             v.assign(7, 1);
             // Two elements replace seven, so the size must shrink with the contents; the pop and
             // the append then work at the new end.
             v.assign({4, 5});
             v.pop_back();
             v.emplace_back(8);
         },
         {4, 8}},
        {"assign own tail",
         [](Small& v) {
             v = {1, 2, 3, 4, 5, 6};
             // Source and destination overlap: 3, 4, 5, 6 move two places to the front of the same
             // storage.
             v.assign(v.begin() + 2, v.end());
         },
         {3, 4, 5, 6}},
        {"clear then refill",
         [](Small& v) {
             v.assign(9, 2);
             v.clear();
             v.push_back(3);
         },
         {3}},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        Small got;
        e.apply(got);
        EXPECT_EQ(as_vector(got), e.want);
        EXPECT_EQ(got.size(), e.want.size());
        EXPECT_GE(got.capacity(), got.size());
    }
}

TEST(SmallVector, CopiesAndMovesKeepValuesAndLeaveSourcesUsable)
{
    for (const size_t n : {size_t{3}, size_t{9}}) {  // inline, heap
        SCOPED_TRACE(n);
        Small a;
        for (size_t i = 0; i < n; ++i) a.push_back(int64_t(i * 10));
        const std::vector<int64_t> want = as_vector(a);

        Small copy = a;
        // Writing through the copy would show in the source if both used one buffer.
        copy[0] = -1;
        EXPECT_EQ(as_vector(a), want) << "a copy shares nothing";

        Small moved = std::move(a);
        EXPECT_EQ(as_vector(moved), want);
        a.push_back(5);  // NOLINT: a moved-from vector is empty and usable
        EXPECT_EQ(as_vector(a), std::vector<int64_t>{5});

        // Six elements put the target on the heap before the assignment, so it has old contents to
        // give up whether it receives 3 elements or 9.
        Small assigned{1, 2, 3, 4, 5, 6};
        assigned = std::move(moved);
        EXPECT_EQ(as_vector(assigned), want);
        assigned = assigned;  // NOLINT: self-assignment keeps the values
        EXPECT_EQ(as_vector(assigned), want);

        // With n = 9 this swaps contents that fit inline with contents that cannot.
        Small other{42};
        other.swap(assigned);
        EXPECT_EQ(as_vector(other), want);
        EXPECT_EQ(as_vector(assigned), std::vector<int64_t>{42});
    }
}

TEST(SmallVector, ComparesLikeStdVectorAndServesAsMapKey)
{
    // Covers the empty vector, prefixes such as {1} and {1, 2}, a short vector that sorts after
    // longer ones, and two long ones that differ only in the sixth element. Every ordered pair is
    // compared, each value with itself too.
    const std::vector<std::vector<int64_t>> values{
        {}, {1}, {1, 2}, {1, 3}, {2}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}};
    for (const auto& a : values)
        for (const auto& b : values) {
            EXPECT_EQ(Small(a) == Small(b), a == b);
            EXPECT_EQ(Small(a) < Small(b), a < b);
            EXPECT_EQ(Small(a) != Small(b), a != b);
        }
    std::map<Small, int> keys;
    for (size_t i = 0; i < values.size(); ++i) keys[Small(values[i])] = int(i);
    // Two distinct values that the ordering took for equivalent would share an entry and make the
    // map smaller.
    EXPECT_EQ(keys.size(), values.size());
    EXPECT_EQ(keys.at(Small{1, 2, 3, 4, 5, 7}), 6);
}

TEST(SmallVector, ConstructorsFromCountsRangesAndVectors)
{
    EXPECT_EQ(as_vector(Small(5)), std::vector<int64_t>(5, 0));
    EXPECT_EQ(as_vector(Small(6, 2)), std::vector<int64_t>(6, 2));
    const std::vector<int32_t> narrow{3, 4, 5, 6, 7};
    // Each int32_t widens to int64_t on the way in, and five elements pass the inline limit.
    EXPECT_EQ(as_vector(Small(narrow.begin(), narrow.end())), std::vector<int64_t>({3, 4, 5, 6, 7}));
    const std::vector<int64_t> wide{1, 2};
    // Copy-initialization compiles only while the conversion from std::vector stays implicit.
    const Small from_vector = wide;
    EXPECT_EQ(from_vector.to_vector(), wide);
    // Index 2 is the first past the end yet below the 4 inline slots, so the check must go by
    // size, not capacity.
    EXPECT_THROW(from_vector.at(2), std::out_of_range);
}

}  // namespace
}  // namespace qlmlx
