#include "SaidSearch.h"

#include "Database.h"
#include "Ids.h"
#include "Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

namespace tollin {

namespace {

// Below this many rows of unknown conversation they are looked up one by one; above it the
// whole map of rows to conversations is read once (a few hundred milliseconds on a store of
// 400,000 messages) and kept.
constexpr std::size_t kLookups = 2048;
// Words whose matches are kept between searches: the words of the last few queries.
constexpr std::size_t kKeptWords = 32;
constexpr std::uint32_t kNoConversation = std::numeric_limits<std::uint32_t>::max();

constexpr const char* kPhraseCounts = "tollin_phrase_counts";
constexpr const char* kRowCounts = "tollin_row_counts";
constexpr const char* kCountsOfRows =
    "SELECT rowid, tollin_phrase_counts(conversation_text) FROM conversation_text\n"
    "WHERE conversation_text MATCH ? AND rowid BETWEEN ? AND ?";

void stopIfAsked(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw DatabaseError(SQLITE_INTERRUPT, "SQLite error 9: interrupted");
}

// A text or blob column's bytes, as the store's rows read them; none for anything else.
std::optional<std::string> textColumn(sqlite3_stmt* statement, int column)
{
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    return bytes ? std::string(bytes, size) : std::string();
}

// For each matched row: the table's row count and token count, the row's token count, then how
// many times each phrase of the query occurs in the row. What FTS5's own ranking reads.
void phraseCounts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int,
                  sqlite3_value**)
{
    const int phrases = api->xPhraseCount(fts);
    std::vector<sqlite3_int64> counts(3 + static_cast<std::size_t>(std::max(phrases, 0)), 0);
    int size = 0;
    int instances = 0;
    int code = api->xRowCount(fts, &counts[0]);
    if (code == SQLITE_OK)
        code = api->xColumnTotalSize(fts, -1, &counts[1]);
    if (code == SQLITE_OK)
        code = api->xColumnSize(fts, -1, &size);
    counts[2] = size;
    if (code == SQLITE_OK)
        code = api->xInstCount(fts, &instances);
    for (int i = 0; code == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        code = api->xInst(fts, i, &phrase, &column, &offset);
        if (code == SQLITE_OK && phrase >= 0 && phrase < phrases)
            ++counts[3 + static_cast<std::size_t>(phrase)];
    }
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(context, code);
        return;
    }
    sqlite3_result_blob64(context, counts.data(), counts.size() * sizeof(sqlite3_int64),
                          SQLITE_TRANSIENT);
}

// The longest token FTS5 keeps whole; a longer one is cut to this length, by the index and by a
// query alike.
constexpr int kLongestToken = 32768;

// A text as the table's tokenizer splits it; not plain when a token is one FTS5 treats apart
// (one sharing another's position, or one it cuts short).
struct Tokens {
    std::vector<std::string> tokens; // the tokenizer reuses its buffer: each is a copy
    bool plain = true;
};

int tokenize(const Fts5ExtensionApi* api, Fts5Context* fts, const char* text, int size, Tokens& out)
{
    out.tokens.clear();
    if (!text || size <= 0)
        return SQLITE_OK;
    return api->xTokenize(fts, text, size, &out,
                          [](void* context, int flags, const char* token, int length, int, int) {
                              auto& tokens = *static_cast<Tokens*>(context);
                              if ((flags & FTS5_TOKEN_COLOCATED) || length >= kLongestToken)
                                  tokens.plain = false;
                              else
                                  tokens.tokens.emplace_back(token, length);
                              return SQLITE_OK;
                          });
}

// How many times the phrase occurs in the tokens: its tokens in a row, the last one as a prefix,
// as a quoted phrase followed by an asterisk matches.
sqlite3_int64 occurrences(const std::vector<std::string>& phrase,
                          const std::vector<std::string>& tokens)
{
    if (phrase.empty() || tokens.size() < phrase.size())
        return 0;
    sqlite3_int64 count = 0;
    for (std::size_t at = 0; at + phrase.size() <= tokens.size(); ++at) {
        bool matches = true;
        for (std::size_t i = 0; matches && i + 1 < phrase.size(); ++i)
            matches = tokens[at + i] == phrase[i];
        count += matches && tokens[at + phrase.size() - 1].starts_with(phrase.back());
    }
    return count;
}

