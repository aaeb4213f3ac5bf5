/*
 * Checks how typed words become a full-text query, and which message a search of stored
 * transcripts returns for each conversation. The query cases call ftsQuery alone; the others store
 * transcripts through the fixture's store and compare what searchSaid finds in them, so they cover
 * saving and searching together.
 */
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "StoreFixture.h"

namespace tollin {

// GoogleTest finds this by argument-dependent lookup, so it stands in SaidMatch's own namespace.
// It must stay outside the unnamed one: SaidSearchTest.cpp declares it too and links to this
// definition.
void PrintTo(const SaidMatch& match, std::ostream* out)
{
    *out << "{" << match.conversationID << ", " << match.itemID << ", " << match.text << "}";
}

namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

class SearchSaid : public test::StoreFixture {
protected:
    // A conversation whose transcript holds the given messages, ids "<tag>-0", "<tag>-1", ...
    // Even positions are the person's, odd ones the agent's.
    std::string conversationSaying(const std::string& tag, const std::vector<std::string>& said)
    {
        Conversation conversation = store.createConversation(project.id, tag, "Codex");
        nlohmann::json items = nlohmann::json::array();
        for (size_t i = 0; i < said.size(); ++i) {
            const char* kind = i % 2 == 0 ? "user" : "agent";
            // For tag "t" and i = 1 this gives {"id": "t-1", "kind": {"agent": {"_0": text}}}; the
            // id comes back as a match's itemID.
            items.push_back({{"id", tag + "-" + std::to_string(i)},
                             {"kind", {{kind, {{"_0", said[i]}}}}}});
        }
        store.saveTranscript(conversation.id, items.dump());
        return conversation.id;
    }
};

// Each word with a letter or digit becomes a quoted phrase with a prefix star, joined by AND. A
// quote inside a word is doubled, and quoting keeps NEAR( and col: from being read as query
// syntax.
TEST(FtsQuery, BuildsQuotedPrefixPhrasesOfUsableWords)
{
    struct Case {
        std::vector<std::string> words;
        // With no usable word there is no query at all, which is not the same as an empty one.
        std::optional<std::string> query;
    } cases[] = {
        {{}, std::nullopt},
        {{"", "-", "??", "\U0001F600", " "}, std::nullopt},
        {{"a"}, R"("a" *)"},
        {{"7"}, R"("7" *)"},
        {{"learning", "-", "Rate"}, R"("learning" * AND "Rate" *)"},
        {{"say \"hi\""}, R"("say ""hi""" *)"},
        {{"don't", "x.y"}, R"("don't" * AND "x.y" *)"},
        {{"caf\u00e9"}, "\"caf\u00e9\" *"},
        {{"NEAR(a", "col:x"}, R"("NEAR(a" * AND "col:x" *)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ftsQuery(c.words), c.query) << ::testing::PrintToString(c.words);
}

TEST_F(SearchSaid, FindsBestMessagePerConversation)
{
    // The first two messages both hold "learning" and "rate", but only t-1 is expected: it has
    // each word twice in 8 words, t-0 once in 15.
    std::string tuning = conversationSaying(
        "t", {"could you tune the learning rate of the model before the long training run tonight",
              "learning rate lowered; the learning rate is stable",
              "the optimizer", "done"});
    std::string split = conversationSaying("s", {"learning is slow", "raise the rate"});
    std::string accents = conversationSaying("a", {"Le caf\u00e9 est pr\u00eat", "ok"});
    std::string quoted = conversationSaying("q", {"he said \"hi\" there", "Don't stop; x.y works"});
    Conversation archived = store.createConversation(project.id, "old", "Codex");
    store.saveTranscript(archived.id, R"([{"id":"z","kind":{"agent":{"_0":"learning rate sweep"}}}])");
    // Archiving must not hide a conversation from the search: the first case expects this one as
    // well.
    store.setConversationArchived(archived.id, true);

    struct Case {
        std::vector<std::string> words;
        std::vector<SaidMatch> expected;
    } cases[] = {
        // Both words within one message: the split conversation is not found.
        {{"learning", "rate"},
         {{tuning, "t-1", "learning rate lowered; the learning rate is stable"},
          {archived.id, "z", "learning rate sweep"}}},
        {{"OPTIM"}, {{tuning, "t-2", "the optimizer"}}},
        {{"cafe", "PRET"}, {{accents, "a-0", "Le caf\u00e9 est pr\u00eat"}}},
        {{"said \"hi"}, {{quoted, "q-0", "he said \"hi\" there"}}},
        {{"don't"}, {{quoted, "q-1", "Don't stop; x.y works"}}},
        {{"x.y"}, {{quoted, "q-1", "Don't stop; x.y works"}}},
        // A NUL byte in a word is a break between tokens like any other control character; it
        // must not cut the query text short.
        {{std::string("OPTIM\0", 6)}, {{tuning, "t-2", "the optimizer"}}},
        {{std::string("said\0\"hi", 8)}, {{quoted, "q-0", "he said \"hi\" there"}}},
        {{"nothing"}, {}},
        {{"?", "-"}, {}},
    };
    for (const Case& c : cases) {
        // The order of conversations is left open, but a second match for one conversation would
        // fail the comparison.
        EXPECT_THAT(store.searchSaid(c.words), UnorderedElementsAreArray(c.expected))
            << ::testing::PrintToString(c.words);
    }
}

// "z" is searched as a prefix, so it finds "zebra" and "zoo" but not "cat".
TEST_F(SearchSaid, SingleLetterMatchesWordsBeginningWithIt)
{
    std::string a = conversationSaying("a", {"zebra", "yak"});
    std::string b = conversationSaying("b", {"zoo"});
    conversationSaying("c", {"cat"});
    auto matches = store.searchSaid({"z"});
    std::vector<std::string> conversations;
    for (const SaidMatch& match : matches)
        conversations.push_back(match.conversationID);
    EXPECT_THAT(conversations, UnorderedElementsAreArray({a, b}));
}

} // namespace
} // namespace tollin
