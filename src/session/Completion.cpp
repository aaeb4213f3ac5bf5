#include "Completion.h"

#include "Text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace tollin {

namespace {

// Where a character of the text starts, in bytes; the count of characters gives the end.
std::size_t byteOffset(std::string_view text, const std::vector<std::string_view>& characters,
                       std::size_t character)
{
    return character < characters.size()
               ? static_cast<std::size_t>(characters[character].data() - text.data())
               : text.size();
}

std::string_view between(std::string_view text, const std::vector<std::string_view>& characters,
                         std::size_t start, std::size_t end)
{
    std::size_t from = byteOffset(text, characters, start);
    return text.substr(from, byteOffset(text, characters, end) - from);
}

// Lower case, then composed, so that canonically equivalent characters compare equal bytewise.
std::string lowercasedComposed(std::string_view text)
{
    icu::UnicodeString lowered =
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
            .toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::string result;
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(lowered, status);
        if (U_SUCCESS(status))
            return composed.toUTF8String(result);
    }
    return lowered.toUTF8String(result);
}

// Paths are nearly always ASCII without a carriage return: then every byte is a character and
// lower-casing is ASCII's, which keeps ranking tens of thousands of paths per keystroke cheap.
bool isPlainASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

bool is(char character, char c)
{
    return character == c;
}
bool is(std::string_view character, char c)
{
    return character.size() == 1 && character[0] == c;
}

// The first position from `from` that holds the character; the count when none does.
std::size_t nextMatch(std::string_view path, char wanted, std::size_t from)
{
    const std::size_t found = path.find(wanted, from);
    return found == std::string_view::npos ? path.size() : found;
}

std::size_t nextMatch(const std::vector<std::string_view>& path, std::string_view wanted,
                      std::size_t from)
{
    std::size_t i = from;
    while (i < path.size() && path[i] != wanted)
        ++i;
    return i;
}

template <typename Characters>
std::optional<int> scoreCharacters(const Characters& path, const Characters& query)
{
    const std::size_t count = std::size(path);
    std::size_t nameStart = 0;
    for (std::size_t i = count; i > 0; --i)
        if (is(path[i - 1], '/')) {
            nameStart = i;
            break;
        }

    int score = 0;
    std::size_t position = 0;
    std::ptrdiff_t previous = -2;
    for (const auto& wanted : query) {
        const std::size_t i = nextMatch(path, wanted, position);
        if (i == count)
            return std::nullopt;
        if (static_cast<std::ptrdiff_t>(i) == previous + 1)
            score += 4;
        if (i == 0 || is(path[i - 1], '/') || is(path[i - 1], '.') || is(path[i - 1], '_') ||
            is(path[i - 1], '-') || is(path[i - 1], ' '))
            score += 6;
        if (i >= nameStart)
            score += 3;
        previous = static_cast<std::ptrdiff_t>(i);
        position = i + 1;
    }

    auto nameBegin = std::begin(path) + static_cast<std::ptrdiff_t>(nameStart);
    auto nameEnd = std::end(path);
    const std::size_t nameLength = count - nameStart;
    if (nameLength == std::size(query) && std::equal(nameBegin, nameEnd, std::begin(query)))
        score += 100;
    else if (nameLength >= std::size(query) &&
             std::equal(std::begin(query), std::end(query), nameBegin))
        score += 40;
    else if (std::search(nameBegin, nameEnd, std::begin(query), std::end(query)) != nameEnd)
        score += 30;
    return score;
}

// A lower-cased query, prepared once for all candidates.
struct Query {
    std::string lowered;
    std::vector<std::string_view> characters;
    bool plain = false;

    explicit Query(std::string_view loweredQuery)
        : lowered(lowercasedComposed(loweredQuery)), characters(graphemeClusters(lowered)),
          plain(isPlainASCII(lowered))
    {}
};

struct Scored {
    int score = 0;
    std::size_t length = 0; // characters
};

// Lower-cases an ASCII path into `out` (as long as the path) and tells whether it is plain ASCII
// without a carriage return; `out` is of no use when it is not. Eight bytes go at a time: the
// ranking lower-cases every candidate at every keystroke.
bool lowerPlainASCII(std::string_view path, char* out)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= path.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, path.data() + i, 8);
        const std::uint64_t returns = word ^ (ones * '\r');
        // A byte with its high bit, or a zero byte where a carriage return was.
        if ((word & highs) || ((returns - ones) & ~returns & highs))
            return false;
        // The high bit of each byte is free: at least 'A', and not above 'Z'.
        const std::uint64_t atLeastA = word + ones * (0x80 - 'A');
        const std::uint64_t aboveZ = word + ones * (0x7f - 'Z');
        word |= ((atLeastA & ~aboveZ) & highs) >> 2;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < path.size(); ++i) {
        const char c = path[i];
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r')
            return false;
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return true;
}

