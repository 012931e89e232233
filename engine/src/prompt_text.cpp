/*
 * Prepares prompt text for the engine and prints token lists. A raw override is cut at its commas,
 * and each piece passes through trimmed and then read_int32 before its range is checked; the first
 * bad piece ends the parse with the codes read so far. The lower-casing serves both the tokenizer
 * input and the worker's cache key. Nothing here keeps state between calls.
 */
#include "prompt_text.h"

#include <charconv>
#include <limits>

namespace magentart::core {

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte - 'A' + 'a');
    }
    return out;
}

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::int32_t kLowestCode = -1;
constexpr std::int32_t kHighestCode = 1023;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Like std::stoi: leading white space, an optional sign, digits up to the first
// other character; false without a digit or outside the 32-bit range.
bool read_int32(std::string_view piece, std::int32_t& value)
{
    std::size_t at = 0;
    while (at < piece.size() && is_space(piece[at])) ++at;
    bool negative = false;
    // One sign at most is consumed, so "+-5" has no digit where one is due and fails.
    if (at < piece.size() && (piece[at] == '+' || piece[at] == '-')) negative = piece[at++] == '-';
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9'; ++at, ++digits) {
        magnitude = magnitude * 10 + (piece[at] - '0');
        // The limit is one above the largest int32, so that -2147483648 passes; the same number
        // without a minus is refused below. Testing after each digit also keeps the 64-bit value
        // from overflowing.
        if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
    }
    if (digits == 0) return false;
    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > std::numeric_limits<std::int32_t>::max()) return false;
    value = static_cast<std::int32_t>(signed_value);
    return true;
}

std::string_view trimmed(std::string_view piece)
{
    const std::size_t first = piece.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return piece;  // all blanks: converted as is, and fails
    const std::size_t last = piece.find_last_not_of(kBlanks);
    return piece.substr(first, last - first + 1);
}

}  // namespace

OverrideParse parse_musiccoca_override(std::string_view rest)
{
    OverrideParse result;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. For "1,2" start goes 0, 2, 4.
    while (start <= rest.size()) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) comma = rest.size();
        const std::string_view piece = rest.substr(start, comma - start);
        start = comma + 1;
        // Only a truly empty piece is skipped: "1,,2" gives two codes, while the blank in "1, ,2"
        // ends the parse.
        if (piece.empty()) continue;
        std::int32_t value = 0;
        if (!read_int32(trimmed(piece), value) || value < kLowestCode || value > kHighestCode) return result;
        result.tokens.push_back(value);
    }
    result.accepted = result.tokens.size() == 12;
    return result;
}

std::string tokens_line(const std::vector<std::int32_t>& tokens)
{
    std::string line;
    // The longest value, -2147483648, takes 11 characters.
    char buffer[16];
    for (std::int32_t token : tokens) {
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, token);
        line.append(buffer, end);
        line.push_back(' ');
    }
    return line;
}

}  // namespace magentart::core