// The counts of phraseCounts for the current row, whatever the statement matched, with the
// phrases given as arguments (the text of each, without quotes or asterisk): the row's text is
// split by the table's own tokenizer and each phrase's occurrences counted, as FTS5 counts the
// instances of a query's phrases. NULL where a phrase or the text holds a token that FTS5
// treats apart, or a phrase has no token: those rows are left to FTS5's own query.
void rowCounts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int phrases,
               sqlite3_value** values)
{
    std::vector<sqlite3_int64> counts(3 + static_cast<std::size_t>(std::max(phrases, 0)), 0);
    const char* text = nullptr;
    int length = 0;
    Tokens row;
    std::vector<Tokens> phraseTokens(counts.size() - 3);
    int code = api->xRowCount(fts, &counts[0]);
    if (code == SQLITE_OK)
        code = api->xColumnTotalSize(fts, -1, &counts[1]);
    if (code == SQLITE_OK)
        code = api->xColumnText(fts, 0, &text, &length);
    if (code == SQLITE_OK)
        code = tokenize(api, fts, text, length, row);
    for (std::size_t i = 0; code == SQLITE_OK && i < phraseTokens.size(); ++i) {
        const auto* phrase = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        code = tokenize(api, fts, phrase, sqlite3_value_bytes(values[i]), phraseTokens[i]);
    }
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(context, code);
        return;
    }
    if (!row.plain || std::any_of(phraseTokens.begin(), phraseTokens.end(),
                                  [](const Tokens& t) { return !t.plain || t.tokens.empty(); })) {
        sqlite3_result_null(context);
        return;
    }
    // The row's size as the index stored it: its tokens, the text being its only indexed column.
    // (xColumnSize reads it only for a statement that matches a query.)
    counts[2] = static_cast<sqlite3_int64>(row.tokens.size());
    for (std::size_t i = 0; i < phraseTokens.size(); ++i)
        counts[3 + i] = occurrences(phraseTokens[i].tokens, row.tokens);
    sqlite3_result_blob64(context, counts.data(), counts.size() * sizeof(sqlite3_int64),
                          SQLITE_TRANSIENT);
}

void registerPhraseCounts(Connection& db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        code = sqlite3_step(statement);
        code = code == SQLITE_ROW ? SQLITE_OK : code;
    }
    sqlite3_finalize(statement);
    if (code == SQLITE_OK && api && api->iVersion >= 2) {
        code = api->xCreateFunction(api, kPhraseCounts, nullptr, &phraseCounts, nullptr);
        if (code == SQLITE_OK)
            code = api->xCreateFunction(api, kRowCounts, nullptr, &rowCounts, nullptr);
    } else if (code == SQLITE_OK)
        code = SQLITE_ERROR;
    if (code != SQLITE_OK)
        throw DatabaseError(code, "SQLite error " + std::to_string(code & 0xff) +
                                      ": could not add the full-text counts function");
}

// FTS5's rank of a row (its BM25 with every column weighing 1), worked out from the same counts
// with the same arithmetic in the same order, so that it is equal to the bit: the best message
// and the ties between messages are those of the statement that ranks with FTS5 itself.
double bm25(const sqlite3_int64* counts, const std::vector<std::int64_t>& phraseRows)
{
    const double k1 = 1.2;
    const double b = 0.75;
    const sqlite3_int64 rows = counts[0];
    const double averageSize = static_cast<double>(counts[1]) / static_cast<double>(rows);
    const double size = static_cast<double>(counts[2]);
    double score = 0.0;
    for (std::size_t i = 0; i < phraseRows.size(); ++i) {
        const sqlite3_int64 hits = phraseRows[i];
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0)
            idf = 1e-6;
        const double frequency = static_cast<double>(counts[3 + i]);
        score +=
            idf * ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * size / averageSize)));
    }
    return -1.0 * score;
}

std::unique_ptr<Database> openConnection(const std::filesystem::path& url)
{
    DatabaseConfiguration configuration;
    configuration.prepareConnection = [](Connection& db) {
        db.executeScript("PRAGMA query_only = ON");
        registerPhraseCounts(db);
    };
    return std::make_unique<Database>(url, std::move(configuration));
}

} // namespace

