#include "SaidSearch.h"

#include "StoreFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <random>
#include <thread>

namespace tollin {

void PrintTo(const SaidMatch& match, std::ostream* out);

namespace {

using ::testing::IsEmpty;

// A fixed store of conversations whose messages are drawn from a small vocabulary, so that words
// repeat within messages, messages of one conversation rank equal, and prefixes match several
// words: what decides which message is a conversation's best.
class SaidSearchTest : public test::StoreFixture {
protected:
    static constexpr int kConversations = 40;
    static constexpr int kMessagesEach = 60;

    void SetUp() override
    {
        std::mt19937 random(11);
        for (int c = 0; c < kConversations; ++c)
            conversations.push_back(
                saying("c" + std::to_string(c), messages(random, kMessagesEach)));
    }

    static std::vector<std::string> messages(std::mt19937& random, int count)
    {
        static const std::vector<std::string> vocabulary = {
            "drop", "dropout",  "dropped",    "cosine",    "warmup",
            "warm", "loss",     "rate",       "the",       "the",
            "the",  "learning", "run",        "caf\u00e9", "R\u00e9sum\u00e9",
            "it's", "x.y",      "say \"hi\"", "lofipox",   "a",
            "a"};
        std::vector<std::string> said;
        for (int i = 0; i < count; ++i) {
            std::string text;
            // Lengths repeat, so equal counts in equal lengths rank equal.
            for (int n = 3 + static_cast<int>(random() % 4) * 3; n > 0; --n) {
                // Rare words stay rare: the end of the list is drawn less often.
                const auto pick =
                    std::min(random() % vocabulary.size(), random() % vocabulary.size());
                text += (text.empty() ? "" : " ") + vocabulary[pick];
            }
            said.push_back(text);
        }
        return said;
    }

    std::string saying(const std::string& tag, const std::vector<std::string>& said)
    {
        Conversation conversation = store.createConversation(project.id, tag, "Codex");
        save(conversation.id, tag, said);
        return conversation.id;
    }

    void save(const std::string& conversationID, const std::string& tag,
              const std::vector<std::string>& said)
    {
        nlohmann::json items = nlohmann::json::array();
        for (std::size_t i = 0; i < said.size(); ++i) {
            const char* kind = i % 2 == 0 ? "user" : "agent";
            items.push_back(
                {{"id", tag + "-" + std::to_string(i)}, {"kind", {{kind, {{"_0", said[i]}}}}}});
        }
        store.saveTranscript(conversationID, items.dump());
    }

    // Every conversation, for every list, in store order.
    std::vector<SaidSearch::Candidate> everyone(std::size_t lists) const
    {
        std::vector<SaidSearch::Candidate> candidates;
        for (std::size_t list = 0; list < lists; ++list)
            for (const std::string& id : conversations)
                candidates.push_back({list, id});
        return candidates;
    }

    // What searchSaid finds for each list, and what the search finds for every conversation
    // asked under every list, both as list -> conversation -> match.
    using Found = std::vector<std::map<std::string, SaidMatch>>;
    Found expected(const std::vector<std::vector<std::string>>& lists)
    {
        Found found(lists.size());
        for (std::size_t list = 0; list < lists.size(); ++list)
            for (SaidMatch& match : store.searchSaid(lists[list]))
                found[list].emplace(match.conversationID, std::move(match));
        return found;
    }
    Found actual(SaidSearch& search, const std::vector<std::vector<std::string>>& lists)
    {
        Found found(lists.size());
        const auto candidates = everyone(lists.size());
        for (SaidSearch::Found& hit : search.firstFound(lists, candidates, candidates.size()))
            found[candidates[hit.candidate].words].emplace(hit.match.conversationID,
                                                           std::move(hit.match));
        return found;
    }

