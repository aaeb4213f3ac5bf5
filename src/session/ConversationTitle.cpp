/*
 * Picks one line of the text, trims it and counts its grapheme clusters, so a cut never splits a
 * visible character. The views all point into the caller's text until the result is copied out.
 */
#include "ConversationTitle.h"

#include "Text.h"

#include <unicode/utf8.h>

#include <vector>

namespace tollin {

namespace {

constexpr std::size_t kLimit = 60;
constexpr const char* kFallback = "New conversation";

char32_t firstCodePoint(std::string_view character)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, at, static_cast<int32_t>(character.size()), c);
    // U8_NEXT gives a negative value for ill-formed UTF-8, which becomes the replacement
    // character.
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool breaksLine(std::string_view character)
{
    return isLineBreak(firstCodePoint(character));
}

std::string_view trimmed(std::string_view text)
{
    return trimmedWhere(text, isSpaceSeparatorOrTab);
}

} // namespace

std::string conversationTitle(std::string_view text)
{
    // The first line that holds anything, spaces included.
    std::string_view line;
    const char* begin = nullptr;
    for (std::string_view character : graphemeClusters(text)) {
        if (breaksLine(character)) {
            if (begin)
                break;
            // Breaks before the line starts are skipped; the first one after it ends the search.
            continue;
        }
        if (!begin)
            begin = character.data();
        line = std::string_view(begin, character.data() + character.size() - begin);
    }

    const std::string_view kept = trimmed(line);
    const std::vector<std::string_view> characters = graphemeClusters(kept);
    if (characters.size() <= kLimit)
        return kept.empty() ? std::string(kFallback) : std::string(kept);

    std::size_t count = kLimit;
    // More than 60 characters means index 60 exists. White space there means the first 60 end on a
    // whole word; otherwise the cut moves back to the last white space, or stays at 60 if there is
    // none.
    if (!isWhitespaceCharacter(characters[kLimit])) {
        for (std::size_t i = kLimit; i-- > 0;)
            if (isWhitespaceCharacter(characters[i])) {
                count = i;
                break;
            }
    }
    const char* end = count == 0 ? kept.data() : characters[count - 1].data() +
                                                     characters[count - 1].size();
    // Trimmed again, since several spaces may precede the cut.
    return std::string(trimmed(std::string_view(kept.data(), end - kept.data()))) + "\u2026";
}

} // namespace tollin
