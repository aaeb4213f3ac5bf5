/*
 * Tests SearchIndex from its static pieces (splitting, matching, ranking, snippets) up to whole
 * searches over a ProjectStore in a temporary folder. Tests with a store fill it first and build
 * the index afterwards, because the index takes its entries from the store when it is constructed.
 * Some then drop a table behind the store's back to see how a failure shows. The widest check runs
 * a list of queries over a generated store and compares each answer with that of referenceSearch.
 */
#include "SearchIndex.h"

#include "Ids.h"
#include "ProjectStore.h"
#include "ReferenceSearch.h"
#include "StoreSQL.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <random>
namespace tollin {
namespace {

using test::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = SearchResult::Kind;

// A store in a temporary folder, with writers for what the tests need in it.
struct StoreFixture {
    // Declared before the store, which needs its path to open the database. Members are destroyed
    // in reverse order, so the fixture lets go of the store before the folder.
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");

    Project project(const std::string& name)
    {
        return store->createProject(name, {(folder / "p").string()});
    }

    // The tests search for values fixed here: "tollin/" plus the slug appears in an experiment's
    // subtitle, and "python train.py" is the text that a search for the command finds.
    Experiment experiment(const Project& project, const std::string& title,
                          const std::string& notes, const std::string& slug,
                          std::optional<std::string> conversation = std::nullopt,
                          double createdAt = 10)
    {
        Experiment experiment{newId(),  project.id, std::nullopt,      slug,  "tollin/" + slug,
                              title,    notes,      "python train.py", false, conversation,
                              createdAt};
        store->insertExperiment(experiment);
        return experiment;
    }

    // Each pair is a kind and a text, and ids count up from I0: {{"user", "dropout"}} becomes
    // [{"id":"I0","kind":{"user":{"_0":"dropout"}}}]. The text is pasted in without escaping, so
    // it must hold no quotes, backslashes or control characters.
    void transcript(const Conversation& conversation,
                    const std::vector<std::pair<std::string, std::string>>& said)
    {
        std::string json = "[";
        int n = 0;
        for (const auto& [kind, text] : said) {
            if (n)
                json += ",";
            json += R"({"id":"I)" + std::to_string(n++) + R"(","kind":{")" + kind + R"(":{"_0":")" +
                    text + R"("}}})";
        }
        json += "]";
        store->saveTranscript(conversation.id, json);
    }

    // Works on the database file by its path, not through the store object, so a test can break or
    // rewrite tables while the store is open.
    void execute(const std::string& sql) { test::executeSQL(folder / "tollin.sqlite", sql); }
};

// Keeps the order of the results, so comparing with ElementsAre checks the ranking as well as the
// hits.
std::vector<std::string> titles(const std::vector<SearchResult>& results)
{
    std::vector<std::string> titles;
    for (const SearchResult& result : results)
        titles.push_back(result.title);
    return titles;
}

TEST(SearchIndexTest, WordsSplitAtAnyWhiteSpaceAndKeepCaseOrderAndDuplicates)
{
    // The no-break space and the em space split words just as the tab and the line break do, and
    // the white space at both ends yields no empty word.
    EXPECT_THAT(SearchIndex::words("  Base\tbase\n\u00A0lr\u2003 "),
                ElementsAre("Base", "base", "lr"));
    EXPECT_THAT(SearchIndex::words(" \n\t"), IsEmpty());
}

