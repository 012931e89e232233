#pragma once

// Where each character of a short title sits on an arc (the record's label).

#include <QString>
#include <QStringList>
#include <vector>

namespace quietlume {

struct PlacedGlyph {
    QString glyph;        // one user-perceived character
    double angleDegrees;  // 0 is straight up from the centre, positive is clockwise
};

// The user-perceived characters of `text` (grapheme clusters, so accents and
// emoji sequences stay whole).
QStringList userCharacters(const QString &text);

// Angle between neighbouring glyphs: each one advances (0.62 + tracking) x glyphSize
// along the circle of `radius`.
double curvedTextStep(double radius, double glyphSize, double tracking);

// Total span of the text in degrees, squeezed into 200 degrees at most.
double curvedTextSpan(int count, double radius, double glyphSize, double tracking);

// Glyphs run from -span/2 to +span/2, left to right over the top of the circle;
// a single character sits at the top.
std::vector<PlacedGlyph> curvedTextLayout(const QString &text, double radius, double glyphSize, double tracking);

}  // namespace quietlume
