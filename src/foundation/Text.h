#pragma once

#include <string>
#include <string_view>

namespace tollin {

// Whether the code point is white space or a line break in Unicode's sense (the White_Space
// property: the Z categories, U+0009 to U+000D and U+0085).
bool isWhitespaceOrNewline(char32_t codePoint);

// The UTF-8 text without the code points that `trims` accepts at either end. Trimming stops at
// bytes that are not UTF-8.
std::string_view trimmedWhere(std::string_view text, bool (*trims)(char32_t));

// The UTF-8 text without white space and line breaks at either end. Invalid UTF-8 is kept as it is.
std::string trimmedWhitespace(std::string_view text);

// Whether some character (grapheme cluster) of the UTF-8 text is a letter or a number by
// Unicode's properties (Alphabetic, or a numeric type), judged by its first code point.
bool containsLetterOrNumber(std::string_view text);

} // namespace tollin