    std::vector<std::string> conversations;
};

const std::vector<std::vector<std::string>> kLists = {
    {"drop"},                        // a prefix of three words
    {"dropout"},                     //
    {"the"},                         // in most messages, several times in many
    {"a"},                           // a single letter: every word beginning with it
    {"cosine", "warmup"},            // both in one message
    {"warm", "cosine", "warm"},      // a word twice: two phrases
    {"LOSS", "Rate", "the"},         // case does not matter
    {"cafe"},                        // nor accents
    {"resume", "it's"},              // an apostrophe: a phrase of two tokens
    {"a-a"},                         // a phrase whose occurrences overlap
    {"the-dro", "warm"},             // a phrase of two tokens, the last a prefix
    {"x.y"},                         //
    {"say \"hi"},                    // a quote inside a word
    {std::string("say\0\"hi\"", 8)}, // and a NUL byte
    {"lofipox", "?"},                // a word that is not usable is left out
    {"nothing"},                     // no match
    {"-", "??"},                     // no usable word
};

TEST_F(SaidSearchTest, FindsWhatSearchSaidFindsMessageForMessage)
{
    SaidSearch search(store.url());
    const Found reference = expected(kLists);
    // Twice: the second time from what it keeps, each word's matches and the map of rows.
    for (const Found& found : {actual(search, kLists), actual(search, kLists)}) {
        for (std::size_t list = 0; list < kLists.size(); ++list)
            EXPECT_EQ(found[list], reference[list]) << ::testing::PrintToString(kLists[list]);
    }

    for (std::size_t list = 0; list < kLists.size(); ++list) {
        SCOPED_TRACE(::testing::PrintToString(kLists[list]));
        SaidSearch alone(store.url());
        EXPECT_EQ(actual(alone, {kLists[list]}), Found{reference[list]});
    }
}

// Each message's counts are worked out from its tokens, not by FTS5's query: conversations
// whose best message turns on how the occurrences of a phrase are counted, stored with the
// message that the wrong count would pick first.
TEST_F(SaidSearchTest, CountsPhrasesAsTheFullTextQueryDoes)
{
    const std::string longToken(40000, 'k');
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        // occurrences that overlap each count
        {{"a a b", "a a a"}, {"a-a"}},
        // the last token of a phrase is a prefix, the others are whole tokens
        {{"the drop zz the", "the dropout the drop"}, {"the-dro"}},
        {{"the drop x y", "the drop thee drop"}, {"the-drop"}},
        // several phrases, each counted for itself
        {{"cosine warmup cosine x", "cosine warmup warmup warmup"}, {"cosine", "warm"}},
        // a token longer than FTS5 keeps whole: the row is left to FTS5's own query
        {{"drop " + longToken, "drop drop " + longToken}, {"drop", "kk"}},
    };
    std::vector<std::vector<std::string>> lists;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        conversations.push_back(saying("case" + std::to_string(i), cases[i].first));
        lists.push_back(cases[i].second);
    }
    SaidSearch search(store.url());
    const Found reference = expected(lists);
    const Found found = actual(search, lists);
    for (std::size_t list = 0; list < lists.size(); ++list) {
        SCOPED_TRACE(::testing::PrintToString(lists[list]));
        const std::string& id = conversations[kConversations + list];
        ASSERT_TRUE(reference[list].contains(id));
        EXPECT_EQ(found[list], reference[list]);
    }
}

