/*
 * Turns transcript items into display rows and compares the rows with expected text. Two or more
 * neighbouring tool calls collapse into one run, which lists its items after it when opened; other
 * items keep a row each, and current activity adds a last row. Later tests cover when two rows
 * count as showing the same content, and how a run sums up its tools' statuses and icons. Rows and
 * runs point into the item list by index, so that list is passed along when these are asked for.
 */
#include <gtest/gtest.h>

#include "TranscriptRow.h"

#include <algorithm>

namespace tollin {
namespace {

using Item = TranscriptItem;
using Row = TranscriptRow;

// Items from a pattern: 'u' user, 'a' agent, 't' thought, 'p' plan, 'n' notice, 'e' turn end,
// 'T' tool; ids are "x<index>".
std::vector<Item> itemsOf(std::string_view pattern)
{
    std::vector<Item> items;
    for (char c : pattern) {
        // The size is read before the item is added, so the number in an id equals the item's
        // index: the third item is x2.
        std::string id = "x" + std::to_string(items.size());
        switch (c) {
        case 'u': items.emplace_back(id, Item::User{"u"}); break;
        case 'a': items.emplace_back(id, Item::Agent{"a"}); break;
        case 't': items.emplace_back(id, Item::Thought{"t"}); break;
        case 'p': items.emplace_back(id, Item::Plan{}); break;
        case 'n': items.emplace_back(id, Item::Notice{"n"}); break;
        case 'e': items.emplace_back(id, Item::TurnEnd{1, 0, ""}); break;
        default: items.emplace_back(id, Item::Tool{"Run", ToolKind::execute}); break;
        }
    }
    return items;
}

// Rows as text: "x3" an item row, "tools-x1+2/shut" a run of three, "working".
std::vector<std::string> describe(const std::vector<Row>& rows, const std::vector<Item>& items)
{
    std::vector<std::string> text;
    for (const Row& row : rows) {
        std::string line = row.id(items);
        if (const ToolRun* run = row.asTools())
            line += "+" + std::to_string(run->count() - 1) + (run->expanded ? "/open" : "/shut");
        text.push_back(line);
    }
    return text;
}

TEST(TranscriptRow, GroupsConsecutiveToolCalls)
{
    const TranscriptActivity busy{TranscriptActivity::Phase::working, 5};
    // A lone tool keeps its plain row, so in TTTtTTpT the last T is x7, while x0 to x2 and x4 to
    // x5 become runs. A run opens only if its own id, built from its first tool, is in the
    // expanded set; tools-x2 and x1 match no run in aTTa and change nothing.
    struct Case {
        std::string pattern;
        std::set<std::string, std::less<>> expanded;
        std::optional<TranscriptActivity> activity;
        std::vector<std::string> rows;
    } cases[] = {
        {"", {}, std::nullopt, {}},
        {"", {}, busy, {"working"}},
        {"aTa", {}, std::nullopt, {"x0", "x1", "x2"}},
        {"aTTa", {}, std::nullopt, {"x0", "tools-x1+1/shut", "x3"}},
        {"aTTa", {"tools-x1"}, std::nullopt, {"x0", "tools-x1+1/open", "x1", "x2", "x3"}},
        {"aTTa", {"tools-x2", "x1"}, std::nullopt, {"x0", "tools-x1+1/shut", "x3"}},
        {"TTTtTTpT", {}, std::nullopt, {"tools-x0+2/shut", "x3", "tools-x4+1/shut", "x6", "x7"}},
        {"uTTeTnT", {}, std::nullopt, {"x0", "tools-x1+1/shut", "x3", "x4", "x5", "x6"}},
        {"aTT", {"tools-x1"}, busy, {"x0", "tools-x1+1/open", "x1", "x2", "working"}},
        {"TT", {}, busy, {"tools-x0+1/shut", "working"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto items = itemsOf(c.pattern);
        EXPECT_EQ(describe(Row::rows(items, c.expanded, c.activity), items), c.rows);
        // From any item that no run reaches across: the same rows' end.
        for (std::size_t from = 1; from <= items.size(); ++from) {
            // A start right after a tool could cut a run in two and give it another id, so its
            // rows need not match the end of the full list.
            if (std::holds_alternative<Item::Tool>(items[from - 1].kind))
                continue;
            const auto tail = describe(Row::rows(items, c.expanded, c.activity, from), items);
            ASSERT_LE(tail.size(), c.rows.size());
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), c.rows.end() - tail.size()))
                << from;
        }
    }
}

TEST(TranscriptRow, MatchedRowsShowTheSameContentUntilARevisionChanges)
{
    auto items = itemsOf("aTTa");
    const auto before = Row::rows(items, {}, std::nullopt);
    // The run keeps its id as it grows; a revision, a joining tool or opening it redraws it.
    EXPECT_TRUE(before[1].sameContent(Row::rows(items, {}, std::nullopt)[1]));
    // Item 2 is the second tool of the run in row 1. Its new revision must show in that row
    // although the run's id is unchanged, and row 0 must stay equal.
    items[2].revision = 1;
    auto changed = Row::rows(items, {}, std::nullopt);
    EXPECT_FALSE(before[1].sameContent(changed[1]));
    EXPECT_TRUE(before[0].sameContent(changed[0]));
    EXPECT_FALSE(before[1].sameContent(Row::rows(items, {"tools-x1"}, std::nullopt)[1]));
    auto grown = itemsOf("aTTT");
    EXPECT_EQ(Row::rows(grown, {}, std::nullopt)[1].id(grown), before[1].id(items));
    EXPECT_FALSE(before[1].sameContent(Row::rows(grown, {}, std::nullopt)[1]));
    // Item rows compare by index and revision, whatever the kind says.
    EXPECT_TRUE(Row::item(0, 3).sameContent(Row::item(0, 3)));
    EXPECT_FALSE(Row::item(0, 3).sameContent(Row::item(0, 4)));
    EXPECT_FALSE(Row::item(1, 0).sameContent(Row::tools(ToolRun{1, {0, 0}, false})));
    const TranscriptActivity starting{TranscriptActivity::Phase::starting, 5};
    EXPECT_TRUE(Row::working(starting).sameContent(Row::working(starting)));
    EXPECT_FALSE(Row::working(starting).sameContent(
        Row::working({TranscriptActivity::Phase::waiting, 5})));
    EXPECT_FALSE(Row::working(starting).sameContent(
        Row::working({TranscriptActivity::Phase::starting, 6})));
    // A run without tools names no item, so its id is the bare prefix, even with items at hand.
    EXPECT_EQ(ToolRun{}.id(items), "tools-");
}

// A closed run from index 0 with one zero revision per item, so that it spans the whole list.
ToolRun runOf(const std::vector<Item>& items)
{
    return ToolRun{0, std::vector<std::int64_t>(items.size(), 0), false};
}

TEST(TranscriptRow, RunStatusCombinesItsTools)
{
    using S = ToolCallStatus;
    // A call still pending or running outranks the rest and gives inProgress; after that one
    // failure outranks completed calls. Tools without a status are passed over, and the run has
    // none only if all its tools lack one.
    struct Case {
        std::vector<std::optional<S>> statuses;
        std::optional<S> status;
    } cases[] = {
        {{S::completed, S::failed, S::inProgress}, S::inProgress},
        {{S::pending, S::completed}, S::inProgress},
        {{S::completed, std::nullopt, S::failed}, S::failed},
        {{S::completed, std::nullopt}, S::completed},
        {{std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<Item> items;
        for (auto status : c.statuses)
            items.emplace_back("c" + std::to_string(items.size()),
                               Item::Tool{"Run", ToolKind::execute, status});
        EXPECT_EQ(runOf(items).status(items), c.status);
    }
}

TEST(TranscriptRow, RunIconsAreDistinctInOrderOfFirstAppearance)
{
    std::vector<Item> items = {
        Item("a", Item::Tool{"ls", ToolKind::execute}),
        Item("b", Item::Tool{"mcp__tollin__get_run", ToolKind::other}),
        Item("c", Item::Tool{"pwd", ToolKind::execute}),
        Item("d", Item::Tool{"tollin.ask_user"}),
    };
    // Four tools give two icons: pwd repeats the execute icon, and both tollin tools share the lab
    // icon, one with a kind and one without.
    EXPECT_EQ(runOf(items).icons(items),
              (std::vector<ToolIcon>{ToolIcon::ofKind(ToolKind::execute), ToolIcon::lab()}));

    items = {Item("a", Item::Tool{"x", ToolKind::other}),
             Item("b", Item::Tool{"y", ToolKind::switchMode}), Item("c", Item::Tool{"z"})};
    auto icons = runOf(items).icons(items);
    ASSERT_EQ(icons.size(), 3u);
    // Distinct means distinct icons, not distinct pictures: other, switchMode and no kind stay
    // three entries though they share one symbol name.
    for (const ToolIcon& icon : icons)
        EXPECT_EQ(icon.symbolName(), "circle.dashed");
    EXPECT_EQ(ToolIcon::ofKind(ToolKind::move).symbolName(), "arrow.right.doc.on.clipboard");
    EXPECT_EQ(ToolIcon::lab().symbolName(), std::nullopt);
}

} // namespace
} // namespace tollin
