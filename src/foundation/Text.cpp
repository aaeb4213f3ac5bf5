#include "Text.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tollin {

bool isWhitespaceOrNewline(char32_t codePoint)
{
    return u_isUWhiteSpace(static_cast<UChar32>(codePoint));
}

std::string_view trimmedWhere(std::string_view text, bool (*trims)(char32_t))
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trims(static_cast<char32_t>(c)))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trims(static_cast<char32_t>(c)))
            break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string trimmedWhitespace(std::string_view text)
{
    return std::string(trimmedWhere(text, isWhitespaceOrNewline));
}

bool containsLetterOrNumber(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> closeText(utext, &utext_close);
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return false;
    graphemes->setText(utext, status);
    if (U_FAILURE(status))
        return false;

    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t start = graphemes->first(); start != icu::BreakIterator::DONE && start < length;
         start = graphemes->next()) {
        int32_t offset = start;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0)
            continue;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
            u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            return true;
    }
    return false;
}

} // namespace tollin
