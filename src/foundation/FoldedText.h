#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

// A stretch of text counted in characters (extended grapheme clusters): [start, end).
struct CharacterRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t length() const { return end - start; }
    bool operator==(const CharacterRange&) const = default;
};

// Text prepared once for searches that ignore case and diacritics and use no locale: each
// character is decomposed, loses its nonspacing marks and is case-folded. What is found is
// reported in characters of the original text, which is what the person sees and what views
// convert to their own units.
class FoldedText {
public:
    FoldedText() : m_starts{0}, m_sources{0} {}
    explicit FoldedText(std::string_view text);

    // The folded form of a word or text, to search with or in.
    static std::string fold(std::string_view text);

    const std::string& folded() const { return m_folded; }
    std::size_t characters() const { return m_starts.size() - 1; }

    // The first occurrence of a folded needle that starts in character `from` or later; an empty
    // needle is never found. A match that starts or ends inside a character (a folded "ss" of
    // "ß" searched for "s") covers that whole character.
    std::optional<CharacterRange> find(std::string_view foldedNeedle, std::size_t from = 0) const;

    // Whether the character is a letter (judged by its folded form; a character folded to
    // nothing is not). Out of range is not a letter.
    bool isLetter(std::size_t character) const;

    // The byte offset in the original text where a character starts; `characters()` gives the
    // end of the text.
    std::size_t sourceOffset(std::size_t character) const { return m_sources[character]; }

private:
    std::string m_folded;
    std::vector<std::uint32_t> m_starts;  // folded byte offset of each character, then the end
    std::vector<std::uint32_t> m_sources; // original byte offset of each character, then the end
};

} // namespace tollin
