#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Paper.h"

// The records of the OpenAlex works service's answers, and how a work becomes a Paper. Only the
// OpenAlex client uses them; nothing here touches the network or the disk.
namespace tollin::openalex {

struct Source {
    std::optional<std::string> name;
};

struct Location {
    std::optional<std::string> landingPage;
    std::optional<std::string> pdf;
    std::optional<Source> source;
};

struct Author {
    std::optional<std::string> name;
};

struct Authorship {
    Author author;
};

// The words of an abstract with their positions, as the service sends them. Kept compact: an
// answer may hold hundreds of thousands of words, and each costs a few bytes here rather than a
// string and a list of its own.
class AbstractIndex {
public:
    AbstractIndex() = default;
    // Each word with its positions, in this order.
    AbstractIndex(
        std::initializer_list<std::pair<std::string_view, std::vector<std::int64_t>>> words);

    // A word whose positions follow.
    void addWord(std::string_view word);
    // A position of the word added last.
    void addPosition(std::int64_t position);

    // The longest text made, in bytes. A real abstract is some thousands of words at most; an
    // index of a few megabytes can name one long word at millions of positions, a text of
    // terabytes, so the words that would go past this are left out.
    static constexpr std::size_t kLongestText = 1 << 20;

    // The words in the order of their positions (a position held twice in the order the words
    // came), joined by spaces, as many as fit in kLongestText; none without a position.
    std::optional<std::string> text() const;

private:
    struct Place {
        std::int64_t position;
        std::uint32_t start; // of the word in m_letters
        std::uint32_t length;
    };
    // In blocks of at most kBlock, so that growing never holds an old and a new copy of them all.
    static constexpr std::size_t kBlock = 1 << 16;

    const Place& place(std::size_t at) const { return m_places[at / kBlock][at % kBlock]; }

    std::string m_letters; // every word, one after the other
    std::uint32_t m_wordStart = 0, m_wordLength = 0;
    bool m_hasWord = false;
    std::vector<std::vector<Place>> m_places;
    std::size_t m_count = 0;
};

struct Work {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::int64_t> year;
    std::optional<std::vector<Authorship>> authorships;
    std::optional<Location> primaryLocation;
    std::optional<Location> bestOpenAccessLocation;
    std::optional<std::vector<Location>> locations;
    std::optional<std::int64_t> citations;
    std::optional<std::string> doi;
    std::optional<AbstractIndex> abstractIndex;
};

struct Meta {
    std::int64_t count = 0;
};

// The answer to a search.
struct Response {
    Meta meta;
    std::vector<Work> results;
};

// A body that does not decode as a whole.
class Undecodable : public std::runtime_error {
public:
    Undecodable() : std::runtime_error("undecodable OpenAlex answer") {}
};

// Throw Undecodable for a missing or null required key, a value of the wrong JSON type, or an
// element of a list that does not decode. The body is read as a stream of its parts, straight
// into the records: what is kept costs about what the body holds of it, never a whole document.
Response decodeResponse(std::string_view body);
Work decodeWork(std::string_view body);

// The paper of a work, or none when the work has no title left after trimming.
std::optional<Paper> paperFromWork(const Work& work);

// A source name that repeats itself around a '/' ("Name/Name") reduced to the name.
std::string venueName(const std::string& name);

// The work's PDF link: an arXiv one first, then the best open-access one, then the primary one,
// then the first of the locations.
std::optional<std::string> pdfURL(const Work& work);

// The abstract's words in the order of their positions, joined by spaces; none without a word.
inline std::optional<std::string> abstractText(const AbstractIndex& index)
{
    return index.text();
}

// The papers of one page with later papers of the same title (by letters and numbers, without
// case) left out; a kept paper without a PDF link takes the first link among them.
std::vector<Paper> mergingDuplicateTitles(const std::vector<Paper>& papers);

} // namespace tollin::openalex
