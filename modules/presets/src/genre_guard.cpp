#include "quietlume/presets/genre_guard.h"

#include "unicode_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace quietlume::GenreGuard {

namespace {

// A word character is a letter of any script, a combining mark, a decimal digit or
// connector punctuation, so "café" or "rockпоп" behave as words. ICU's own \b is not
// used: it never finds a boundary just before a format character (zero-width space,
// soft hyphen, joiners, bidi marks), so "deep house" followed by one would pass, and
// it skips a combining mark when looking back, so a mark could start a word.
const QString kWordCharacter = QStringLiteral(R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}])");

QString explicitBoundaries(QString source)
{
    const QString boundary = QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(kWordCharacter);
    return source.replace(QStringLiteral(R"(\b)"), boundary);
}

// ICU rather than std::regex: its character properties follow Unicode.
const icu::RegexPattern *compiledPattern()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        const QString source = explicitBoundaries(blockedPatterns().join(QLatin1Char('|')));
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString(reinterpret_cast<const char16_t *>(source.utf16()), int32_t(source.size())),
            UREGEX_CASE_INSENSITIVE, parseError, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

}  // namespace

QString rejectionMessage() { return QStringLiteral("this is not a suitable genre for your focus"); }

const QStringList &exemptPhrases()
{
    static const QStringList phrases{
        QStringLiteral("soft rock"),     QStringLiteral("post-rock"),
        QStringLiteral("post rock"),     QStringLiteral("surf rock"),
        QStringLiteral("lo-fi hip hop"), QStringLiteral("lofi hip hop"),
        QStringLiteral("lo-fi hip-hop"), QStringLiteral("boom bap instrumental"),
    };
    return phrases;
}

const QStringList &blockedPatterns()
{
    static const QStringList patterns{
        QStringLiteral(R"(\bhouse\b)"),      QStringLiteral(R"(\bbeat[ .\-]?drops?\b)"),
        QStringLiteral(R"(\bbeatdrops?\b)"), QStringLiteral(R"(\bmetal\b)"),
        QStringLiteral(R"(\brock\b)"),       QStringLiteral(R"(\bpunk\b)"),
        QStringLiteral(R"(\bgrunge\b)"),     QStringLiteral(R"(\bemo\b)"),
        QStringLiteral(R"(\bscreamo\b)"),    QStringLiteral(R"(\brap\b)"),
        QStringLiteral(R"(\br&b\b)"),        QStringLiteral(R"(\brnb\b)"),
        QStringLiteral(R"(\bgospel\b)"),     QStringLiteral(R"(\bopera\b)"),
        QStringLiteral(R"(\bchoir\b)"),      QStringLiteral(R"(\bchoral\b)"),
        QStringLiteral(R"(\bchant\b)"),      QStringLiteral(R"(\bdiva\b)"),
        QStringLiteral(R"(\banthem\b)"),     QStringLiteral(R"(\bfestival\b)"),
        QStringLiteral(R"(\bcrowd\b)"),      QStringLiteral(R"(\ba[ ]?cappella\b)"),
        QStringLiteral(R"(\bacapella\b)"),   QStringLiteral(R"(\bvocals?\b)"),
        QStringLiteral(R"(\bsinging\b)"),    QStringLiteral(R"(\bsinger\b)"),
        QStringLiteral(R"(\bvoice\b)"),
    };
    return patterns;
}

bool isBlocked(const QString &text)
{
    QString folded = unicode::lowercased(text);
    for (const QString &phrase : exemptPhrases()) folded.replace(phrase, QStringLiteral(" "), Qt::CaseSensitive);

    const icu::RegexPattern *pattern = compiledPattern();
    if (pattern == nullptr) return false;  // unreachable: the pattern is a constant that compiles
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input(reinterpret_cast<const char16_t *>(folded.utf16()), int32_t(folded.size()));
    // A matcher holds per-search state; the compiled pattern is shared and immutable.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

bool isBlocked(const QStringList &anyOf)
{
    for (const QString &text : anyOf) {
        if (isBlocked(text)) return true;
    }
    return false;
}

}  // namespace quietlume::GenreGuard
