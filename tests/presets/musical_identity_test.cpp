#include "quietlume/presets/curated_themes.h"
#include "quietlume/presets/musical_identity.h"

#include <gtest/gtest.h>

using namespace quietlume;

namespace {

QString fiftyLetters() { return QStringLiteral("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx"); }

TEST(MusicalIdentity, NameTable)
{
    const QString warm = QStringLiteral("warm rhodes trio, brushed drums, tape hiss, ");
    const struct {
        QStringList anchors;
        QString expected;
    } cases[] = {
        {{}, QString()},
        {{"Solo piano"}, "Solo piano"},
        {CuratedThemes::intro().anchors, "Warm Jazz Piano"},
        {CuratedThemes::nightPress().anchors, "Deep Ambient Pads"},
        {CuratedThemes::sunroom().anchors, "Bright Fingerpicked Acoustic Guitar"},
        {{warm + "Sparse and Slow", warm + "Relaxed Groove", warm + "Bright and Lively"},
         QStringLiteral("warm rhodes trio, brushed drums, tape hi\u2026")},
        {{fiftyLetters() + " one", fiftyLetters() + " two"}, fiftyLetters().left(40) + QStringLiteral("\u2026")},
        {{"Ab, cd", "Ax, cd"}, "cd"},
        {{"x", "y"}, QString()},
        {{"calm ocean", "Calm river"}, "calm"},
        {{"Piano piano, soft", "piano, soft keys"}, "Piano piano soft"},
        // The loop runs over every anchor even after the prefix has gone.
        {{"deep pads one", "deep pads two", "other"}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.anchors.join(" | ").toStdString());
        EXPECT_EQ(MusicalIdentity::name(c.anchors), c.expected);
    }
}

TEST(MusicalIdentity, CountsUserPerceivedCharacters)
{
    // "é" written as e + combining acute is one character of two code points; a capped
    // name must keep whole characters and count them, not code units.
    const QString decomposedE = QStringLiteral("e\u0301");
    const QString fortyFive = decomposedE.repeated(45);
    const QString name = MusicalIdentity::name({fortyFive + " one", fortyFive + " two"});
    EXPECT_EQ(name, decomposedE.repeated(40) + QStringLiteral("\u2026"));

    // Flags are two code points each (four UTF-16 units); two of them plus one letter
    // are three characters, enough for a prefix name.
    const QString flags = QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5a");
    EXPECT_EQ(MusicalIdentity::name({flags + "1", flags + "2"}), flags);

    // Canonically equivalent spellings agree character by character.
    const QString composed = QStringLiteral("Caf\u00e9 au lait, slow");
    const QString decomposed = QStringLiteral("Cafe\u0301 au lait, bright");
    EXPECT_EQ(MusicalIdentity::name({composed, decomposed}), QStringLiteral("Caf\u00e9 au lait"));

    // A two-character prefix is too short even when it is six code units.
    EXPECT_EQ(MusicalIdentity::name({"\U0001F3B9\U0001F3B9 calm", "\U0001F3B9\U0001F3B9x calm"}), "calm");
}

TEST(MusicalIdentity, TrimTable)
{
    const std::pair<QString, QString> cases[] = {
        {"  --lo-fi beats--  ", "lo-fi beats"},
        {QStringLiteral("\u2014 calm, warm \u2014"), "calm, warm"},
        {"...", ""},
        {" a - b ", "a - b"},
        {QStringLiteral("\u00a0\u2028\t\n calm!) \r\u0085"), "calm!)"},
        {QStringLiteral("\u2013,. \u3000x"), "x"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(MusicalIdentity::trim(input), expected) << input.toStdString();
}

TEST(MusicalIdentity, WordsAndSharedWordCount)
{
    EXPECT_EQ(MusicalIdentity::words("a,,b. c"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(MusicalIdentity::words(" ... "), QStringList{});
    EXPECT_EQ(MusicalIdentity::words("lo-fi, 90s."), (QStringList{"lo-fi", "90s"}));
    EXPECT_EQ(MusicalIdentity::words("Soft.Keys\ttape"), (QStringList{"Soft.Keys\ttape"}));

    EXPECT_EQ(MusicalIdentity::sharedWordCount({}), 0);
    EXPECT_EQ(MusicalIdentity::sharedWordCount({"A a b"}), 2);
    EXPECT_EQ(MusicalIdentity::sharedWordCount(CuratedThemes::nightPress().anchors), 4);
}

}  // namespace
