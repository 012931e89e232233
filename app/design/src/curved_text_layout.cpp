/*
 * Splits a text into whole characters and gives each an angle, spread evenly about the top of the
 * circle. The step sets the span and the cap limits it, so a long text closes up instead of
 * running on round.
 */
#include "curved_text_layout.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <numbers>

namespace quietlume {

namespace {
constexpr double kAdvance = 0.62;
constexpr double kMaxSpanDegrees = 200;
}  // namespace

QStringList userCharacters(const QString &text)
{
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        characters << text.mid(start, end - start);
        start = end;
    }
    return characters;
}

double curvedTextStep(double radius, double glyphSize, double tracking)
{
    // Arc length over radius gives radians: size 10 without tracking at radius 62 is 6.2 / 62 =
    // 0.1, about 5.7 degrees. The floor of 1 keeps a zero radius from dividing.
    return glyphSize * (tracking + kAdvance) / std::max(radius, 1.0) * 180 / std::numbers::pi;
}

double curvedTextSpan(int count, double radius, double glyphSize, double tracking)
{
    return std::min(curvedTextStep(radius, glyphSize, tracking) * std::max(count - 1, 1), kMaxSpanDegrees);
}

std::vector<PlacedGlyph> curvedTextLayout(const QString &text, double radius, double glyphSize, double tracking)
{
    const QStringList characters = userCharacters(text);
    const int n = int(characters.size());
    std::vector<PlacedGlyph> placed;
    placed.reserve(std::size_t(n));
    if (n == 1) {
        // Spreading one character over a one-step span would push it half a step
        // to the left; alone it belongs at the top.
        placed.push_back({characters.front(), 0});
        return placed;
    }
    const double span = curvedTextSpan(n, radius, glyphSize, tracking);
    // Three glyphs get fractions 0, 0.5 and 1, hence -span/2, 0 and +span/2.
    const int m = n < 3 ? 1 : n - 1;
    for (int i = 0; i < n; ++i) placed.push_back({characters[i], (double(i) / m - 0.5) * span});
    return placed;
}

}  // namespace quietlume
