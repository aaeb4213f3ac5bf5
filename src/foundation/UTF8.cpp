/*
 * Reads UTF-8 and JSON text byte by byte, so that damaged or unusual input can still be used.
 * ICU's U8_NEXT finds ill-formed sequences and moves the index past each one, and the decoders
 * write U+FFFD in its place. Two JSON scanners track whether they are inside a string: one repairs
 * bytes and surrogate escapes there, the other replaces words and numbers outside. The latter asks
 * isBeyondDouble about each number it meets.
 */
#include "UTF8.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <unicode/utf8.h>

namespace tollin {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// One UTF-8 sequence at the start of `bytes`: its length when well-formed, or minus the length
// of its maximal ill-formed subpart (each such subpart reads as one U+FFFD).
std::int32_t sequenceLength(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // No UTF-8 sequence is longer than four bytes, so the cut changes no result and keeps the
    // length within int32_t.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), 4));
    int32_t index = 0;
    UChar32 c;
    U8_NEXT(data, index, length, c);
    // The index has moved by at least one when `bytes` is not empty, so the sign tells the two
    // cases apart: E2 82 before an 'A' gives -2.
    return c < 0 ? -index : index;
}

// The code unit of the escape "\uXXXX" at `at`, or none when there is no such escape.
std::optional<char16_t> escapedUnit(std::string_view text, std::size_t at)
{
    // The size check comes first, so callers may ask about a place at or past the end of the text.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexDigit(text[i]);
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + digit;
    }
    return static_cast<char16_t>(unit);
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::optional<std::string> wellFormedJSONText(std::string_view text)
{
    std::optional<std::string> fixed;
    // Everything in `text` before this offset is already in `fixed`, as it was or replaced.
    std::size_t copied = 0;
    // Appends the untouched text since the last piece, then the replacement. Pieces must come in
    // rising order and not overlap, as the scan below finds them.
    auto replace = [&](std::size_t from, std::size_t to, std::string_view replacement) {
        if (!fixed) {
            fixed.emplace();
            fixed->reserve(text.size() + 16);
        }
        fixed->append(text.substr(copied, from - copied));
        fixed->append(replacement);
        copied = to;
    };
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Outside strings only the opening quote matters; other bytes pass unchecked and are left
        // to the parser.
        if (!inString) {
            inString = byte == '"';
            ++i;
        } else if (byte == '"') {
            inString = false;
            ++i;
        } else if (byte == '\\') {
            auto unit = escapedUnit(text, i);
            if (!unit) {
                // Skipping the escaped character too keeps an escaped quote from ending the
                // string. After a backslash at the very end, i passes the size and the loop stops.
                i += 2;
            } else if (isHighSurrogate(*unit)) {
                auto next = escapedUnit(text, i + 6);
                if (next && isLowSurrogate(*next)) {
                    i += 12;
                } else {
                    replace(i, i + 6, "\\uFFFD");
                    // Only the lone half is skipped, so an escape after it is judged by itself and
                    // may still begin a pair.
                    i += 6;
                }
            } else if (isLowSurrogate(*unit)) {
                replace(i, i + 6, "\\uFFFD");
                i += 6;
            } else {
                i += 6;
            }
        } else if (byte < 0x80) {
            ++i;
        } else {
            std::int32_t length = sequenceLength(text.substr(i));
            if (length < 0) {
                replace(i, i - length, "\xEF\xBF\xBD");
                // The length is negative here, so this moves forward.
                i -= length;
            } else {
                i += length;
            }
        }
    }
    if (fixed)
        fixed->append(text.substr(copied));
    return fixed;
}

