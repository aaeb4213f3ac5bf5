#include "Completion.h"

#include "Text.h"

#include <gmock/gmock.h>

namespace tollin {
namespace {

using Kind = Completion::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct FindCase {
    const char* text;
    std::size_t caret;
    std::optional<Completion> expected;
};

TEST(CompletionTest, FindsTheTokenThatEndsAtTheCaret)
{
    const FindCase cases[] = {
        {"/ab", 3, Completion{Kind::command, "ab", {0, 3}}},
        {"/", 1, Completion{Kind::command, "", {0, 1}}},
        {"/ab", 2, Completion{Kind::command, "a", {0, 2}}},
        {" /ab", 4, std::nullopt},   // "/" only counts at the very start
        {"/ab cd", 6, std::nullopt}, // a command followed by a word is done
        {"x/ab", 4, std::nullopt},
        {"see @ab", 7, Completion{Kind::file, "ab", {4, 7}}},
        {"@", 1, Completion{Kind::file, "", {0, 1}}},
        {"see @ab cd", 7, Completion{Kind::file, "ab", {4, 7}}},
        {"see\n@src/a", 10, Completion{Kind::file, "src/a", {4, 10}}},
        {"me@host", 7, std::nullopt}, // an e-mail address
        {"@@", 2, std::nullopt},
        {"see @ab", 3, std::nullopt},
        {"see @ab", 8, std::nullopt}, // caret past the end
        {"", 0, std::nullopt},
        {"", 1, std::nullopt},
        // A leading "/" command wins over an "@" inside it.
        {"/a@b", 4, Completion{Kind::command, "a@b", {0, 4}}},
    };
    for (const FindCase& c : cases)
        EXPECT_EQ(Completion::find(c.text, c.caret), c.expected)
            << "\"" << c.text << "\" caret " << c.caret;
}

// Offsets count what the person sees: a flag, a family joined by zero-width joiners, an accent
// written as a combining mark and a CR LF are one character each.
TEST(CompletionTest, CountsCharactersNotBytesOrUTF16Units)
{
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string text = family + " \U0001F1E9\U0001F1EA e\u0301\r\n@r\u00E9s";
    // family, space, flag, space, é, CRLF, @, r, é, s
    ASSERT_EQ(graphemeClusters(text).size(), 10u);
    EXPECT_EQ(Completion::find(text, 10), (Completion{Kind::file, "r\u00E9s", {6, 10}}));

    // The composer's caret in UTF-16 units converts to characters and back at one place.
    const std::u16string utf16 =
        u"\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA e\u0301\r\n@r\u00E9s";
    EXPECT_EQ(characterOffset(utf16, utf16.size()), 10u);
    EXPECT_EQ(characterOffset(utf16, 8), 1u); // right after the family
    EXPECT_EQ(characterOffset(utf16, 3), 0u); // inside the family counts as its start
    EXPECT_EQ(utf16Offset(utf16, 6), 18u);    // the "@"
    EXPECT_EQ(utf16Offset(utf16, 10), utf16.size());
    EXPECT_EQ(utf16Offset(utf16, 99), utf16.size());

    auto [inserted, caret] =
        Completion{Kind::file, "r\u00E9s", {6, 10}}.inserting("@results.csv", true, text);
    EXPECT_EQ(inserted, family + " \U0001F1E9\U0001F1EA e\u0301\r\n@results.csv ");
    EXPECT_EQ(caret, 19u);
}

TEST(CompletionTest, InsertsTheChoiceAndPlacesTheCaret)
{
    struct Case {
        const char* text;
        Completion completion;
        const char* replacement;
        bool spaceFollows;
        const char* expected;
        std::size_t caret;
    };
    const Case cases[] = {
        // A space already after the token is taken over, not doubled.
        {"see @ab now", {Kind::file, "ab", {4, 7}}, "@abc.txt", true, "see @abc.txt now", 13},
        {"see @ab", {Kind::file, "ab", {4, 7}}, "@abc.txt", true, "see @abc.txt ", 13},
        // A folder: no space, the caret right after the "/".
        {"see @sr", {Kind::file, "sr", {4, 7}}, "@src/", false, "see @src/", 9},
        {"/co", {Kind::command, "co", {0, 3}}, "/compact", true, "/compact ", 9},
        // A range past the text is cut at its end rather than reading beyond it.
        {"@a", {Kind::file, "a", {0, 9}}, "@abc", false, "@abc", 4},
    };
    for (const Case& c : cases) {
        auto [text, caret] = c.completion.inserting(c.replacement, c.spaceFollows, c.text);
        EXPECT_EQ(text, c.expected) << c.text;
        EXPECT_EQ(caret, c.caret) << c.text;
    }

    // After a folder is inserted, the composer's next find offers its contents.
    auto [text, caret] = Completion{Kind::file, "sr", {4, 7}}.inserting("@src/", false, "see @sr");
    EXPECT_EQ(Completion::find(text, caret), (Completion{Kind::file, "src/", {4, 9}}));
}

TEST(CompletionTest, ScoresPathsAgainstTheQuery)
{
    const struct {
        const char* path;
        const char* query;
        std::optional<int> score;
    } cases[] = {
        {"ab", "ab", 116},       // 6 + 3, 4 + 3, the name equals the query
        {"xyz/ab.py", "ab", 56}, // the same 16, the name begins with the query
        {"a/b", "ab", 15},       // 6, then 6 + 3
        {"ba", "ab", std::nullopt},
        {"README.md", "rea", 4 + 6 + 3 + 4 + 3 + 4 + 3 + 40 - 4}, // case is ignored
        {"src/my_ab", "ab", 6 + 3 + 4 + 3 + 30},                  // after "_", name contains
        {"x/\u00C9T\u00C9.txt", "\u00E9t\u00E9", 6 + 3 + 4 + 3 + 4 + 3 + 40},
        {"x/E\u0301t\u00E9", "\u00E9", 6 + 3 + 40}, // canonically equivalent characters match
        {"ab", "abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Completion::score(c.path, c.query), c.score) << c.path << " / " << c.query;
}

// Long ASCII paths are lower-cased several bytes at a time: only A to Z change, in every position,
// their neighbours in the code table stay apart, and a character past the first bytes that is
// not plain ASCII still takes the path through the full comparison.
TEST(CompletionTest, LowerCasesLongPathsOnlyFromAToZ)
{
    const struct {
        const char* path;
        const char* same; // the path as the query sees it
    } alike[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ/Train.PY", "abcdefghijklmnopqrstuvwxyz/train.py"},
        {"Models_12/Data/LOADER_7.ipynb", "models_12/data/loader_7.ipynb"},
    };
    for (const auto& c : alike)
        for (const char* query : {"xyz", "train", "loader", "dl7", "a"})
            EXPECT_EQ(Completion::score(c.path, query), Completion::score(c.same, query))
                << c.path << " / " << query;

    const struct {
        const char* path;
        const char* query;
        bool matches;
    } cases[] = {
        {"@@@@@@@@@@@@/@@@", "`", false}, // '@' is not the upper case of '`'
        {"[[[[[[[[[[[[/[[[", "{", false},
        {"ZZZZZZZZZZZZ/AAA", "za", true},
        {"abcdefghijkl/Été", "été", true},
        {"abcdefghijkl/Été", "ete", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Completion::score(c.path, c.query).has_value(), c.matches)
            << c.path << " / " << c.query;
}

std::vector<std::string> paths(const std::vector<MentionCandidate>& candidates)
{
    std::vector<std::string> result;
    for (const MentionCandidate& candidate : candidates)
        result.push_back(candidate.path);
    return result;
}

TEST(CompletionTest, RanksByScoreThenLengthThenCodePoints)
{
    const std::vector<MentionCandidate> candidates = {
        {"docs/ab-notes.md", false},
        {"a/b", false},
        {"aXb", false},
        {"ab", false},
        {"ab", true},
        {"ba", false},
        {"bab", false},
        {"Bab", false},
        {"xyz/ab.py", false},
    };
    // "ab" twice keeps its given order; "Bab" (B) before "bab" (b) by code points.
    EXPECT_THAT(
        paths(Completion::rank(candidates, "AB", 50)),
        ElementsAre("ab", "ab", "xyz/ab.py", "docs/ab-notes.md", "Bab", "bab", "a/b", "aXb"));
    EXPECT_TRUE(Completion::rank(candidates, "AB", 50)[0].isDirectory == false);
    EXPECT_THAT(paths(Completion::rank(candidates, "ab", 2)), ElementsAre("ab", "ab"));
    EXPECT_THAT(Completion::rank(candidates, "zq", 50), IsEmpty());
    EXPECT_THAT(Completion::rank(candidates, "ab", 0), IsEmpty());
}

TEST(CompletionTest, EmptyQueryOffersTheTopLevelFoldersFirst)
{
    const std::vector<MentionCandidate> candidates = {
        {"run10.log", false}, {"src/main.py", false}, {"Run9.log", false}, {"src", true},
        {"data", true},       {"a.txt", false},       {"data/x", true},
    };
    EXPECT_EQ(Completion::rank(candidates, "", 50),
              (std::vector<MentionCandidate>{{"data", true},
                                             {"src", true},
                                             {"a.txt", false},
                                             {"Run9.log", false},
                                             {"run10.log", false}}));
    EXPECT_THAT(paths(Completion::rank(candidates, "", 1)), ElementsAre("data"));
}

} // namespace
} // namespace tollin