// Rows that no transcript writes this way, as another program may have: a conversation whose
// rows lie in several stretches between other conversations' rows, and one whose id is also
// written in lower case. Once the whole map of rows is read, each conversation's rows are picked
// from it when the conversation is asked for: in the same order and groups as searchSaid's, for
// these and for every list of the table.
TEST_F(SaidSearchTest, PicksAConversationsRowsWhereverTheyLie)
{
    std::string lower = conversations[0];
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::vector<std::array<std::string, 3>> rows = {
        {"zebrafish one", lower, "z-1"},
        {"quagga one", conversations[1], "q-1"},
        {"zebrafish two zebrafish", conversations[0], "z-2"},
        {"quagga quagga quagga", conversations[1], "q-2"},
    };
    // Rows enough that a word matching them all has the whole map read.
    constexpr int kPadding = 2100;
    raw().write([&](Connection& db) {
        for (int i = 0; i < kPadding; ++i)
            db.execute("INSERT INTO conversation_text (text, conversation_id, item_id) "
                       "VALUES ('padding', ?, ?)",
                       {conversations[2], "p-" + std::to_string(i)});
        for (const auto& [text, conversation, item] : rows)
            db.execute("INSERT INTO conversation_text (text, conversation_id, item_id) "
                       "VALUES (?, ?, ?)",
                       {text, conversation, item});
    });
    const std::vector<std::vector<std::string>> lists = {{"zebrafish"}, {"quagga"}, {"the"}};
    SaidSearch search(store.url());
    const Found reference = expected(lists);
    ASSERT_EQ(reference[0].at(conversations[0]).itemID, "z-2");
    ASSERT_EQ(reference[1].at(conversations[1]).itemID, "q-2");
    EXPECT_EQ(actual(search, {{"padding"}}), expected({{"padding"}}));
    EXPECT_EQ(actual(search, lists), reference);
    EXPECT_EQ(actual(search, kLists), expected(kLists));
}

TEST_F(SaidSearchTest, StopsAtTheLimitInTheCandidatesOrder)
{
    SaidSearch search(store.url());
    const std::vector<std::vector<std::string>> lists = {{"lofipox"}, {"nothing"}, {"x.y"}};
    const Found reference = expected(lists);
    std::vector<SaidSearch::Candidate> candidates;
    for (auto id = conversations.rbegin(); id != conversations.rend(); ++id) {
        candidates.push_back({1, *id});
        candidates.push_back({0, *id});
        candidates.push_back({2, *id});
    }
    std::vector<std::pair<std::size_t, SaidMatch>> wanted;
    for (std::size_t c = 0; c < candidates.size() && wanted.size() < 5; ++c) {
        const auto& byConversation = reference[candidates[c].words];
        if (auto hit = byConversation.find(candidates[c].conversationID);
            hit != byConversation.end())
            wanted.emplace_back(c, hit->second);
    }
    ASSERT_EQ(wanted.size(), 5u);
    std::vector<std::pair<std::size_t, SaidMatch>> found;
    for (SaidSearch::Found& hit : search.firstFound(lists, candidates, 5))
        found.emplace_back(hit.candidate, hit.match);
    EXPECT_EQ(found, wanted);
    EXPECT_THAT(search.firstFound(lists, candidates, 0), IsEmpty());
    EXPECT_THAT(search.firstFound(lists, {}, 5), IsEmpty());
}

// What it keeps is dropped when the database changes: rows added, rows gone, and rows whose
// numbers a later transcript takes over once the last conversation's rows were deleted.
TEST_F(SaidSearchTest, FollowsChangesToTheStore)
{
    SaidSearch search(store.url());
    ASSERT_EQ(actual(search, kLists), expected(kLists));

    // The last conversation's rows hold the highest numbers; the next rows written reuse them.
    raw().write([&](Connection& db) {
        db.execute("DELETE FROM conversation WHERE id = ?", {conversations.back()});
    });
    conversations.pop_back();
    std::mt19937 random(5);
    conversations.push_back(saying("late", messages(random, kMessagesEach)));
    save(conversations.front(), "front", {"only dropout here", "and lofipox"});
    EXPECT_EQ(actual(search, kLists), expected(kLists));
}

// What is read ahead serves the searches that follow as what they read themselves would: read
// whole, a few rows at a time, not at all (stopped before it began), and read again after the
// store changed (rows whose numbers a later transcript took over, as above).
TEST_F(SaidSearchTest, ReadingAheadFindsWhatSearchSaidFinds)
{
    const Found reference = expected(kLists);
    std::stop_source stopped;
    stopped.request_stop();
    const std::vector<std::pair<std::stop_token, std::int64_t>> readings = {
        {{}, 16384}, {{}, 7}, {{}, 1}, {stopped.get_token(), 16384}};
    for (const auto& [stop, stretch] : readings) {
        SCOPED_TRACE(stretch);
        SaidSearch search(store.url());
        search.readAhead(stop, stretch);
        EXPECT_EQ(actual(search, kLists), reference);
    }

    SaidSearch search(store.url());
    search.readAhead();
    raw().write([&](Connection& db) {
        db.execute("DELETE FROM conversation WHERE id = ?", {conversations.back()});
    });
    conversations.pop_back();
    std::mt19937 random(5);
    conversations.push_back(saying("late", messages(random, kMessagesEach)));
    search.readAhead();
    EXPECT_EQ(actual(search, kLists), expected(kLists));
}

