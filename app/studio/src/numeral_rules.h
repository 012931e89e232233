#pragma once

#include <QString>

namespace quietlume::numeral {

// The most characters the field keeps while the user types.
inline constexpr int kMaxCharacters = 3;

// Keeps the characters that are numbers of any script (not only 0 to 9), in
// order, at most three: signs, letters and spaces never stay in the field.
QString filtered(const QString &text);

// The number a commit writes: the text as a base-10 integer (an optional sign,
// then ASCII digits) clamped to [lowest, highest]; empty or unreadable text
// keeps `current`, clamped too.
int committed(const QString &text, int current, int lowest, int highest);

// "07" with padding, "7" without.
QString formatted(int value, bool pad);

}  // namespace quietlume::numeral
