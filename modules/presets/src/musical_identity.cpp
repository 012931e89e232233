/*
 * Derives a short name from a list of texts and counts the words they share. The name is first
 * sought in the leading run of characters common to the texts; when that is too short once trimmed
 * and capped, it is built from the words of the first text that occur in all of them. The fallback
 * and the count use the same per-text sets of normalized words, so they agree on which words are
 * equal. No state is kept between calls.
 */
#include "quietlume/presets/musical_identity.h"

#include "unicode_text.h"

#include <QSet>

#include <functional>

namespace quietlume::MusicalIdentity {

namespace {

// Counted in grapheme clusters, not code units. The ellipsis comes on top, so a shortened name can
// reach 41 characters.
constexpr qsizetype kLengthCap = 40;
constexpr qsizetype kShortestPrefixName = 3;
const QString kEllipsis = QStringLiteral("\u2026");

using CharTest = std::function<bool(char16_t)>;

// Every member of these sets lies in the Basic Multilingual Plane, so testing UTF-16
// code units is exact: a surrogate never belongs to a set and stops the trim.
bool isWhitespaceOrNewline(char16_t c)
{
    // These control characters are not in a separator category, so the switch below would miss
    // them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    switch (QChar(c).category()) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: return false;
    }
}

bool isWhitespace(char16_t c) { return c == 0x09 || QChar(c).category() == QChar::Separator_Space; }

bool isEdgePunctuation(char16_t c) { return c == u',' || c == u'.' || c == u'-' || c == 0x2013 || c == 0x2014; }

// Dashes are left on, so a lone "-" between spaces counts as a word.
bool isWordEdge(char16_t c) { return c == u',' || c == u'.'; }

QString trimmed(const QString &text, const CharTest &inSet)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && inSet(text.at(begin).unicode())) ++begin;
    while (end > begin && inSet(text.at(end - 1).unicode())) --end;
    return text.mid(begin, end - begin);
}

QString capped(const QString &text)
{
    const QStringList characters = unicode::graphemes(text);
    if (characters.size() <= kLengthCap) return text;
    // The cut can fall just after a space, which is trimmed so the ellipsis follows the text
    // directly.
    return trimmed(characters.mid(0, kLengthCap).join(QString()), isWhitespace) + kEllipsis;
}

qsizetype characterCount(const QString &text) { return unicode::graphemes(text).size(); }

// The longest run of characters, from the start, on which the two texts agree; the
// characters are taken from the first text.
QString commonPrefix(const QString &running, const QString &other)
{
    const QStringList a = unicode::graphemes(running);
    const QStringList b = unicode::graphemes(other);
    qsizetype agreed = 0;
    while (agreed < a.size() && agreed < b.size() && unicode::canonicallyEqual(a.at(agreed), b.at(agreed))) ++agreed;
    return a.mid(0, agreed).join(QString());
}

// Lower-cased and composed, so that canonically equivalent words compare equal.
QString wordKey(const QString &word) { return unicode::lowercased(word).normalized(QString::NormalizationForm_C); }

QList<QSet<QString>> wordSets(const QStringList &texts)
{
    QList<QSet<QString>> sets;
    sets.reserve(texts.size());
    for (const QString &text : texts) {
        QSet<QString> set;
        for (const QString &word : words(text)) set.insert(wordKey(word));
        sets.append(set);
    }
    return sets;
}

bool inEverySet(const QString &key, const QList<QSet<QString>> &sets)
{
    for (const QSet<QString> &set : sets) {
        if (!set.contains(key)) return false;
    }
    return true;
}

}  // namespace

QString trim(const QString &text)
{
    // Outer whitespace hides the punctuation, and removing that can expose more whitespace: " warm
    // pad , " becomes "warm pad ,", then "warm pad ", then "warm pad".
    return trimmed(trimmed(trimmed(text, isWhitespaceOrNewline), isEdgePunctuation), isWhitespaceOrNewline);
}

QStringList words(const QString &text)
{
    QStringList result;
    qsizetype start = 0;
    // Runs one step past the end so the last word is closed like the others; the size test keeps
    // text.at() in range there.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != u' ' && text.at(i) != u',') continue;
        const QString word = trimmed(text.mid(start, i - start), isWordEdge);
        if (!word.isEmpty()) result.append(word);
        start = i + 1;
    }
    return result;
}

QString name(const QStringList &anchors)
{
    if (anchors.isEmpty()) return {};

    QString prefix = anchors.first();
    // The prefix can stop inside a word: "warm pads" and "warm pans" give "warm pa". A single
    // anchor skips the loop and is used whole.
    for (qsizetype i = 1; i < anchors.size(); ++i) prefix = commonPrefix(prefix, anchors.at(i));
    const QString prefixName = capped(trim(prefix));
    if (characterCount(prefixName) >= kShortestPrefixName) return prefixName;

    const QList<QSet<QString>> sets = wordSets(anchors);
    QStringList kept;
    // Kept words have the first anchor's spelling, order and repeats: "Soft piano, rain" and "rain
    // with soft strings" give "Soft rain". With no shared word the name is empty.
    for (const QString &word : words(anchors.first())) {
        if (inEverySet(wordKey(word), sets)) kept.append(word);
    }
    return capped(trim(kept.join(QLatin1Char(' '))));
}

int sharedWordCount(const QStringList &texts)
{
    if (texts.isEmpty()) return 0;
    const QList<QSet<QString>> sets = wordSets(texts);
    int count = 0;
    // A shared word must be in the first set, so checking that one is enough; being a set, it
    // counts a repeated word once.
    for (const QString &key : sets.first()) {
        if (inEverySet(key, sets)) ++count;
    }
    return count;
}

}  // namespace quietlume::MusicalIdentity
