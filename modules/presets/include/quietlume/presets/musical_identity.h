#pragma once

#include <QString>
#include <QStringList>

namespace quietlume {

// Makes the short name shown for what plays from its anchor texts: the longest stretch
// all anchors begin with, or failing that the words they all share. Lengths count
// user-perceived characters (grapheme clusters). Pure and thread-safe.
namespace MusicalIdentity {

// The name of a sound; may be empty (callers then show the product name).
QString name(const QStringList &anchors);

// Strips white space and line breaks, then the edge punctuation , . - – —, then
// white space again, from both ends.
QString trim(const QString &text);

// The words of a text: split at spaces and commas, with "," and "." trimmed from each.
QStringList words(const QString &text);

// How many distinct lower-cased words of the first text occur in every text.
int sharedWordCount(const QStringList &texts);

}  // namespace MusicalIdentity

}  // namespace quietlume