TEST(SearchIndexTest, MatchFindsFirstOccurrencesIgnoringCaseAndAccentsInCharacters)
{
    struct Case {
        std::string title;
        std::vector<std::string> words;
        // Half-open ranges, in the order of the words asked for and not of their place in the
        // title: "sweep", "lr" gives {5, 10} before {2, 4}.
        std::vector<CharacterRange> found;
        std::vector<std::string> missing;
    };
    // STRASSE has seven letters, yet its range ends at 6, because ranges count the title's
    // characters as written and not as folded. Each word is looked up on its own from the start,
    // so asking for "lr" twice gives {0, 2} twice.
    const std::vector<Case> cases = {
        {"Résumé parser", {"resume"}, {{0, 6}}, {}},
        {"RESUME", {"résumé"}, {{0, 6}}, {}},
        {"Straße", {"STRASSE"}, {{0, 6}}, {}},
        // Characters, not bytes: the emoji and its modifier are one character.
        {"👍🏽 lr sweep", {"sweep", "lr", "batch"}, {{5, 10}, {2, 4}}, {"batch"}},
        // A decomposed accent is part of its letter's character.
        {"cafe\u0301 lr", {"LR", "café"}, {{5, 7}, {0, 4}}, {}},
        {"lr lr", {"lr", "lr"}, {{0, 2}, {0, 2}}, {}},
        // A Hangul syllable is one letter, not the letters it is spelt with: "하" is not in "한",
        // while the same syllable typed as its letters is.
        {"한국어 실험", {"하", "한국", "\u1112\u1165\u11B7"}, {{0, 2}, {5, 6}}, {"하"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const SearchIndex::Match match = SearchIndex::match(c.words, FoldedText(c.title));
        EXPECT_EQ(match.found, c.found);
        EXPECT_EQ(match.missing, c.missing);
    }
}

TEST(SearchIndexTest, StartsWordTreatsEveryNonLetterAsABoundary)
{
    const FoldedText text("3-base Database x_base élan");
    struct Case {
        std::string word;
        // Where the lookup starts, so that each "base" case reaches another occurrence: from 0 it
        // finds the one at 2, from 7 the one at 11 and from 16 the one at 18.
        std::size_t from;
        bool starts;
    };
    for (const Case& c : std::vector<Case>{{"base", 0, true},  // after a hyphen
                                           {"base", 7, false}, // inside "Database"
                                           {"base", 16, true}, // after an underscore
                                           {"lan", 0, false},  // after an accented letter
                                           {"3", 0, true}}) {  // at the start
        SCOPED_TRACE(c.word);
        const auto range = text.find(FoldedText::fold(c.word), c.from);
        // Ends the test if the word is not found, before the range is dereferenced.
        ASSERT_TRUE(range);
        EXPECT_EQ(SearchIndex::startsWord(*range, text), c.starts);
    }
}

TEST(SearchIndexTest, RanksFollowPhraseThenWordStartsThenAnywhere)
{
    struct Case {
        std::string title;
        std::string query;
        // As the cases show, 0 means the title begins with the words joined by single spaces, 1
        // that each word starts a word of the title, 2 that one is found only inside a word, and
        // nullopt that one is missing. "New baseline" gets 1 for "base" because the phrase is not
        // at its start.
        std::optional<int> rank;
    };
    const std::vector<Case> cases = {
        {"Baseline sweep", "base", 0},
        {"Database cleanup", "base", 2},
        {"New baseline", "base", 1},
        {"3-base run", "base", 1},
        {"Learning rate", "rate learning", 1},
        {"Learning rate", "LEARNING  rate", 0}, // the words joined by one space
        {"Learning  rate", "learning rate", 1}, // the title's two spaces break the phrase
        {"Résumé", "resume", 0},
        {"Learning rate", "rate momentum", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + " / " + c.query);
        EXPECT_EQ(SearchIndex::titleRank(SearchIndex::words(c.query), FoldedText(c.title)), c.rank);
    }
}

TEST(SearchIndexTest, SixPerKindLowestRankFirstNewestFirstWithinARank)
{
    StoreFixture fixture;
    // Created in this order, so later ones are newer.
    for (const char* name : {"old base 1", "Base older", "xbase a", "old base 2", "xbase b",
                             "Base newer", "old base 3", "xbase c"})
        fixture.project(name);
    SearchIndex index(fixture.store);
    // All eight names match: two with rank 0, three with rank 1 and three with rank 2. After the
    // first five there is room for one more, so "xbase c", the newest of its rank, stays and
    // "xbase b" and "xbase a" are cut.
    EXPECT_THAT(titles(index.search("base")), ElementsAre("Base newer", "Base older", "old base 3",
                                                          "old base 2", "old base 1", "xbase c"));
}

TEST(SearchIndexTest, EntriesCarryTheirDetailsAndDestinations)
{
    StoreFixture fixture;
    // One word, "owl", is in the project's name and in the titles of the conversation and the
    // experiment, so a single query brings up one result of each kind, in the order project,
    // conversation, experiment, run.
    const Project project = fixture.project("Owl");
    const Conversation talk = fixture.store->createConversation(project.id, "Owl talk", "Codex");
    fixture.store->setConversationArchived(talk.id, true);
    const Experiment node =
        fixture.experiment(project, "Owl baseline", "notes", "owl-baseline", talk.id);
    const tollin::Run run =
        fixture.store->createRun(newId(), node, "abc", fixture.folder / "runs" / "R1");
    fixture.store->setExperimentArchived(node.id, true);

    SearchIndex index(fixture.store);
    const auto results = index.search("owl");
    // Ends the test on a wrong count, since the lines below index the results directly.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].destination,
              SearchResult::Destination(SearchResult::ProjectDestination{project.id}));
    EXPECT_EQ(results[1].subtitle, "Owl \u00B7 Archived");
    EXPECT_EQ(results[1].destination,
              SearchResult::Destination(SearchResult::ConversationDestination{talk.id}));
    EXPECT_EQ(results[2].subtitle, "Owl \u00B7 tollin/owl-baseline \u00B7 Archived");
    // The experiment was created with the conversation's id, and both its own destination and its
    // run's carry that id on.
    EXPECT_EQ(results[2].destination, SearchResult::Destination(SearchResult::ExperimentDestination{
                                          project.id, node.id, talk.id}));
    // The run has no title of its own: it is made of its number and the experiment's title, which
    // is how "owl" finds it.
    EXPECT_EQ(results[3].title, "Run 1 \u00B7 Owl baseline");
    // The run shows its own status; that its experiment is archived does not appear here.
    EXPECT_EQ(results[3].subtitle, "Owl \u00B7 queued");
    EXPECT_EQ(results[3].destination, SearchResult::Destination(SearchResult::RunDestination{
                                          project.id, node.id, run.id, talk.id}));
    // Archived entries are found but never listed as recent.
    EXPECT_THAT(index.recent(6), IsEmpty());
}

TEST(SearchIndexTest, BodyTextsFindWhatTheTitleLacksWithASnippet)
{
    StoreFixture fixture;
    const Project project = fixture.project("Zoo");
    const Experiment node = fixture.experiment(
        project, "Cosine schedule",
        "We tried   the\nwarmup variant and it diverged after two epochs", "cosine-warmup");
    tollin::Run run =
        fixture.store->createRun(newId(), node, "abc", fixture.folder / "runs" / "R7");
    fixture.store->finishRun(run.id, tollin::Run::Status::succeeded, 0, R"({"top1":0.81})");

    SearchIndex index(fixture.store);
    // The title has only "cosine" and the notes supply "warmup", so each word is marked where it
    // was found: the first in the title, the second in the snippet.
    const auto byNotes = index.search("cosine WARMUP");
    ASSERT_EQ(byNotes.size(), 1u);
    EXPECT_EQ(byNotes[0].titleMatches, (std::vector<CharacterRange>{{0, 6}}));
    EXPECT_EQ(byNotes[0].subtitle, "We tried the warmup variant and it diverged after two epochs");
    // Counted in the collapsed text. In the notes "warmup" starts at 15, but three spaces have
    // become one, which moves it to 13.
    EXPECT_EQ(byNotes[0].subtitleMatches, (std::vector<CharacterRange>{{13, 19}}));

    // The result's JSON is searched and shown as plain text, so a metric's name is enough to find
    // the run.
    const auto byResult = index.search("top1");
    ASSERT_EQ(byResult.size(), 1u);
    EXPECT_EQ(byResult[0].kind, Kind::run);
    EXPECT_EQ(byResult[0].title, "Run 1 \u00B7 Cosine schedule");
    EXPECT_EQ(byResult[0].subtitle, R"({"top1":0.81})");

    const auto byCommand = index.search("train.py");
    ASSERT_EQ(byCommand.size(), 1u);
    EXPECT_EQ(byCommand[0].subtitle, "python train.py");
    EXPECT_EQ(byCommand[0].subtitleMatches, (std::vector<CharacterRange>{{7, 15}}));
    // "cosine" is in the title but "nowhere" is in no text, and an entry that lacks one word
    // altogether is no result.
    EXPECT_THAT(index.search("cosine nowhere"), IsEmpty());
}

TEST(SearchIndexTest, SnippetsCollapseCutAndMarkInCharacters)
{
    const std::string lead(40, 'a');
    const std::string tail(200, 'z');
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> words;
        std::string snippet;
        // Positions in the snippet, not in the text. They are grouped by word in the order asked
        // for, so "loss" at 16 comes before "lr" at 0.
        std::vector<CharacterRange> ranges;
    };
    // In the late word case "lr" stands at 41. The cut starts 32 characters before it, at 9, and
    // takes 120: 31 of the a's, " lr " and 85 of the z's. The ellipsis in front counts as one
    // character, which puts "lr" at 33. In the last case "ééé" is found first, at 0, so nothing is
    // cut; starting from "ok" at 45 would have cut 13 characters.
    const std::vector<Case> cases = {
        {"early word, short text", "  the  LR\n\nwas high ", {"lr"}, "the LR was high", {{4, 6}}},
        {"no word found: first 120", tail, {"lr"}, std::string(120, 'z'), {}},
        {"late word: both ellipses",
         lead + " lr " + tail,
         {"lr"},
         "\u2026" + std::string(31, 'a') + " lr " + std::string(85, 'z') + "\u2026",
         {{33, 35}}},
        {"every occurrence, word by word",
         "lr and LR, then loss and lr",
         {"loss", "lr"},
         "lr and LR, then loss and lr",
         {{16, 20}, {0, 2}, {7, 9}, {25, 27}}},
        {"earliest word anchors; characters not bytes",
         "ééé " + lead + " ok",
         {"ok", "ééé"},
         "ééé " + lead + " ok",
         {{45, 47}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [snippet, ranges] = SearchIndex::snippet(c.text, c.words);
        EXPECT_EQ(snippet, c.snippet);
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST(SearchIndexTest, MessagesAreFoundThroughTheStoreAfterTitleHits)
{
    StoreFixture fixture;
    const Project project = fixture.project("Lab");
    const Conversation titled =
        fixture.store->createConversation(project.id, "Dropout ablation", "Codex");
    const Conversation said = fixture.store->createConversation(project.id, "Monday", "Codex");
    fixture.transcript(said, {{"user", "try more dropout please"},
                              {"agent", "Raised dropout to 0.3 and the loss went down"}});

    SearchIndex index(fixture.store);
    const auto results = index.search("dropout");
    // "Monday" lacks the word in its title and is found through its transcript, so it comes after
    // the title hit although it is the newer conversation.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].title, "Dropout ablation");
    EXPECT_EQ(results[1].title, "Monday");
    const auto* message = std::get_if<SearchResult::MessageDestination>(&results[1].destination);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->conversation, said.id);
    EXPECT_THAT(message->words, ElementsAre("dropout"));
    // Both messages contain the word, so the test accepts either as the one the result leads to.
    EXPECT_TRUE(message->item == "I0" || message->item == "I1") << message->item;

    // Title words are marked in the title, the rest in the message.
    const auto mixed = index.search("monday LOSS");
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].titleMatches, (std::vector<CharacterRange>{{0, 6}}));
    EXPECT_EQ(mixed[0].subtitle, "Raised dropout to 0.3 and the loss went down");
    // Only "LOSS" was missing from the title, so it alone is marked here; "monday" plays no part
    // in the snippet.
    EXPECT_EQ(mixed[0].subtitleMatches, (std::vector<CharacterRange>{{30, 34}}));
}

// A fixed store for comparing the search with the reference: three projects of conversations
// whose titles and transcripts are drawn from one small vocabulary (some words are only ever
// said), conversations created at the same moment in threes, some archived, and experiments.
struct GoldenStore : StoreFixture {
    GoldenStore()
    {
        const std::vector<std::string> titleWords = {"baseline", "sweep",    "dropout", "cosine",
                                                     "warmup",   "ablation", "rate"};
        const std::vector<std::string> saidWords = {
            "dropout", "dropped", "drop",       "cosine",        "warmup",    "warm",
            "the",     "the",     "loss",       "lofipox",       "caf\u00e9", "R\u00e9sum\u00e9",
            "it's",    "x.y",     "say \"hi\"", "baseline sweep"};
        // A fixed seed, so the store's contents, and with them the answers compared, do not change
        // from run to run.
        std::mt19937 random(3);
        auto pick = [&](const std::vector<std::string>& words) {
            // The smaller of two draws favours the words at the front of a list: of seven words
            // the first comes up in 13 of 49 draws and the last in 1. This gives both common and
            // rare words.
            return words[std::min(random() % words.size(), random() % words.size())];
        };
        for (const char* name : {"vision", "speech", "tabular"}) {
            const Project p = project(name);
            for (int c = 0; c < 30; ++c) {
                std::string title;
                for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
                    title += (title.empty() ? "" : " ") + pick(titleWords);
                const Conversation conversation = store->createConversation(p.id, title, "Codex");
                // Leaves out six of each project's 30 conversations. It also skips the archiving
                // below, so conversation 24, which fits both conditions, stays unarchived and
                // three per project are archived: 3, 10 and 17.
                if (c % 5 == 4)
                    continue; // nothing said
                nlohmann::json items = nlohmann::json::array();
                for (int m = 0; m < 24; ++m) {
                    std::string text;
                    for (int n = 2 + static_cast<int>(random() % 3) * 2; n > 0; --n)
                        text += (text.empty() ? "" : " ") + pick(saidWords);
                    // Built as JSON values rather than with transcript(), because one of the said
                    // phrases contains quotes, which must be escaped.
                    items.push_back({{"id", "m" + std::to_string(m)},
                                     {"kind", {{m % 2 ? "agent" : "user", {{"_0", text}}}}}});
                }
                store->saveTranscript(conversation.id, items.dump());
                if (c % 7 == 3)
                    store->setConversationArchived(conversation.id, true);
            }
            experiment(p, pick(titleWords), pick(saidWords) + " notes", "node");
        }
        // Equal dates, so the order between conversations found under different lists of
        // missing words decides.
        execute("UPDATE conversation SET created_at = 1000 + rowid / 3");
    }
};

// The search answers exactly as the reference: one full-text query per list of missing words,
// every conversation's best message read, then sorted and cut.
TEST(SearchIndexTest, AnswersExactlyAsOneQueryPerListOfMissingWords)
{
    GoldenStore fixture;
    // Built once the fixture's constructor has set the equal dates, so the entries carry them:
    // rowids 3, 4 and 5 all get 1001.
    const SearchIndex index(fixture.store);
    // "upco" would span "warmup" and a following "cosine" if titles were searched as one joined
    // text; the reference looks at one title at a time and so must not find it there. The string
    // with the NUL is given its length of 7, as it would otherwise end at the NUL.
    const std::string queries[] = {
        "dropout",                   // one word, in titles and said
        "loss",                      // one word, only said
        "cosine warmup",             // two words
        "warmup cosine loss",        // titles hold some, messages the rest
        "baseline sweep",            // in titles and said as a phrase
        "ablation rate",             // words in titles only
        "dro",                       // prefixes
        "co wa",                     //
        "l",                         //
        "zzqx",                      // no match
        "cosine zzqx",               //
        std::string("say\0\"hi", 7), // a NUL and a quote
        "say \"hi\"",                // quotes
        "\"",                        //
        "it's x.y",                  // punctuation inside words
        "cafe RESUME",               // case and accents
        "warm warm",                 // a word twice
        "- ?",                       // nothing usable for the full-text search
        "upco",                      // the end of one title and the start of another
        "edr",                       //
        "esnod",                     // the same for body texts
    };
    int withMessages = 0;
    for (const std::string& query : queries) {
        SCOPED_TRACE(::testing::PrintToString(query));
        const auto expected = test::referenceSearch(index, fixture.store.get(), query);
        EXPECT_EQ(index.search(query), expected);
        // Adds one for a query with a message among its results, however many there are.
        withMessages += std::any_of(expected.begin(), expected.end(), [](const auto& result) {
            return std::holds_alternative<SearchResult::MessageDestination>(result.destination);
        });
    }
    // The table does reach what was said, in more than a case or two.
    EXPECT_GE(withMessages, 6);
}

TEST(SearchIndexTest, AFailingFullTextSearchLeavesTitleAndBodyHitsInPlace)
{
    StoreFixture fixture;
    const Project project = fixture.project("Dropout project");
    const Conversation said = fixture.store->createConversation(project.id, "Monday", "Codex");
    fixture.transcript(said, {{"user", "dropout"}});
    fixture.experiment(project, "Ablation", "dropout notes", "ablation");
    SearchIndex index(fixture.store);
    // One hit each from the project's title, the message and the experiment's notes. This shows
    // that the message was found before the table goes, so its absence below is due to the
    // failure.
    ASSERT_EQ(index.search("dropout").size(), 3u);

    // The index already holds its titles and body texts, so only the query for messages meets the
    // missing table. Its error must cost the message hit and nothing else, and must not leave
    // search().
    fixture.execute("DROP TABLE conversation_text");
    const auto results = index.search("dropout");
    EXPECT_THAT(titles(results), ElementsAre("Dropout project", "Ablation"));
}

TEST(SearchIndexTest, TheEmptyIndexAndABlankQueryFindNothing)
{
    // An index made without a store has no entries and must still answer, not fail.
    EXPECT_THAT(SearchIndex().search("anything"), IsEmpty());
    EXPECT_THAT(SearchIndex().recent(6), IsEmpty());

    StoreFixture fixture;
    fixture.project("Anything");
    SearchIndex index(fixture.store);
    fixture.execute("DROP TABLE conversation_text");
    // No words: the store is not asked, so its missing table cannot show.
    EXPECT_THAT(index.search(" \n\t "), IsEmpty());
}

TEST(SearchIndexTest, RecentListsNewestUnarchivedConversations)
{
    StoreFixture fixture;
    const Project project = fixture.project("P");
    for (const char* title : {"one", "two", "three", "four"})
        fixture.store->createConversation(project.id, title, "Codex");
    // Position 2 is "three", the second newest, so recent(2) has to pass over it and go on to
    // "two" to fill its limit.
    const auto archived = fixture.store->conversations(project.id)[2];
    fixture.store->setConversationArchived(archived.id, true);
    SearchIndex index(fixture.store);
    EXPECT_THAT(titles(index.recent(2)), ElementsAre("four", "two"));
    EXPECT_THAT(titles(index.recent(0)), IsEmpty());
    // A limit above the three conversations left simply gives all of them. The subtitle is the
    // project's name alone, without the mark that archived entries carry.
    EXPECT_EQ(index.recent(6)[0].subtitle, "P");
}

TEST(SearchIndexTest, BuildingFailsWholeOnAStoreError)
{
    StoreFixture fixture;
    fixture.project("P");
    // The project has no runs, so what fails is reading the table itself, not any row in it.
    fixture.execute("DROP TABLE run");
    // A constructor that throws leaves no object behind, so no caller can end up with an index
    // that silently lacks its runs.
    EXPECT_ANY_THROW(SearchIndex index(fixture.store));
}

TEST(SearchIndexTest, DestinationsHashByCaseAndEveryField)
{
    using D = SearchResult::Destination;
    const D a = SearchResult::MessageDestination{"C", "I1", {"lr"}};
    const D b = SearchResult::MessageDestination{"C", "I1", {"lr", "x"}};
    const D c = SearchResult::ConversationDestination{"C"};
    // Equal destinations built separately must hash alike. The inequalities below hold for these
    // values; a hash in general may collide.
    EXPECT_EQ(hashValue(a), hashValue(D(SearchResult::MessageDestination{"C", "I1", {"lr"}})));
    EXPECT_NE(hashValue(a), hashValue(b));
    // Both hold the same single string, "C", so the hashes can differ only if the kind of
    // destination is hashed too.
    EXPECT_NE(hashValue(c), hashValue(D(SearchResult::ProjectDestination{"C"})));
}

} // namespace
} // namespace tollin
