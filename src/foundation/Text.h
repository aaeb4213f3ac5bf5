#pragma once

#include <unicode/coll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollin {

// Whether the code point is white space or a line break in Unicode's sense (the White_Space
// property: the Z categories, U+0009 to U+000D and U+0085).
bool isWhitespaceOrNewline(char32_t codePoint);

// The UTF-8 text without the code points that `trims` accepts at either end. Trimming stops at
// bytes that are not UTF-8.
std::string_view trimmedWhere(std::string_view text, bool (*trims)(char32_t));

// The UTF-8 text without white space and line breaks at either end. Invalid UTF-8 is kept as it is.
std::string trimmedWhitespace(std::string_view text);

// The pieces between separators, empty ones kept; after `maxSplits` splits the rest is one piece.
std::vector<std::string_view> split(std::string_view text, char separator,
                                    std::size_t maxSplits = std::string_view::npos);

// Whether the code point is a Unicode space separator (category Zs) or a tab; line breaks are not.
bool isSpaceSeparatorOrTab(char32_t codePoint);

// Whether the code point breaks a line: U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(char32_t codePoint);

// The UTF-8 text on one line: each run of line breaks and tabs becomes one space. Invalid UTF-8
// is kept as it is.
std::string onOneLine(std::string_view text);

// The characters (extended grapheme clusters) of the UTF-8 text, in order.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// Whether a character (one grapheme cluster of UTF-8) is white space: its first code point has
// the White_Space property, so a carriage return with its line feed is one.
bool isWhitespaceCharacter(std::string_view character);

// The UTF-8 text in lower case by Unicode's full case mapping, independent of the locale.
std::string lowercased(std::string_view text);

// The UTF-8 text in Unicode's canonical composition (NFC): texts that differ only in how their
// accents are written (composed, or as a letter and combining marks) come out the same. Text that
// is not UTF-8 is returned as it is.
std::string canonicallyComposed(std::string_view text);

// The code points of the UTF-8 text that the predicate keeps, in order; invalid bytes are dropped.
std::string keepingCodePoints(std::string_view text, bool (*keep)(char32_t));

// The characters (grapheme clusters) of the UTF-8 text whose first code point the predicate
// keeps, each whole with the marks that belong to it, in order.
std::string keepingCharacters(std::string_view text, bool (*keep)(char32_t));

// Unicode general categories: letter (L) or number (N); letter, mark (M) or number.
bool isLetterOrNumber(char32_t codePoint);
bool isLetterMarkOrNumber(char32_t codePoint);

// Whether some character (grapheme cluster) of the UTF-8 text is a letter or a number by
// Unicode's properties (Alphabetic, or a numeric type), judged by its first code point.
bool containsLetterOrNumber(std::string_view text);

// Every occurrence of the word in the UTF-16 text, ignoring letter case and diacritics (ICU's
// root collation at primary strength), as (start, length) in UTF-16 units, left to right and not
// overlapping: "aa" occurs twice in "aaaa". An empty word occurs nowhere.
std::vector<std::pair<std::size_t, std::size_t>> findIgnoringCaseAndAccents(
    std::u16string_view text, std::u16string_view word);

// A text made ready for accent-blind searches: its collation elements at primary strength, with
// where each may begin or end a match, worked out once. Asking whether a word occurs then costs a
// comparison of small numbers, not a collation of the text: for a list searched at every
// keystroke, each text is prepared once and kept, and the query once per keystroke. Whether a word
// occurs agrees with `findIgnoringCaseAndAccents`: the same elements, the same rules at the
// match's ends (never inside a character's expansion or a combining sequence).
class AccentBlindText {
public:
    AccentBlindText() = default;
    explicit AccentBlindText(std::u16string_view text);

    // Whether `word` occurs in this text ignoring letter case and diacritics. A word without any
    // element at primary strength (empty, or marks alone) occurs nowhere.
    bool contains(const AccentBlindText& word) const;

private:
    std::vector<uint16_t> m_primaries;
    // Per element: bit 0, a match may begin at it; bit 1, a match may end with it.
    std::vector<uint8_t> m_ends;
};

// Between offsets in UTF-16 code units (what text widgets count) and offsets in characters
// (extended grapheme clusters, what the person sees and the models count). A UTF-16 offset inside
// a character counts as that character's start; offsets past the end give the end.
std::size_t characterOffset(std::u16string_view text, std::size_t utf16Offset);
std::size_t utf16Offset(std::u16string_view text, std::size_t characterOffset);

// The order a file manager shows names in: case and accents matter only between otherwise equal
// names, and runs of digits compare by value ("a9" before "a10"). Uses the default locale, or the
// root collation when there is none; without a collator it falls back to code point order.
class NaturalOrder {
public:
    NaturalOrder();
    bool less(std::string_view a, std::string_view b) const;

private:
    std::unique_ptr<icu::Collator> m_collator;
};

} // namespace tollin
