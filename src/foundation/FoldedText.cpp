#include "FoldedText.h"

#include "Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tollin {

namespace {

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char foldedASCII(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case folding first, so that a folded form which brings its own marks (U+0130 becomes "i" and a
// dot above) loses them in the decomposition that follows. What is left is composed again: a
// Hangul syllable decomposes into letters of its own (jamo), not into a letter and marks, and left
// decomposed the syllable "하" would be found inside "한".
void appendFolded(std::string& out, std::string_view character)
{
    if (isASCII(character)) {
        for (char c : character)
            out.push_back(foldedASCII(c));
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    text.foldCase();
    if (decomposition) {
        status = U_ZERO_ERROR;
        icu::UnicodeString decomposed = decomposition->normalize(text, status);
        if (U_SUCCESS(status))
            text = decomposed;
    }
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK)
            kept.append(c);
    }
    status = U_ZERO_ERROR;
    static const icu::Normalizer2* composition = icu::Normalizer2::getNFCInstance(status);
    if (composition) {
        status = U_ZERO_ERROR;
        if (!composition->isNormalized(kept, status) && U_SUCCESS(status)) {
            icu::UnicodeString composed = composition->normalize(kept, status);
            if (U_SUCCESS(status))
                kept = composed;
        }
    }
    kept.toUTF8String(out);
}

} // namespace

FoldedText::FoldedText(std::string_view text)
{
    m_folded.reserve(text.size());
    auto addCharacter = [&](std::size_t sourceStart, std::string_view character) {
        m_starts.push_back(static_cast<std::uint32_t>(m_folded.size()));
        m_sources.push_back(static_cast<std::uint32_t>(sourceStart));
        appendFolded(m_folded, character);
    };
    if (isASCII(text)) {
        // Every byte is a character of its own, except a CR LF pair, and folds to one byte.
        m_folded.resize(text.size());
        std::transform(text.begin(), text.end(), m_folded.begin(), foldedASCII);
        m_starts.reserve(text.size() + 1);
        m_sources.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            m_starts.push_back(static_cast<std::uint32_t>(i));
            m_sources.push_back(static_cast<std::uint32_t>(i));
            i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 1 : 0;
        }
    } else {
        // No more characters than bytes: one allocation each, where growing took several.
        m_starts.reserve(text.size() + 1);
        m_sources.reserve(text.size() + 1);
        for (std::string_view character : graphemeClusters(text))
            addCharacter(static_cast<std::size_t>(character.data() - text.data()), character);
    }
    m_starts.push_back(static_cast<std::uint32_t>(m_folded.size()));
    m_sources.push_back(static_cast<std::uint32_t>(text.size()));
}

std::string FoldedText::fold(std::string_view text)
{
    if (isASCII(text)) {
        std::string folded(text.size(), '\0');
        std::transform(text.begin(), text.end(), folded.begin(), foldedASCII);
        return folded;
    }
    return FoldedText(text).m_folded;
}

std::optional<CharacterRange> FoldedText::find(std::string_view foldedNeedle,
                                               std::size_t from) const
{
    if (foldedNeedle.empty() || from > characters())
        return std::nullopt;
    const std::size_t at = m_folded.find(foldedNeedle, m_starts[from]);
    if (at == std::string::npos)
        return std::nullopt;
    const auto start =
        std::upper_bound(m_starts.begin(), m_starts.end(), at) - m_starts.begin() - 1;
    const auto end = std::lower_bound(m_starts.begin(), m_starts.end(), at + foldedNeedle.size()) -
                     m_starts.begin();
    return CharacterRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

bool FoldedText::isLetter(std::size_t character) const
{
    if (character >= characters() || m_starts[character] == m_starts[character + 1])
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_folded.data());
    auto offset = static_cast<int32_t>(m_starts[character]);
    UChar32 c;
    U8_NEXT(bytes, offset, static_cast<int32_t>(m_starts[character + 1]), c);
    return c >= 0 && u_isalpha(c);
}

} // namespace tollin
