#pragma once

#include <QString>
#include <QStringList>

namespace quietlume {

// Keeps the music suitable for focus: refuses anchor texts that ask for vocals, crowds,
// choirs or loud, driving genres, and lets a few calm sub-genres through even though
// their names contain a refused word ("soft rock", "lo-fi hip hop"). Pure and thread-safe.
namespace GenreGuard {

// The status line shown when a text is refused.
QString rejectionMessage();

// Phrases removed (after lower-casing) before the search, so their words do not count.
const QStringList &exemptPhrases();

// The refused words as regular-expression fragments, joined with "|" into one pattern
// that is matched case-insensitively with Unicode word boundaries.
const QStringList &blockedPatterns();

bool isBlocked(const QString &text);

// True when any of the texts is blocked; stops at the first one.
bool isBlocked(const QStringList &anyOf);

}  // namespace GenreGuard

}  // namespace quietlume