// What one search works out for a list of words, once it comes to need it.
struct SaidSearch::List {
    bool done = false;
    bool failed = false; // finds nothing, as a failed statement of searchSaid
    std::string query;
    std::vector<std::int64_t> phraseRows; // how many rows match each phrase alone
    std::vector<std::string> phrases;     // the text of each phrase, as FTS5 reads it
    std::string rowCountsQuery;           // one row's counts for these phrases
    // Each word's rows, fewest first, where the map of rows is complete: the rows of a
    // conversation are then picked when it is asked for, and byConversation stays empty.
    std::vector<const Rows*> fewestFirst;
    // The matching rows of each conversation, under its canonical id; where several texts of
    // the column read as one id, in the order of those texts, as GROUP BY gives them.
    std::unordered_map<std::string, std::vector<Rows>> byConversation;
};

SaidSearch::SaidSearch(std::filesystem::path url) : m_url(std::move(url)) {}

SaidSearch::~SaidSearch() = default;

void SaidSearch::forget()
{
    m_wordRows.clear();
    m_spans.clear();
    m_conversationTexts.clear();
    m_spansOfText.clear();
    m_textsOfId.clear();
    m_conversationIndex.clear();
    m_mappedThrough.reset();
    m_mapComplete = false;
    m_lookedUp.clear();
}

std::uint32_t SaidSearch::intern(const std::optional<std::string>& text)
{
    if (!text)
        return kNoConversation;
    auto [at, added] =
        m_conversationIndex.emplace(*text, static_cast<std::uint32_t>(m_conversationTexts.size()));
    if (added)
        m_conversationTexts.push_back(*text);
    return at->second;
}

const SaidSearch::Rows* SaidSearch::wordRows(Connection& db, const std::string& query,
                                             const std::stop_token& stop)
{
    if (auto kept = m_wordRows.find(query); kept != m_wordRows.end())
        return &kept->second;
    stopIfAsked(stop);
    Rows rows;
    try {
        db.run("SELECT rowid FROM conversation_text WHERE conversation_text MATCH ?", {query},
               [&](sqlite3_stmt* statement) {
                   rows.push_back(sqlite3_column_int64(statement, 0));
                   return true;
               });
    } catch (const DatabaseError& error) {
        if (error.primaryCode() == SQLITE_INTERRUPT || stop.stop_requested())
            throw;
        return nullptr;
    }
    if (!std::is_sorted(rows.begin(), rows.end()))
        std::sort(rows.begin(), rows.end());
    return &m_wordRows.emplace(query, std::move(rows)).first->second;
}

void SaidSearch::checkVersion(Connection& db)
{
    const auto version = db.fetchInteger("PRAGMA data_version");
    if (version != m_dataVersion) {
        forget();
        m_dataVersion = version;
    }
}

void SaidSearch::extendMap(Connection& db, const std::stop_token& stop, std::int64_t most)
{
    stopIfAsked(stop);
    // Rows come in row-number order, so what an interrupted read got stays good and the next
    // search goes on from there. Read from the table where FTS5 keeps the columns (its row id,
    // then the columns in order as c0, c1, ...): the same rows and values as through the
    // full-text table, at less than half the cost, which is most of a first search's.
    std::int64_t read = 0;
    db.run("SELECT id, c1 FROM conversation_text_content WHERE id > ? ORDER BY id LIMIT ?",
           {m_mappedThrough.value_or(std::numeric_limits<std::int64_t>::min()), most},
           [&](sqlite3_stmt* statement) {
               const std::int64_t row = sqlite3_column_int64(statement, 0);
               const std::optional<std::string> text = textColumn(statement, 1);
               const bool sameAsLast =
                   !m_spans.empty() &&
                   (m_spans.back().conversation == kNoConversation
                        ? !text
                        : text && *text == m_conversationTexts[m_spans.back().conversation]);
               if (sameAsLast)
                   m_spans.back().last = row;
               else
                   m_spans.push_back({row, row, intern(text)});
               m_mappedThrough = row;
               ++read;
               return true;
           });
    m_mapComplete = most < 0 || read < most;
}

