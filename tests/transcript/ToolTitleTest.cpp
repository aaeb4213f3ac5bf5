/*
 * Checks how the name of a tool call becomes the line shown for it. Names of the lab's own tools
 * get a plain title once a known prefix is taken off; other text is cut to its first line that is
 * not blank, with a count of the rest.
 */
#include <gtest/gtest.h>

#include "LabToolNames.h"
#include "ToolTitle.h"

namespace tollin {
namespace {

TEST(ToolTitle, NamesLabToolsBehindTheirPrefixes)
{
    // A bare tool name gets no title: the prefix is needed, and prefix and name must match
    // exactly, letter case included.
    struct Case {
        std::string name;
        std::optional<std::string> title;
    } cases[] = {
        {"mcp__tollin__get_run", "Read a run"},
        {"tollin.cite_paper", "Cite a paper"},
        {"tollin/ask_user", "Ask you"},
        {"tollin_experiment_tree", "Read the experiment tree"},
        {"mcp__tollin__download_paper", "Download a paper"},
        {"get_run", std::nullopt},
        {"mcp__tollin__get_runs", std::nullopt},
        {"mcp__tollin__Get_run", std::nullopt},
        {"MCP__tollin__get_run", std::nullopt},
        {"mcp__tollin__", std::nullopt},
        {" mcp__tollin__get_run", std::nullopt},
        {"mcp__other__get_run", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToolTitle::labTool(c.name), c.title);
        EXPECT_EQ(ToolTitle::displayName(c.name), c.title.value_or(c.name));
    }
}

// The server's tool names come from the same list: each of them has a plain title.
TEST(ToolTitle, EveryToolOfTheServerHasATitle)
{
    std::set<std::string> titles;
    for (std::string_view name : kLabToolNames) {
        auto title = ToolTitle::labTool("mcp__tollin__" + std::string(name));
        ASSERT_TRUE(title) << name;
        titles.insert(*title);
    }
    // The set drops duplicates, so equal sizes mean that no two tools share a title.
    EXPECT_EQ(titles.size(), kLabToolNames.size());
}

TEST(ToolTitle, CutsOtherTitlesToOneLine)
{
    // A backslash at a line's end joins the next line, with one space in place of the blanks
    // around it; two joins in a row leave two spaces. Blank lines are not counted, and \r\n is one
    // break, so "a\rb\r\nc\vd\fe" is "a" and 4 more lines.
    struct Case {
        std::string title;
        std::string shown;
    } cases[] = {
        {"Read train.py", "Read train.py"},
        {"  \tRead train.py \u00a0", "Read train.py"},
        {"python train.py \\\n  --lr 3e-4", "python train.py --lr 3e-4"},
        {"a \\\r\n\tb\\\nc", "a b c"},
        {"a \\\n \\\nb", "a  b"},
        {"a\\ b", "a\\ b"},
        {"first\n\nthird", "first \u00b7 1 more line"},
        {"one\ntwo\nthree\nfour\nfive", "one \u00b7 4 more lines"},
        {"\n  \nonly\n \t\n", "only"},
        {"a\rb\r\nc\vd\fe", "a \u00b7 4 more lines"},
        {"a\u0085b\u2028c\u2029d", "a \u00b7 3 more lines"},
        {"  \n \t \r\n ", "  \n \t \r\n "},
        {" \\\n ", " "},
        {"", ""},
        {"tollin_get_paper", "Read a paper's details"},
        {"mcp__tollin__save_paper", "Save a paper to the Library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ToolTitle::title(c.title), c.shown);
    }
}

} // namespace
} // namespace tollin