bool isBeyondDouble(std::string_view number)
{
    // Only a number as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    const auto digitsEnd = [&](std::size_t from) {
        while (from < number.size() && number[from] >= '0' && number[from] <= '9')
            ++from;
        return from;
    };
    std::size_t at = !number.empty() && number.front() == '-' ? 1 : 0;
    std::size_t end = digitsEnd(at);
    // Refuses a number without digits and one with a leading zero, such as "01".
    if (end == at || (number[at] == '0' && end > at + 1))
        return false;
    at = end;
    if (at < number.size() && number[at] == '.') {
        end = digitsEnd(at + 1);
        if (end == at + 1)
            return false;
        at = end;
    }
    if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
        ++at;
        if (at < number.size() && (number[at] == '+' || number[at] == '-'))
            ++at;
        end = digitsEnd(at);
        if (end == at)
            return false;
        at = end;
    }
    if (at != number.size())
        return false;

    // from_chars reports one error for both overflow and underflow, so the code below works out
    // the size from the digits alone.
    double value = 0;
    auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc::result_out_of_range)
        return false;
    // Out of range either way: too large, or too small, which reads as zero and is fine. The
    // first significant digit's place and the exponent tell which.
    at = number.front() == '-' ? 1 : 0;
    // "123.4" gives 3 and "0.001" gives -2: digits before the point raise it, zeros right after
    // the point lower it.
    std::int64_t place = 0; // the power of ten of the first significant digit, plus one
    bool found = false;
    bool fraction = false;
    for (; at < number.size() && number[at] != 'e' && number[at] != 'E'; ++at) {
        const char c = number[at];
        if (c == '.') {
            fraction = true;
        } else if (!found && c == '0') {
            if (fraction)
                --place;
        } else if (!found) {
            found = true;
            if (!fraction)
                place = 1;
        } else if (!fraction) {
            ++place;
        }
    }
    std::int64_t exponent = 0;
    if (at < number.size()) {
        ++at;
        const bool negative = at < number.size() && number[at] == '-';
        if (at < number.size() && (number[at] == '-' || number[at] == '+'))
            ++at;
        // The cap is applied at each digit, so the product stays near ten billion and cannot
        // overflow, however long the exponent is.
        for (; at < number.size(); ++at)
            exponent = std::min<std::int64_t>(exponent * 10 + (number[at] - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    // The value is known to be out of range, so the sum lies far from zero and its sign is enough:
    // 1e400 gives 401, 1e-400 gives -399.
    return found && place + exponent > 0;
}

bool isValidUTF8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::u32string utf8Scalars(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::u32string scalars;
    // Each scalar or ill-formed piece takes at least one byte, so this is always room enough.
    scalars.reserve(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        scalars.push_back(c < 0 ? kReplacementCharacter : static_cast<char32_t>(c));
    }
    return scalars;
}

std::string decodedUTF8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string text;
    text.reserve(bytes.size());
    for (int32_t index = 0; index < length;) {
        int32_t start = index;
        UChar32 c;
        U8_NEXT(data, index, length, c);
        if (c < 0)
            appendUTF8(text, kReplacementCharacter);
        else
            text.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::size_t utf8BoundaryAtOrBefore(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    // A byte of the form 10xxxxxx continues a sequence. In C3 A9, offset 1 steps back to 0; the
    // text's end counts as a boundary.
    while (offset > 0 && offset < text.size() &&
           (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

void appendUTF8(std::string& text, char32_t scalar)
{
    // U8_APPEND_UNSAFE does not check its input, so values that have no UTF-8 form must be
    // replaced first.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        scalar = kReplacementCharacter;
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(scalar));
    text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

JSONStandIns jsonWithStandIns(std::string_view text)
{
    JSONStandIns result;
    std::string& replaced = result.text;
    replaced.reserve(text.size());
    std::size_t numbers = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            // An escape is copied as two bytes, so its second byte cannot end the string; at the
            // end of the text only the backslash is left.
            const std::size_t length = c == '\\' ? std::min<std::size_t>(2, text.size() - i) : 1;
            replaced.append(text.substr(i, length));
            inString = c != '"';
            i += length;
            continue;
        }
        inString = c == '"';
        std::size_t word = 0;
        // The names are tried before numbers, because the '-' of "-Infinity" would otherwise start
        // one.
        for (std::string_view name : {"NaN", "Infinity", "-Infinity"}) {
            if (text.substr(i).starts_with(name))
                word = name.size();
        }
        if (word > 0) {
            replaced.append("null");
            result.nonFinite = true;
            i += word;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            // Takes any run of number characters, even a malformed one such as "1-2", which
            // isBeyondDouble refuses and which is then copied as it stands.
            std::size_t end = i + 1;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') ||
                    std::string_view(".eE+-").find(text[end]) != std::string_view::npos))
                ++end;
            const std::string_view number = text.substr(i, end - i);
            if (isBeyondDouble(number)) {
                replaced.push_back('0');
                // The count does not yet include this number, so places start at 0: "[1, 1e400]"
                // becomes "[1, 0]" with the entry (1, "1e400").
                result.beyond.emplace_back(numbers, std::string(number));
            } else {
                replaced.append(number);
            }
            ++numbers;
            i = end;
            continue;
        }
        replaced.push_back(c);
        ++i;
    }
    return result;
}

} // namespace tollin