// The score and length in characters of a path, or none when it does not match.
std::optional<Scored> scorePath(std::string_view path, const Query& query, std::string& buffer)
{
    buffer.resize(path.size());
    if (lowerPlainASCII(path, buffer.data())) {
        // A character outside ASCII never equals one inside it once both are composed.
        if (!query.plain)
            return std::nullopt;
        std::optional<int> score =
            scoreCharacters(std::string_view(buffer), std::string_view(query.lowered));
        if (!score)
            return std::nullopt;
        return Scored{*score, path.size()};
    }
    std::string lowered = lowercasedComposed(path);
    std::vector<std::string_view> characters = graphemeClusters(lowered);
    std::optional<int> score = scoreCharacters(characters, query.characters);
    if (!score)
        return std::nullopt;
    return Scored{*score, characters.size()};
}

} // namespace

std::optional<Completion> Completion::find(std::string_view text, std::size_t caret)
{
    const std::vector<std::string_view> characters = graphemeClusters(text);
    if (caret > characters.size())
        return std::nullopt;

    if (!characters.empty() && characters[0] == "/" && caret >= 1 &&
        std::none_of(characters.begin(), characters.begin() + static_cast<std::ptrdiff_t>(caret),
                     isWhitespaceCharacter))
        return Completion{
            Kind::command, std::string(between(text, characters, 1, caret)), {0, caret}};

    std::size_t start = caret;
    while (start > 0 && !isWhitespaceCharacter(characters[start - 1]) &&
           characters[start - 1] != "@")
        --start;
    if (start >= 1 && characters[start - 1] == "@" &&
        (start == 1 || isWhitespaceCharacter(characters[start - 2])))
        return Completion{
            Kind::file, std::string(between(text, characters, start, caret)), {start - 1, caret}};
    return std::nullopt;
}

std::pair<std::string, std::size_t>
Completion::inserting(std::string_view replacement, bool spaceFollows, std::string_view text) const
{
    const std::vector<std::string_view> characters = graphemeClusters(text);
    const std::size_t start = std::min(range.start, characters.size());
    std::size_t end = std::clamp(range.end, start, characters.size());

    std::string inserted(replacement);
    if (spaceFollows) {
        inserted += ' ';
        if (end < characters.size() && characters[end] == " ")
            ++end;
    }
    std::string result(text.substr(0, byteOffset(text, characters, start)));
    result += inserted;
    result += text.substr(byteOffset(text, characters, end));
    return {std::move(result), start + graphemeClusters(inserted).size()};
}

std::optional<int> Completion::score(std::string_view path, std::string_view loweredQuery)
{
    if (loweredQuery.empty())
        return std::nullopt;
    std::string buffer;
    std::optional<Scored> scored = scorePath(path, Query(loweredQuery), buffer);
    return scored ? std::optional<int>(scored->score) : std::nullopt;
}

std::vector<MentionCandidate> Completion::rank(const std::vector<MentionCandidate>& candidates,
                                               std::string_view query, std::size_t limit)
{
    std::vector<MentionCandidate> ranked;
    if (query.empty()) {
        for (const MentionCandidate& candidate : candidates)
            if (candidate.path.find('/') == std::string::npos)
                ranked.push_back(candidate);
        // Only the first `limit` are sorted; the index as the last key keeps the order stable.
        const NaturalOrder order;
        std::vector<std::size_t> indices(ranked.size());
        std::iota(indices.begin(), indices.end(), std::size_t{0});
        const std::size_t kept = std::min(limit, indices.size());
        std::partial_sort(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(kept),
                          indices.end(), [&](std::size_t a, std::size_t b) {
                              const MentionCandidate& first = ranked[a];
                              const MentionCandidate& second = ranked[b];
                              if (first.isDirectory != second.isDirectory)
                                  return first.isDirectory;
                              if (order.less(first.path, second.path))
                                  return true;
                              if (order.less(second.path, first.path))
                                  return false;
                              return a < b;
                          });
        std::vector<MentionCandidate> shown;
        shown.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i)
            shown.push_back(std::move(ranked[indices[i]]));
        return shown;
    }

    const Query prepared(lowercased(query));
    struct Entry {
        Scored scored;
        std::size_t index;
    };
    std::vector<Entry> matches;
    std::string buffer;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (std::optional<Scored> scored = scorePath(candidates[i].path, prepared, buffer))
            matches.push_back({*scored, i});

    // The index as the last key keeps equal candidates in their given order.
    auto better = [&](const Entry& a, const Entry& b) {
        if (a.scored.score != b.scored.score)
            return a.scored.score > b.scored.score;
        if (a.scored.length != b.scored.length)
            return a.scored.length < b.scored.length;
        if (int order = candidates[a.index].path.compare(candidates[b.index].path); order != 0)
            return order < 0;
        return a.index < b.index;
    };
    const std::size_t kept = std::min(limit, matches.size());
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept),
                      matches.end(), better);
    ranked.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i)
        ranked.push_back(candidates[matches[i].index]);
    return ranked;
}

} // namespace tollin
