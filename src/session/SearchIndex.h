#pragma once

#include "FoldedText.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tollin {

class ProjectStore;
class SaidSearch;

// One row of the search palette and where it leads.
struct SearchResult {
    // Also the order of the palette's groups.
    enum class Kind { project, conversation, experiment, run };
    static constexpr Kind allKinds[] = {Kind::project, Kind::conversation, Kind::experiment,
                                        Kind::run};

    struct ProjectDestination {
        std::string project;
        bool operator==(const ProjectDestination&) const = default;
    };
    struct ConversationDestination {
        std::string conversation;
        bool operator==(const ConversationDestination&) const = default;
    };
    // One message of a conversation: the item to scroll to and the words to mark in it.
    struct MessageDestination {
        std::string conversation;
        std::string item;
        std::vector<std::string> words;
        bool operator==(const MessageDestination&) const = default;
    };
    struct ExperimentDestination {
        std::string project;
        std::string experiment;
        std::optional<std::string> conversation;
        bool operator==(const ExperimentDestination&) const = default;
    };
    struct RunDestination {
        std::string project;
        std::string experiment;
        std::string run;
        std::optional<std::string> conversation;
        bool operator==(const RunDestination&) const = default;
    };
    using Destination = std::variant<ProjectDestination, ConversationDestination,
                                     MessageDestination, ExperimentDestination, RunDestination>;

    Kind kind = Kind::project;
    Destination destination; // also the result's identity
    std::string title;
    std::string subtitle;
    std::vector<CharacterRange> titleMatches;
    std::vector<CharacterRange> subtitleMatches;

    bool operator==(const SearchResult&) const = default;
};

// A hash over the case and every field of a destination, for keeping results by identity.
std::size_t hashValue(const SearchResult::Destination& destination);

// A snapshot of every project, conversation, experiment and run of the store, taken at once, and
// the palette's two questions to it. Titles and body texts are folded once, when the index is
// built, so a keystroke only searches; the store is asked again only for what was said in
// conversations whose titles lack some of the words, and only when the conversations found by
// title leave room for them. Copies share one search of what was said, which has a read
// connection of its own.
class SearchIndex {
public:
    static constexpr std::size_t kPerKind = 6;

    struct Entry {
        SearchResult::Kind kind = SearchResult::Kind::project;
        SearchResult::Destination destination;
        std::string title;
        std::string detail;
        std::vector<std::string> body;
        double date = 0;
        bool archived = false;

        FoldedText foldedTitle;
        std::vector<std::string> foldedBody;
    };

    // The empty index: it answers every query with nothing.
    SearchIndex() = default;
    // Reads the whole store; a store failure is thrown and no index is made.
    explicit SearchIndex(std::shared_ptr<ProjectStore> store);

    const std::vector<Entry>& entries() const { return m_entries; }

    // At most six results of each kind, kinds in their order.
    std::vector<SearchResult> search(std::string_view query) const;
    // The same, given up (none) as soon as `stop` is requested: a search of what was said under
    // way stops at once. Safe from any thread.
    std::optional<std::vector<SearchResult>> search(std::string_view query,
                                                    std::stop_token stop) const;
    // Reads ahead what the first search of what was said needs (which rows of the full-text
    // table belong to which conversation), giving way to searches; for a pooled thread once the
    // index is made. Ends early once `stop` is requested. Safe from any thread.
    void readAhead(std::stop_token stop) const;
    // The newest conversations that are not archived.
    std::vector<SearchResult> recent(std::size_t limit) const;

    // The ranges of the found words in word order, and the words not found.
    struct Match {
        std::vector<CharacterRange> found;
        std::vector<std::string> missing;
    };
    static Match match(const std::vector<std::string>& words, const FoldedText& text);
    // 0 when the title begins with the words joined by single spaces, else 1 when every word
    // found starts a word of the title, else 2; none when a word is missing.
    static std::optional<int> titleRank(const std::vector<std::string>& words,
                                        const FoldedText& title);
    // Whether the range begins the text or follows a character that is not a letter.
    static bool startsWord(const CharacterRange& range, const FoldedText& text);
    // A stretch of the text, whitespace collapsed, around the earliest of the words, with every
    // occurrence of each word marked.
    static std::pair<std::string, std::vector<CharacterRange>>
    snippet(std::string_view text, const std::vector<std::string>& words);

    // The query's words: split at any white space, empty pieces dropped.
    static std::vector<std::string> words(std::string_view query);

private:
    void add(SearchResult::Kind kind, SearchResult::Destination destination, std::string title,
             std::string detail, std::vector<std::string> body, double date, bool archived);

    std::vector<Entry> m_entries;
    std::shared_ptr<SaidSearch> m_said; // none in the empty index

    // Every folded title one after another, and every folded body text: one pass over each
    // finds the entries that hold a word, where a search of each title would take a call each.
    std::string m_titles;
    std::vector<std::size_t> m_titleStarts{0}; // where each entry's title starts, then the end
    std::string m_bodies;
    std::vector<std::size_t> m_bodyStarts{0}; // where each body text starts, then the end
    std::vector<std::size_t> m_firstBody{0};  // each entry's first body text, then the count
};

} // namespace tollin
