#pragma once

#include "ProjectStore.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace tollin {

class Connection;
class Database;

// The search of what was said for a palette that searches at every keystroke. It finds what
// ProjectStore::searchSaid finds, conversation for conversation and message for message, but
// without its cost: each word's matching messages are read from the full-text index once (as row
// numbers, intersected in memory) in place of one query per list of words; the row numbers are
// mapped to conversations without reading what was said; and a message's text is read only for
// the conversations asked for. It has a read connection of its own, so a search never waits for
// the store's connection and a newer query can stop the one under way at once.
//
// Safe from any thread; searches run one at a time. What it keeps between searches (each word's
// matches, the map of rows to conversations) is dropped whenever the database changes.
class SaidSearch {
public:
    // Nothing is opened until the first search.
    explicit SaidSearch(std::filesystem::path url);
    ~SaidSearch();
    SaidSearch(const SaidSearch&) = delete;
    SaidSearch& operator=(const SaidSearch&) = delete;

    // A conversation that may be found by what was said in it, for one of the lists of words.
    struct Candidate {
        std::size_t words = 0; // index into the lists of words
        std::string conversationID;
    };
    struct Found {
        std::size_t candidate = 0; // index into the candidates
        SaidMatch match;
    };

    // The first `limit` candidates, in their order, whose conversation searchSaid finds for
    // their list of words, each with the match it finds there. A list whose search fails finds
    // nothing, as searchSaid's failure would. Throws DatabaseError: SQLITE_INTERRUPT once `stop`
    // is requested, or any failure that is not one list's.
    std::vector<Found> firstFound(const std::vector<std::vector<std::string>>& wordLists,
                                  const std::vector<Candidate>& candidates, std::size_t limit,
                                  std::stop_token stop = {});

    // Reads the map of rows to conversations ahead of the first search that needs it (the most
    // of that search's time on a large store), `stretch` rows at a time, and gives way at each
    // stretch to a search that waits: the default costs little beside its statement and keeps a
    // search waiting a few milliseconds at most. Gives up once `stop` is requested, the database
    // changes between two stretches, or a read fails: a search goes on from wherever it stopped.
    void readAhead(std::stop_token stop = {}, std::int64_t stretch = 16384);

private:
    struct List;
    // A stretch of consecutive rows (in row-number order) that belong to one conversation.
    struct Span {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::uint32_t conversation = 0; // index into m_conversationTexts
    };

    // firstFound under the lock, with a stop's failures still as they came.
    std::vector<Found> read(const std::vector<std::vector<std::string>>& wordLists,
                            const std::vector<Candidate>& candidates, std::size_t limit,
                            const std::stop_token& stop);

    using Rows = std::vector<std::int64_t>;

    void forget();
    std::uint32_t intern(const std::optional<std::string>& text);
    const Rows* wordRows(Connection& db, const std::string& query, const std::stop_token& stop);
    void checkVersion(Connection& db);
    void extendMap(Connection& db, const std::stop_token& stop, std::int64_t most = -1);
    void indexTexts();
    std::uint32_t lookUp(Connection& db, std::int64_t row, const std::stop_token& stop);
    void prepare(Connection& db, const std::vector<std::string>& words, List& list,
                 const std::stop_token& stop);
    std::vector<Rows> rowsOf(const std::string& conversationID, const List& list);
    std::optional<SaidMatch> bestMatch(Connection& db, const std::string& conversationID,
                                       List& list, const Rows& rows, const std::stop_token& stop);

    std::filesystem::path m_url;
    std::mutex m_mutex;
    std::atomic<int> m_waiting = 0;         // searches waiting for the mutex
    std::condition_variable_any m_searched; // a search let go of it
    std::unique_ptr<Database> m_database;

    std::optional<std::int64_t> m_dataVersion;
    std::unordered_map<std::string, Rows> m_wordRows; // by the word's full-text query
    // The conversation of every row up to m_mappedThrough, and of rows looked up one by one.
    std::vector<Span> m_spans;
    std::vector<std::string> m_conversationTexts;
    std::unordered_map<std::string, std::uint32_t> m_conversationIndex;
    std::optional<std::int64_t> m_mappedThrough;
    bool m_mapComplete = false;
    std::unordered_map<std::int64_t, std::uint32_t> m_lookedUp;
    // Once the map is complete, where rowsOf first needs them: the spans of each text, and the
    // texts that read as each conversation id, in text order.
    std::vector<std::vector<std::size_t>> m_spansOfText;
    std::unordered_map<std::string, std::vector<std::uint32_t>> m_textsOfId;
};

} // namespace tollin