void SaidSearch::indexTexts()
{
    if (!m_textsOfId.empty())
        return;
    m_spansOfText.assign(m_conversationTexts.size(), {});
    for (std::size_t span = 0; span < m_spans.size(); ++span)
        if (m_spans[span].conversation != kNoConversation)
            m_spansOfText[m_spans[span].conversation].push_back(span);
    for (std::uint32_t text = 0; text < m_conversationTexts.size(); ++text)
        if (auto id = parseId(m_conversationTexts[text]))
            m_textsOfId[*id].push_back(text);
    for (auto& [id, texts] : m_textsOfId)
        std::sort(texts.begin(), texts.end(), [&](std::uint32_t a, std::uint32_t b) {
            return m_conversationTexts[a] < m_conversationTexts[b];
        });
}

void SaidSearch::readAhead(std::stop_token stop, std::int64_t stretch)
{
    std::optional<std::int64_t> version;
    try {
        for (bool more = true; more;) {
            std::unique_lock lock(m_mutex);
            if (!m_searched.wait(lock, stop, [this] { return m_waiting == 0; }))
                return;
            if (!m_database)
                m_database = openConnection(m_url);
            more = m_database->read([&](Connection& db) {
                checkVersion(db);
                // A map begun before a change is dropped; one that changes on every stretch is
                // left to the search.
                if (version && m_dataVersion != version)
                    return false;
                version = m_dataVersion;
                if (!m_mapComplete)
                    extendMap(db, stop, std::max<std::int64_t>(stretch, 1));
                if (m_mapComplete)
                    indexTexts();
                return !m_mapComplete;
            });
        }
    } catch (const DatabaseError&) {
        // Left to the search, which reports what fails.
    }
}

std::uint32_t SaidSearch::lookUp(Connection& db, std::int64_t row, const std::stop_token& stop)
{
    if (auto known = m_lookedUp.find(row); known != m_lookedUp.end())
        return known->second;
    stopIfAsked(stop);
    std::optional<std::string> text;
    db.run("SELECT conversation_id FROM conversation_text WHERE rowid = ?", {row},
           [&](sqlite3_stmt* statement) {
               text = textColumn(statement, 0);
               return false;
           });
    const std::uint32_t conversation = intern(text);
    m_lookedUp.emplace(row, conversation);
    return conversation;
}

void SaidSearch::prepare(Connection& db, const std::vector<std::string>& words, List& list,
                         const std::stop_token& stop)
{
    list.done = true;
    const std::optional<std::string> query = ftsQuery(words);
    if (!query) {
        list.failed = true;
        return;
    }
    list.query = *query;

    // One read of the index per word; the rows holding every word are the rows that match the
    // list's query, whose phrases are these words' phrases joined by AND.
    std::vector<const Rows*> sets;
    for (const std::string& word : words) {
        if (!containsLetterOrNumber(word))
            continue;
        const Rows* rows = wordRows(db, *ftsQuery({word}), stop);
        if (!rows) {
            list.failed = true;
            return;
        }
        sets.push_back(rows);
        list.phraseRows.push_back(static_cast<std::int64_t>(rows->size()));
        std::string phrase = word;
        std::replace(phrase.begin(), phrase.end(), '\0', ' ');
        list.phrases.push_back(std::move(phrase));
    }
    std::vector<const Rows*> bySize = sets;
    std::sort(bySize.begin(), bySize.end(),
              [](const Rows* a, const Rows* b) { return a->size() < b->size(); });
    // With every row's conversation known, each conversation asked for picks its own rows
    // from the words' rows: no need to sort the whole table's matches into conversations.
    if (m_mapComplete) {
        list.fewestFirst = std::move(bySize);
        return;
    }
    Rows matching = *bySize.front();
    Rows narrower;
    for (std::size_t i = 1; i < bySize.size() && !matching.empty(); ++i) {
        if (bySize[i] == bySize[i - 1])
            continue;
        narrower.clear();
        std::set_intersection(matching.begin(), matching.end(), bySize[i]->begin(),
                              bySize[i]->end(), std::back_inserter(narrower));
        matching.swap(narrower);
    }

    // Each row's conversation: through the map of rows where it has been read, else one by one
    // while they are few, else the whole map is read first.
    auto mapped = [&](std::int64_t row) { return m_mappedThrough && row <= *m_mappedThrough; };
    if (!m_mapComplete) {
        std::size_t unknown = 0;
        for (std::int64_t row : matching)
            unknown += !mapped(row) && !m_lookedUp.contains(row);
        if (unknown > kLookups)
            extendMap(db, stop);
    }
    std::unordered_map<std::uint32_t, Rows> byText;
    std::size_t span = 0;
    Rows* current = nullptr;
    std::uint32_t currentText = kNoConversation;
    for (std::int64_t row : matching) {
        std::uint32_t text = kNoConversation;
        while (span < m_spans.size() && m_spans[span].last < row)
            ++span;
        if (mapped(row) && span < m_spans.size() && m_spans[span].first <= row)
            text = m_spans[span].conversation;
        else
            text = lookUp(db, row, stop);
        if (text == kNoConversation)
            continue;
        if (!current || text != currentText) {
            current = &byText[text];
            currentText = text;
        }
        current->push_back(row);
    }

    // As searchSaid reads its rows: only a conversation id that reads as one counts.
    std::vector<std::pair<std::uint32_t, Rows*>> texts;
    for (auto& [text, rows] : byText)
        texts.emplace_back(text, &rows);
    std::sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
        return m_conversationTexts[a.first] < m_conversationTexts[b.first];
    });
    for (auto& [text, rows] : texts) {
        if (auto id = parseId(m_conversationTexts[text]))
            list.byConversation[*id].push_back(std::move(*rows));
    }
}

