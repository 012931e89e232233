#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "prompt_text.h"

namespace magentart::core {
namespace {

struct OverrideCase {
    std::string text;  // after "musiccoca:"
    bool accepted;
    std::size_t count;
};

TEST(PromptText, OverrideParsing)
{
    const std::vector<OverrideCase> cases = {
        {" 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12", true, 12},
        {"1,2,3", false, 3},
        {"1,2,,3,4,5,6,7,8,9,10,11,12", true, 12},       // an empty piece is skipped
        {"1,2,3,4,5,6,7,8,9,10,11,12,", true, 12},       // so is a trailing one
        {"\t1\r\n,2,3,4,5,6,7,8,9,10,11,12", true, 12},  // blanks trimmed
        {"1,2, ,4,5,6,7,8,9,10,11,12", false, 2},        // a blank piece fails
        {"1,2,x,4,5,6,7,8,9,10,11,12", false, 2},
        {"1,2,3x,4,5,6,7,8,9,10,11,12", true, 12},  // digits up to the first other character
        {"+1,-1,3,4,5,6,7,8,9,10,11,12", true, 12},
        {"1,2,1024,4,5,6,7,8,9,10,11,12", false, 2},  // outside a code's range
        {"1,2,-2,4,5,6,7,8,9,10,11,12", false, 2},
        {"1,99999999999,3", false, 1},  // outside 32 bits
        {"1,2,3,4,5,6,7,8,9,10,11,12,13", false, 13},
        {"", false, 0},
    };
    for (const OverrideCase& c : cases) {
        const OverrideParse parse = parse_musiccoca_override(c.text);
        EXPECT_EQ(parse.accepted, c.accepted) << c.text;
        EXPECT_EQ(parse.tokens.size(), c.count) << c.text;
    }
    EXPECT_EQ(parse_musiccoca_override("0,1,2,3,4,5,6,7,8,9,10,-1").tokens,
              (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}));
}

TEST(PromptText, LowerCasingTouchesAsciiCapitalsOnlyUnderAnyLocale)
{
    // A Latin-1 locale would fold byte 0xC9; UTF-8 bytes must pass untouched.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(ascii_lower("Warm RHODES"), "warm rhodes");
    EXPECT_EQ(ascii_lower("CAF\xC3\x89 \xC9"), "caf\xC3\x89 \xC9");
    EXPECT_EQ(tokens_line({1, -1, 1023}), "1 -1 1023 ");
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace magentart::core
