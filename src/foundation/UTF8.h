#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollin {

// What an editor or a Windows tool may put before the first line of a UTF-8 file; no part of the
// text.
inline constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past 10FFFF).
bool isValidUTF8(std::string_view bytes);

// The Unicode scalar values of UTF-8 text; each ill-formed sequence becomes U+FFFD, as a reader
// that must take any bytes would show it.
std::u32string utf8Scalars(std::string_view bytes);

// The bytes as valid UTF-8: every ill-formed sequence (each maximal subpart of one) becomes
// U+FFFD, as decoders with replacement do.
std::string decodedUTF8(std::string_view bytes);

// The value of one hexadecimal digit (either case), as in the "\u" escapes of JSON; -1 for any
// other character.
int hexDigit(char c);

// JSON text as a strict parser takes it. Writers outside put in text that is not quite Unicode:
// ill-formed UTF-8 inside strings, or half of a surrogate pair as an escape (a JavaScript or
// Python string cut in the middle of an emoji). Each such piece becomes U+FFFD (an escape as
// "\uFFFD"), so that the document around it can still be read. None when the text holds none;
// the copy is made only when one is found.
std::optional<std::string> wellFormedJSONText(std::string_view text);

// Whether the text is one JSON number whose value lies beyond the range of a double (1e400, an
// integer of 400 digits): JSON allows it, and a reader that keeps numbers as doubles makes it an
// infinity or refuses it. A number too small for a double is not beyond: it reads as zero.
bool isBeyondDouble(std::string_view number);

// JSON text with stand-ins, outside strings, for what a reader that keeps numbers as doubles
// refuses: NaN, Infinity and -Infinity (as Python's json module writes a diverged loss unless
// told not to) become null; a number beyond a double's range (1e400, an integer of 400 digits),
// which JSON allows, becomes 0.
struct JSONStandIns {
    std::string text;
    bool nonFinite = false; // a NaN or an infinity was replaced
    // Each number replaced for lying beyond a double: its place among the text's numbers, in the
    // order they are written from 0, and the number as written.
    std::vector<std::pair<std::size_t, std::string>> beyond;
};
JSONStandIns jsonWithStandIns(std::string_view text);

// The largest offset at or before `offset` (held to the text's size) where a UTF-8 sequence
// begins: the text cut there ends with whole characters.
std::size_t utf8BoundaryAtOrBefore(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of a scalar value; a surrogate or a value past 10FFFF becomes U+FFFD.
void appendUTF8(std::string& text, char32_t scalar);

} // namespace tollin