std::vector<SaidSearch::Rows> SaidSearch::rowsOf(const std::string& conversationID,
                                                 const List& list)
{
    indexTexts();
    // As prepare groups them: each text that reads as the id, in text order, with its rows that
    // every word's rows hold.
    std::vector<Rows> groups;
    const auto texts = m_textsOfId.find(conversationID);
    if (texts == m_textsOfId.end())
        return groups;
    const Rows& fewest = *list.fewestFirst.front();
    for (std::uint32_t text : texts->second) {
        Rows rows;
        for (std::size_t span : m_spansOfText[text]) {
            for (auto row = std::lower_bound(fewest.begin(), fewest.end(), m_spans[span].first);
                 row != fewest.end() && *row <= m_spans[span].last; ++row) {
                if (std::all_of(list.fewestFirst.begin() + 1, list.fewestFirst.end(),
                                [&](const Rows* other) {
                                    return std::binary_search(other->begin(), other->end(), *row);
                                }))
                    rows.push_back(*row);
            }
        }
        if (!rows.empty())
            groups.push_back(std::move(rows));
    }
    return groups;
}

std::optional<SaidMatch> SaidSearch::bestMatch(Connection& db, const std::string& conversationID,
                                               List& list, const Rows& rows,
                                               const std::stop_token& stop)
{
    stopIfAsked(stop);
    std::optional<std::int64_t> best;
    double bestRank = 0;
    // Rows come in row order and a tie keeps the first: the row GROUP BY keeps.
    auto rank = [&](std::int64_t row, sqlite3_stmt* statement, int column) {
        const auto* counts =
            static_cast<const sqlite3_int64*>(sqlite3_column_blob(statement, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        if (!counts || size != (3 + list.phraseRows.size()) * sizeof(sqlite3_int64))
            throw DatabaseError(SQLITE_ERROR, "SQLite error 1: unexpected counts");
        const double rank = bm25(counts, list.phraseRows);
        if (!best || rank < bestRank) {
            best = row;
            bestRank = rank;
        }
    };
    try {
        // Row by row, without matching the query: a statement that matches it has FTS5 gather
        // every row of the table that each prefix phrase matches, tens of milliseconds on a
        // large store, where a conversation has a handful of rows.
        if (list.rowCountsQuery.empty()) {
            list.rowCountsQuery = std::string("SELECT ") + kRowCounts + "(conversation_text";
            for (std::size_t i = 0; i < list.phrases.size(); ++i)
                list.rowCountsQuery += ", ?" + std::to_string(i + 2);
            list.rowCountsQuery += ") FROM conversation_text WHERE rowid = ?1";
        }
        SqlArguments arguments(1 + list.phrases.size());
        std::copy(list.phrases.begin(), list.phrases.end(), arguments.begin() + 1);
        bool counted = true;
        for (std::size_t i = 0; counted && i < rows.size(); ++i) {
            arguments[0] = rows[i];
            db.run(list.rowCountsQuery, arguments, [&](sqlite3_stmt* statement) {
                counted = sqlite3_column_type(statement, 0) != SQLITE_NULL;
                if (counted)
                    rank(rows[i], statement, 0);
                return false;
            });
        }
        // A token that FTS5 treats apart: its own statement counts.
        if (!counted) {
            best.reset();
            db.run(kCountsOfRows, {list.query, rows.front(), rows.back()},
                   [&](sqlite3_stmt* statement) {
                       const std::int64_t row = sqlite3_column_int64(statement, 0);
                       if (std::binary_search(rows.begin(), rows.end(), row))
                           rank(row, statement, 1);
                       return true;
                   });
        }
        if (!best)
            return std::nullopt;
        std::optional<SaidMatch> match;
        db.run("SELECT item_id, text FROM conversation_text WHERE rowid = ?", {*best},
               [&](sqlite3_stmt* statement) {
                   auto item = textColumn(statement, 0);
                   auto text = textColumn(statement, 1);
                   if (item && text)
                       match = SaidMatch{conversationID, std::move(*item), std::move(*text)};
                   return false;
               });
        return match;
    } catch (const DatabaseError& error) {
        if (error.primaryCode() == SQLITE_INTERRUPT || stop.stop_requested())
            throw;
        list.failed = true;
        return std::nullopt;
    }
}

std::vector<SaidSearch::Found>
SaidSearch::firstFound(const std::vector<std::vector<std::string>>& wordLists,
                       const std::vector<Candidate>& candidates, std::size_t limit,
                       std::stop_token stop)
{
    if (limit == 0 || candidates.empty())
        return {};
    // A read ahead gives way to the search at its next stretch, and goes on once it is done.
    ++m_waiting;
    std::unique_lock lock(m_mutex);
    --m_waiting;
    struct Done {
        std::unique_lock<std::mutex>& lock;
        std::condition_variable_any& searched;
        ~Done()
        {
            lock.unlock();
            searched.notify_all();
        }
    } done{lock, m_searched};
    if (!m_database)
        m_database = openConnection(m_url);
    if (m_wordRows.size() > kKeptWords)
        m_wordRows.clear();
    // An interrupt that lands while SQLite builds the index's virtual table surfaces as that
    // constructor's failure, not as an interrupt: once a stop was asked, every failure is one.
    try {
        return read(wordLists, candidates, limit, stop);
    } catch (const DatabaseError&) {
        stopIfAsked(stop);
        throw;
    }
}

std::vector<SaidSearch::Found>
SaidSearch::read(const std::vector<std::vector<std::string>>& wordLists,
                 const std::vector<Candidate>& candidates, std::size_t limit,
                 const std::stop_token& stop)
{
    return m_database->read([&](Connection& db) {
        // Only while this search runs: a stop never reaches the statements of a later one.
        std::stop_callback interrupt(stop, [this] { m_database->interrupt(); });
        stopIfAsked(stop);
        checkVersion(db);

        std::vector<List> lists(wordLists.size());
        std::vector<Found> found;
        for (std::size_t c = 0; c < candidates.size() && found.size() < limit; ++c) {
            const Candidate& candidate = candidates[c];
            List& list = lists.at(candidate.words);
            if (!list.done)
                prepare(db, wordLists[candidate.words], list, stop);
            if (list.failed)
                continue;
            std::vector<Rows> picked;
            const std::vector<Rows>* groups = nullptr;
            if (!list.fewestFirst.empty()) {
                picked = rowsOf(candidate.conversationID, list);
                groups = &picked;
            } else if (auto at = list.byConversation.find(candidate.conversationID);
                       at != list.byConversation.end()) {
                groups = &at->second;
            }
            if (!groups)
                continue;
            // searchSaid keeps the first of its conversation's rows that reads.
            for (const Rows& rows : *groups) {
                if (auto match = bestMatch(db, candidate.conversationID, list, rows, stop)) {
                    found.push_back({c, std::move(*match)});
                    break;
                }
                if (list.failed)
                    break;
            }
        }
        return found;
    });
}

} // namespace tollin
