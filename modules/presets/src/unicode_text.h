#pragma once

#include <QString>
#include <QStringList>

// Unicode text operations the sound-identity rules need beyond what QString offers
// directly: full case mapping and user-perceived characters, both from ICU so that
// they follow the same Unicode version as the genre guard's word boundaries.
namespace quietlume::unicode {

// Full Unicode lower-casing (language-neutral), e.g. "İ" becomes "i̇".
QString lowercased(const QString &text);

// The extended grapheme clusters of the text, in order.
QStringList graphemes(const QString &text);

// True when the two texts are canonically equivalent ("é" as one or two code points).
bool canonicallyEqual(const QString &a, const QString &b);

}  // namespace quietlume::unicode
