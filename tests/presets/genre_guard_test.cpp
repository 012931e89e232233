/*
 * Checks which texts GenreGuard refuses, through two tables of cases and two plain tests of its
 * list overload and published constants. The first table covers ordinary phrases, exempt phrases,
 * letter case and word boundaries; the second covers characters that cannot be seen in a source
 * file, written as escapes. Both tables run through the single-text overload of isBlocked.
 * Together they fix the rule that a refused word counts only when it stands alone and is not part
 * of an exempt phrase.
 */
#include "quietlume/presets/genre_guard.h"

#include <gtest/gtest.h>

using namespace quietlume;

namespace {

struct GuardCase {
    const char *text;  // UTF-8
    bool blocked;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case;
// without it the struct would be printed as raw bytes. It has to stay in the namespace of
// GuardCase.
void PrintTo(const GuardCase &c, std::ostream *out)
{
    *out << '"' << c.text << "\" -> " << (c.blocked ? "blocked" : "allowed");
}

class GenreGuardTable : public testing::TestWithParam<GuardCase> {};

TEST_P(GenreGuardTable, DecidesLikeAWordSearchAfterRemovingExemptPhrases)
{
    // The text is decoded from UTF-8 first, so the escaped bytes in the table reach the guard as
    // whole characters.
    EXPECT_EQ(GenreGuard::isBlocked(QString::fromUtf8(GetParam().text)), GetParam().blocked) << GetParam().text;
}

// An exempt phrase excuses only itself: "Soft Rock with a rock edge" loses "soft rock", but the
// second "rock" remains and is refused. Longer words such as "housework" and "voiceover" pass
// because the refused word does not end at a boundary. Test names are built from the row index, so
// inserting a row renames the cases after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenreGuardTable,
    testing::Values(GuardCase{"", false}, GuardCase{"deep house", true}, GuardCase{"DEEP HOUSE", true},
                    GuardCase{"housework", false}, GuardCase{"beat drop", true}, GuardCase{"beat-drop", true},
                    GuardCase{"beat.drop", true}, GuardCase{"beatdrops", true}, GuardCase{"beat drops", true},
                    GuardCase{"beat  drop", false}, GuardCase{"R&B groove", true}, GuardCase{"RnB", true},
                    GuardCase{"a cappella choir", true}, GuardCase{"acapella", true}, GuardCase{"acappella", true},
                    GuardCase{"vocal jazz", true}, GuardCase{"vocals", true}, GuardCase{"singers", false},
                    GuardCase{"voiceover", false}, GuardCase{"chanting", false}, GuardCase{"crowded", false},
                    GuardCase{"emotional", false}, GuardCase{"rapid", false}, GuardCase{"trap", false},
                    GuardCase{"Rocky road", false}, GuardCase{"soft rock ballad", false},
                    GuardCase{"Soft Rock ballad", false}, GuardCase{"Soft Rock with a rock edge", true},
                    GuardCase{"post-rock drones", false}, GuardCase{"post rock drones", false},
                    GuardCase{"lo-fi hip hop beats", false}, GuardCase{"boom bap instrumental", false},
                    GuardCase{"surf rock, metal riffs", true},
                    // Word boundaries follow Unicode, not ASCII: letters of any script, combining marks,
                    // digits and the underscore all continue a word.
                    GuardCase{"rockà", false}, GuardCase{"rock\xcc\x81", false},  // rock + combining acute
                    GuardCase{"rock_steady", false}, GuardCase{"rock2", false},
                    GuardCase{"\xc3\xa9rock", false},  // érock
                    GuardCase{"caf\xc3\xa9 house", true},
                    GuardCase{"rock\xe2\x80\x94slow", true},  // an em dash is no word character
                    GuardCase{"\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd1\x81 voice", true},
                    // Full Unicode lower-casing before the search.
                    GuardCase{"GOSPEL", true}, GuardCase{"Ch\xc3\x8eIR", false}, GuardCase{"CHOIR", true}),
    [](const testing::TestParamInfo<GuardCase> &param) { return "case" + std::to_string(param.index); });

// Carries a readable name because the texts differ only in characters that would not show in a
// test name or a failure message.
struct NamedGuardCase {
    const char *name;
    const char16_t *text;
    bool blocked;
};

void PrintTo(const NamedGuardCase &c, std::ostream *out)
{
    *out << c.name << " -> " << (c.blocked ? "blocked" : "allowed");
}

class GenreGuardInvisibles : public testing::TestWithParam<NamedGuardCase> {};

TEST_P(GenreGuardInvisibles, FormatCharactersEndAWordAndMarksContinueOne)
{
    // fromUtf16 without a length reads up to the terminating null, which the u"" literals supply.
    EXPECT_EQ(GenreGuard::isBlocked(QString::fromUtf16(GetParam().text)), GetParam().blocked);
}

// Invisible format characters are no word characters, so a refused word right
// before or after one still stands alone; a combining mark belongs to a word,
// so a word that follows one does not start at a boundary.
INSTANTIATE_TEST_SUITE_P(Cases, GenreGuardInvisibles,
                         testing::Values(NamedGuardCase{"zeroWidthSpace", u"deep house\u200B", true},
                                         NamedGuardCase{"softHyphen", u"deep house\u00AD", true},
                                         NamedGuardCase{"zeroWidthJoiner", u"deep house\u200D", true},
                                         NamedGuardCase{"zeroWidthNonJoiner", u"deep house\u200C", true},
                                         NamedGuardCase{"wordJoiner", u"deep house\u2060", true},
                                         NamedGuardCase{"byteOrderMark", u"deep house\uFEFF", true},
                                         NamedGuardCase{"leftToRightMark", u"deep house\u200E", true},
                                         NamedGuardCase{"rightToLeftMark", u"deep house\u200F", true},
                                         NamedGuardCase{"isolates", u"\u2068house\u2069", true},
                                         NamedGuardCase{"embedding", u"\u202Ahouse\u202C", true},
                                         NamedGuardCase{"invisibleBetweenWords", u"deep\u200Bhouse\u200Bgroove", true},
                                         NamedGuardCase{"markBeforeWord", u"\u0301house", false},
                                         NamedGuardCase{"markAfterSpaceBeforeWord", u"deep \u0301house", false},
                                         NamedGuardCase{"markAfterWord", u"house\u0301", false}),
                         [](const testing::TestParamInfo<NamedGuardCase> &param) {
                             // GoogleTest needs these names to be unique within the suite and made
                             // of letters, digits or underscores, so a new row's name must follow
                             // that too.
                             return std::string(param.param.name);
                         });

TEST(GenreGuard, AnyStopsAtTheFirstBlockedText)
{
    // An empty list holds nothing to refuse, so it is allowed, like the empty text in the first
    // table.
    EXPECT_FALSE(GenreGuard::isBlocked(QStringList{}));
    EXPECT_FALSE(GenreGuard::isBlocked(QStringList{"calm piano", "warm pads"}));
    // One refused text is enough to block the whole list, even after an allowed one.
    EXPECT_TRUE(GenreGuard::isBlocked(QStringList{"calm piano", "gospel organ"}));
}

TEST(GenreGuard, PublishesItsConstants)
{
    EXPECT_EQ(GenreGuard::rejectionMessage(), "this is not a suitable genre for your focus");
    // Size, first and last entry are pinned, so adding a phrase or reordering the ends means
    // updating this test.
    ASSERT_EQ(GenreGuard::exemptPhrases().size(), 8);
    EXPECT_EQ(GenreGuard::exemptPhrases().first(), "soft rock");
    EXPECT_EQ(GenreGuard::exemptPhrases().last(), "boom bap instrumental");
    // Has to be an ASSERT, since the next check indexes into the list.
    ASSERT_EQ(GenreGuard::blockedPatterns().size(), 27);
    // At most one space, dot or hyphen may stand between the words. So "beatdrops" and "beat-drop"
    // match, while "beat  drop" with two spaces does not, as the table above expects.
    EXPECT_EQ(GenreGuard::blockedPatterns()[1], R"(\bbeat[ .\-]?drops?\b)");
    EXPECT_EQ(GenreGuard::blockedPatterns().last(), R"(\bvoice\b)");
}

}  // namespace
