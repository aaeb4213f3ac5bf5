#include "Text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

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

// Where the characters (extended grapheme clusters) of a text of `units` code units end, in
// order. Without the break iterator every unit stands alone rather than the text being lost.
std::vector<std::size_t> characterEnds(UText* text, std::size_t units)
{
    std::vector<std::size_t> ends;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (text && U_SUCCESS(status))
        graphemes->setText(text, status);
    if (!text || U_FAILURE(status)) {
        for (std::size_t i = 1; i <= units; ++i)
            ends.push_back(i);
        return ends;
    }
    graphemes->first();
    for (int32_t end = graphemes->next(); end != icu::BreakIterator::DONE; end = graphemes->next())
        ends.push_back(static_cast<std::size_t>(end));
    return ends;
}

std::vector<std::size_t> characterEnds(std::u16string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> closeText(utext, &utext_close);
    return characterEnds(U_SUCCESS(status) ? utext : nullptr, text.size());
}

} // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> closeText(utext, &utext_close);
    std::vector<std::string_view> clusters;
    std::size_t start = 0;
    for (std::size_t end : characterEnds(U_SUCCESS(status) ? utext : nullptr, text.size())) {
        clusters.push_back(text.substr(start, end - start));
        start = end;
    }
    return clusters;
}

bool isWhitespaceCharacter(std::string_view character)
{
    if (character.empty())
        return false;
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset,
            static_cast<int32_t>(character.size()), c);
    return c >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(c));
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
            result.append(
                text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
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

std::size_t characterOffset(std::u16string_view text, std::size_t utf16Offset)
{
    std::size_t characters = 0;
    for (std::size_t end : characterEnds(text)) {
        if (end > utf16Offset)
            break;
        ++characters;
    }
    return characters;
}

std::size_t utf16Offset(std::u16string_view text, std::size_t characterOffset)
{
    if (characterOffset == 0)
        return 0;
    std::vector<std::size_t> ends = characterEnds(text);
    return characterOffset <= ends.size() ? ends[characterOffset - 1] : text.size();
}

NaturalOrder::NaturalOrder()
{
    // Without a language of its own (the C/POSIX locale) ICU would compare code points; the
    // root collation is the sensible default there.
    icu::Locale locale = icu::Locale::getDefault();
    if (*locale.getLanguage() == '\0' || std::string_view(locale.getVariant()) == "POSIX")
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator)
        return;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::TERTIARY);
    if (U_SUCCESS(status))
        m_collator = std::move(collator);
}

bool NaturalOrder::less(std::string_view a, std::string_view b) const
{
    if (!m_collator)
        return a < b;
    UErrorCode status = U_ZERO_ERROR;
    return m_collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                   icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                   status) == UCOL_LESS;
}

} // namespace tollin