// A read ahead that meets, on other threads, transcripts being stored (rows deleted and their
// numbers taken over) and searches: whichever comes first, each search finds what searchSaid
// finds in the store as it then is, and once all is written so does the next.
TEST_F(SaidSearchTest, ReadingAheadMeetsWritesAndSearches)
{
    for (int attempt = 0; attempt < 6; ++attempt) {
        SaidSearch search(store.url());
        const auto candidates = everyone(kLists.size());
        std::thread reader([&] { search.readAhead({}, 1 + attempt * 5); });
        std::thread writer([&] {
            std::mt19937 random(static_cast<unsigned>(attempt));
            for (int i = 0; i < 3; ++i) {
                raw().write([&](Connection& db) {
                    db.execute("DELETE FROM conversation WHERE id = ?", {conversations.back()});
                });
                conversations.back() = saying("late", messages(random, kMessagesEach));
            }
        });
        if (attempt % 2 == 1) {
            // Searches against a store that does not change meanwhile: the writer waits.
            writer.join();
            EXPECT_EQ(actual(search, kLists), expected(kLists));
        } else {
            search.firstFound(kLists, candidates, candidates.size());
            writer.join();
        }
        reader.join();
        EXPECT_EQ(actual(search, kLists), expected(kLists)) << attempt;
    }
}

// The palette taken off the screen while its index reads ahead: the read ahead stops where it
// stands, and the searches after it find what they would have without it, before and after a
// second read ahead that takes up where the first stopped.
TEST_F(SaidSearchTest, AStoppedReadAheadLeavesAMapTheSearchCanFinish)
{
    const Found reference = expected(kLists);
    for (int attempt = 0; attempt < 10; ++attempt) {
        SaidSearch search(store.url());
        std::stop_source stop;
        std::thread reader([&] { search.readAhead(stop.get_token(), 3); });
        std::this_thread::sleep_for(std::chrono::microseconds(attempt * 300));
        stop.request_stop();
        reader.join();
        EXPECT_EQ(actual(search, {kLists[2]}), Found{reference[2]}) << attempt;
        search.readAhead({}, 11);
        EXPECT_EQ(actual(search, kLists), reference) << attempt;
    }
}

TEST_F(SaidSearchTest, ARequestedStopFailsWithInterrupt)
{
    SaidSearch search(store.url());
    std::stop_source stop;
    stop.request_stop();
    try {
        search.firstFound(kLists, everyone(kLists.size()), 10, stop.get_token());
        ADD_FAILURE() << "no stop";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_INTERRUPT);
    }
    // The next search is not touched by the stop of the last.
    EXPECT_EQ(actual(search, kLists), expected(kLists));
}

// A stop from another thread while the search reads: it ends with the interrupt, or with its
// answer if it was quicker, and the connection serves the next search either way.
TEST_F(SaidSearchTest, AStopFromAnotherThreadLeavesTheConnectionUsable)
{
    SaidSearch search(store.url());
    const Found reference = expected(kLists);
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(attempt * 200));
            stop.request_stop();
        });
        try {
            SaidSearch fresh(store.url());
            fresh.firstFound(kLists, everyone(kLists.size()), 1000, stop.get_token());
            search.firstFound(kLists, everyone(kLists.size()), 1000, stop.get_token());
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.primaryCode(), SQLITE_INTERRUPT) << error.what();
        }
        stopper.join();
        EXPECT_EQ(actual(search, kLists), reference);
    }
}

} // namespace
} // namespace tollin
