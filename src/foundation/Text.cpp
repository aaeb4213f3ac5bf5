#include "Text.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>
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

bool isSpaceSeparatorOrTab(char32_t codePoint)
{
    return codePoint == U'\t' || u_charType(static_cast<UChar32>(codePoint)) == U_SPACE_SEPARATOR;
}

namespace {

bool hasCategory(char32_t codePoint, uint32_t mask)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & mask) != 0;
}

} // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text)
{
    std::vector<std::string_view> clusters;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> closeText(utext, &utext_close);
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status))
        graphemes->setText(utext, status);
    if (U_FAILURE(status)) {
        // Without the break iterator every byte stands alone rather than the text being lost.
        for (size_t i = 0; i < text.size(); ++i)
            clusters.push_back(text.substr(i, 1));
        return clusters;
    }
    int32_t start = graphemes->first();
    for (int32_t end = graphemes->next(); end != icu::BreakIterator::DONE;
         start = end, end = graphemes->next())
        clusters.push_back(text.substr(static_cast<size_t>(start),
                                       static_cast<size_t>(end - start)));
    return clusters;
}

std::string lowercased(std::string_view text)
{
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

std::string keepingCodePoints(std::string_view text, bool (*keep)(char32_t))
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string result;
    for (int32_t offset = 0; offset < length;) {
        int32_t start = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (c >= 0 && keep(static_cast<char32_t>(c)))
            result.append(text.substr(static_cast<size_t>(start),
                                      static_cast<size_t>(offset - start)));
    }
    return result;
}

bool isLetterOrNumber(char32_t codePoint)
{
    return hasCategory(codePoint, U_GC_L_MASK | U_GC_N_MASK);
}

bool isLetterMarkOrNumber(char32_t codePoint)
{
    return hasCategory(codePoint, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}

bool containsLetterOrNumber(std::string_view text)
{
    for (std::string_view cluster : graphemeClusters(text)) {
        int32_t offset = 0;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), offset,
                static_cast<int32_t>(cluster.size()), c);
        if (c < 0)
            continue;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
            u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            return true;
    }
    return false;
}

std::vector<std::pair<std::size_t, std::size_t>> findIgnoringCaseAndAccents(
    std::u16string_view text, std::u16string_view word)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // An empty pattern would match the empty range at every position; the search never moves on.
    if (text.empty() || word.empty())
        return found;
    // Opening a collator costs far more than a search: one per thread, reused.
    thread_local std::unique_ptr<icu::RuleBasedCollator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(),
                                                                          status));
        auto* rules = dynamic_cast<icu::RuleBasedCollator*>(made.get());
        if (U_FAILURE(status) || !rules)
            return std::unique_ptr<icu::RuleBasedCollator>();
        made.release();
        rules->setStrength(icu::Collator::PRIMARY);
        return std::unique_ptr<icu::RuleBasedCollator>(rules);
    }();
    if (!collator)
        return found;
    const icu::UnicodeString pattern(false, word.data(), static_cast<int32_t>(word.size()));
    const icu::UnicodeString target(false, text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::StringSearch search(pattern, target, collator.get(), nullptr, status);
    if (U_FAILURE(status))
        return found;
    for (int32_t at = search.first(status); U_SUCCESS(status) && at != USEARCH_DONE;
         at = search.next(status)) {
        const int32_t length = search.getMatchedLength();
        if (length <= 0)
            break;
        found.emplace_back(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    }
    return found;
}

} // namespace tollin
