#include "Text.h"

#include "UTF8.h"

#include <unicode/brkiter.h>
#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stsearch.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <optional>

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

std::vector<std::string_view> split(std::string_view text, char separator, std::size_t maxSplits)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (pieces.size() < maxSplits) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            break;
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string trimmedWhitespace(std::string_view text)
{
    return std::string(trimmedWhere(text, isWhitespaceOrNewline));
}

bool isSpaceSeparatorOrTab(char32_t codePoint)
{
    return codePoint == U'\t' || u_charType(static_cast<UChar32>(codePoint)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t codePoint)
{
    return (codePoint >= U'\n' && codePoint <= U'\r') || codePoint == U'\u0085' ||
           codePoint == U'\u2028' || codePoint == U'\u2029';
}

std::string onOneLine(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string result;
    bool inBreak = false;
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        const bool breaks = c >= 0 && (c == U'\t' || isLineBreak(static_cast<char32_t>(c)));
        if (breaks && !inBreak)
            result += ' ';
        else if (!breaks)
            result.append(
                text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
        inBreak = breaks;
    }
    return result;
}

namespace {

bool hasCategory(char32_t codePoint, uint32_t mask)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & mask) != 0;
}

// Where the characters (extended grapheme clusters) of a text of `units` code units end, in
// order. Without the break iterator every unit stands alone rather than the text being lost.
// Each thread makes its break iterator once: making one reads its rules, which costs many times
// what breaking a title does.
std::vector<std::size_t> characterEnds(UText* text, std::size_t units)
{
    thread_local const std::unique_ptr<icu::BreakIterator> graphemes = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    std::vector<std::size_t> ends;
    UErrorCode status = U_ZERO_ERROR;
    if (text && graphemes)
        graphemes->setText(text, status);
    if (!text || !graphemes || U_FAILURE(status)) {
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

// A code point's grapheme break class, ASCII's without asking ICU.
int graphemeBreakClass(UChar32 c)
{
    if (c >= 0x80)
        return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (c == '\r')
        return U_GCB_CR;
    if (c == '\n')
        return U_GCB_LF;
    return c < 0x20 || c == 0x7F ? U_GCB_CONTROL : U_GCB_OTHER;
}

// The characters of a text whose code points are all of the break classes Other, Control, CR
// and LF: it breaks between every two of them but a CR and its LF, since the rules that join code
// points all need one of another class (a mark, a joiner, a Hangul letter, a regional indicator,
// ...). None for any other text, and for invalid UTF-8.
std::optional<std::vector<std::string_view>> simpleClusters(std::string_view text)
{
    std::vector<std::string_view> clusters;
    clusters.reserve(text.size()); // mostly ASCII: about a character per byte
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool afterCR = false;
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        const int kind = c < 0 ? -1 : graphemeBreakClass(c);
        if (kind != U_GCB_OTHER && kind != U_GCB_CONTROL && kind != U_GCB_CR && kind != U_GCB_LF)
            return std::nullopt;
        if (afterCR && kind == U_GCB_LF)
            clusters.back() = std::string_view(clusters.back().data(), clusters.back().size() + 1);
        else
            clusters.push_back(
                text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
        afterCR = kind == U_GCB_CR;
    }
    return clusters;
}

// The first code point of a character, or a negative value when it does not begin with one.
UChar32 firstCodePoint(std::string_view character)
{
    if (character.empty())
        return -1;
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset,
            static_cast<int32_t>(character.size()), c);
    return c;
}

} // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text)
{
    if (auto clusters = simpleClusters(text))
        return std::move(*clusters);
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
    const UChar32 c = firstCodePoint(character);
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

std::string canonicallyComposed(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc || !isValidUTF8(text))
        return std::string(text);
    icu::UnicodeString composed =
        nfc->normalize(icu::UnicodeString::fromUTF8(
                           icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                       status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string result;
    composed.toUTF8String(result);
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

std::string keepingCharacters(std::string_view text, bool (*keep)(char32_t))
{
    std::string result;
    for (std::string_view character : graphemeClusters(text)) {
        const UChar32 c = firstCodePoint(character);
        if (c >= 0 && keep(static_cast<char32_t>(c)))
            result.append(character);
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
        const UChar32 c = firstCodePoint(cluster);
        if (c < 0)
            continue;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
            u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            return true;
    }
    return false;
}

namespace {

// The root collation at primary strength: letters compare equal whatever their case and marks.
// Opening a collator costs far more than a search: one per thread, reused.
icu::RuleBasedCollator* primaryCollator()
{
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
    return collator.get();
}

// The characters' boundaries, as the collation search judges a match's ends by them.
icu::BreakIterator* characterBreaks()
{
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return breaks.get();
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> findIgnoringCaseAndAccents(
    std::u16string_view text, std::u16string_view word)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // An empty pattern would match the empty range at every position; the search never moves on.
    if (text.empty() || word.empty())
        return found;
    icu::RuleBasedCollator* collator = primaryCollator();
    if (!collator)
        return found;
    const icu::UnicodeString pattern(false, word.data(), static_cast<int32_t>(word.size()));
    const icu::UnicodeString target(false, text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::StringSearch search(pattern, target, collator, nullptr, status);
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

namespace {

constexpr uint8_t kMayBegin = 1;
constexpr uint8_t kMayEnd = 2;

// One collation element that counts at primary strength, with the text it came from: [low, high)
// for the first element of a character, low == high for the rest of its expansion.
struct Element {
    uint16_t primary;
    int32_t low;
    int32_t high;
};

// Whether a match whose last element is `last`, followed by `next` (none at the text's end), may
// end there. The collation search's own rules: never inside an expansion; the match is carried
// over the combining marks that follow, but not past the next element's character; it ends on a
// character boundary unless the next character starts a new normalization segment (how
// syllables of Indic scripts are found by their start).
bool mayEnd(const Element& last, const Element* next, std::u16string_view text,
            icu::BreakIterator& breaks)
{
    const auto length = static_cast<int32_t>(text.size());
    if (next && next->low == next->high)
        return false;
    const int32_t minLimit = last.high;
    const int32_t maxLimit = next ? next->low : length;
    bool allowMidCluster = false;
    if (next && length > maxLimit && maxLimit >= last.high && next->high > maxLimit) {
        const icu::Normalizer2* nfd = nullptr;
        UErrorCode status = U_ZERO_ERROR;
        nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status) && nfd) {
            UChar32 after = 0;
            UChar32 before = 0;
            U16_GET(text.data(), 0, maxLimit, length, after);
            int32_t at = maxLimit;
            U16_PREV(text.data(), 0, at, before);
            allowMidCluster = nfd->hasBoundaryBefore(after) || nfd->hasBoundaryAfter(before);
        }
    }
    int32_t limit = maxLimit;
    if (minLimit < maxLimit) {
        if (breaks.isBoundary(minLimit)) {
            limit = minLimit;
        } else {
            const int32_t following = breaks.following(minLimit);
            if (following >= last.high && (!allowMidCluster || following < maxLimit))
                limit = following;
        }
    }
    if (allowMidCluster)
        return true;
    return limit <= maxLimit && breaks.isBoundary(limit);
}

} // namespace

AccentBlindText::AccentBlindText(std::u16string_view text)
{
    icu::RuleBasedCollator* collator = primaryCollator();
    icu::BreakIterator* breaks = characterBreaks();
    if (text.empty() || !collator || !breaks)
        return;
    const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
    std::unique_ptr<icu::CollationElementIterator> iterator(
        collator->createCollationElementIterator(source));
    if (!iterator)
        return;
    std::vector<Element> elements;
    UErrorCode status = U_ZERO_ERROR;
    for (;;) {
        const int32_t low = iterator->getOffset();
        const int32_t order = iterator->next(status);
        if (U_FAILURE(status) || order == icu::CollationElementIterator::NULLORDER)
            break;
        const auto primary =
            static_cast<uint16_t>(icu::CollationElementIterator::primaryOrder(order));
        if (primary != 0) // marks, and the rest of what differs only by accent or case
            elements.push_back({primary, low, iterator->getOffset()});
    }
    if (U_FAILURE(status))
        elements.clear();

    breaks->setText(source);
    m_primaries.reserve(elements.size());
    m_ends.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& element = elements[i];
        uint8_t ends = 0;
        if (element.low != element.high && breaks->isBoundary(element.low))
            ends |= kMayBegin;
        if (mayEnd(element, i + 1 < elements.size() ? &elements[i + 1] : nullptr, text, *breaks))
            ends |= kMayEnd;
        m_primaries.push_back(element.primary);
        m_ends.push_back(ends);
    }
    // The iterator keeps the string it was given: it must not outlive this text.
    static const icu::UnicodeString nothing;
    breaks->setText(nothing);
}

bool AccentBlindText::contains(const AccentBlindText& word) const
{
    const std::vector<uint16_t>& pattern = word.m_primaries;
    if (pattern.empty() || pattern.size() > m_primaries.size())
        return false;
    const std::size_t last = m_primaries.size() - pattern.size();
    for (std::size_t at = 0; at <= last; ++at) {
        if (!(m_ends[at] & kMayBegin) || !(m_ends[at + pattern.size() - 1] & kMayEnd))
            continue;
        if (std::equal(pattern.begin(), pattern.end(), m_primaries.begin() + long(at)))
            return true;
    }
    return false;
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
