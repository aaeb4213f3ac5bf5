#pragma once

#include "SessionUpdate.h"
#include "TranscriptItem.h"
#include "TranscriptItems.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tollin {

// What the working row shows while the agent is busy: the phase and the moment (seconds since
// 2001) from which its clock counts.
struct TranscriptActivity {
    enum class Phase { starting, working, waiting };

    Phase phase = Phase::working;
    double since = 0;

    bool operator==(const TranscriptActivity&) const = default;
};

// The icon of a tool call: the program's own lab tools, or the agent's tool kind (absent when it
// gave none). The kind icons of `other`, `switchMode` and no kind are three icons even though
// they draw one image.
struct ToolIcon {
    bool tollin = false;
    std::optional<ToolKind> kind; // only when not `tollin`

    static ToolIcon ofKind(std::optional<ToolKind> kind) { return {false, kind}; }
    static ToolIcon lab() { return {true, std::nullopt}; }
    // The icon of one tool item: `lab` when its title names a lab tool, else its kind's.
    static ToolIcon of(const TranscriptItem::Tool& tool);

    // The symbol a kind icon draws ("doc.text", "pencil", ... "circle.dashed"); none for the lab
    // icon, which draws the application's mark ("circle.dashed" where the mark is missing).
    std::optional<std::string_view> symbolName() const;

    bool operator==(const ToolIcon&) const = default;
};

// Consecutive tool items folded into one row. It refers to the items by index and keeps their
// revisions as they were when the row was built, so comparing two runs copies no text.
struct ToolRun {
    std::size_t first = 0;               // index of the first folded tool item
    std::vector<std::int64_t> revisions; // one per folded item, in order
    bool expanded = false;               // its tool calls also show as rows below it

    std::size_t count() const { return revisions.size(); }
    // "tools-" and the id of the first tool ("tools-" for an empty run). `Items` here and below:
    // a vector of items or `TranscriptItems`.
    template <typename Items> std::string id(const Items& items) const;
    // The distinct icons of the tools, in order of first appearance.
    template <typename Items> std::vector<ToolIcon> icons(const Items& items) const;
    // In progress when any tool is pending or in progress, else failed when any failed, else
    // completed when any has a status; none when no tool has one.
    template <typename Items> std::optional<ToolCallStatus> status(const Items& items) const;

    // Same tools at the same revisions, opened or closed alike.
    bool operator==(const ToolRun&) const = default;
};

// One row of the transcript table: an item (by index, with the revision it had), a run of tool
// calls, or the working row.
class TranscriptRow {
public:
    struct Item {
        std::size_t index = 0;
        std::int64_t revision = 0;
        bool operator==(const Item&) const = default;
    };
    using Value = std::variant<Item, ToolRun, TranscriptActivity>;

    static TranscriptRow item(std::size_t index, std::int64_t revision)
    {
        return {Item{index, revision}};
    }
    static TranscriptRow tools(ToolRun run) { return {std::move(run)}; }
    static TranscriptRow working(TranscriptActivity activity) { return {activity}; }

    const Value& value() const { return m_value; }
    const Item* asItem() const { return std::get_if<Item>(&m_value); }
    const ToolRun* asTools() const { return std::get_if<ToolRun>(&m_value); }
    const TranscriptActivity* asWorking() const
    {
        return std::get_if<TranscriptActivity>(&m_value);
    }

    // The key by which the table matches the rows of two updates: the item's id, the run's id,
    // or "working".
    template <typename Items> std::string id(const Items& items) const;

    // Whether a row matched by id still shows the same thing: an item at the same revision, a
    // run of the same tools at the same revisions opened or closed alike, the same activity.
    // Rows refer to their items by index, so for rows of one transcript this is equality.
    bool sameContent(const TranscriptRow& other) const { return *this == other; }
    bool operator==(const TranscriptRow&) const = default;

    // The rows of the items in order: two or more consecutive tool items fold into a run (its
    // items follow it as rows of their own when `expanded` holds its id), a lone tool item keeps
    // its row, and a working row closes the list while there is an activity. With `from`, only
    // the rows of the items from that index on; the item before it must not be a tool item, so
    // that no run reaches across.
    template <typename Items>
    static std::vector<TranscriptRow> rows(const Items& items,
                                           const std::set<std::string, std::less<>>& expanded,
                                           const std::optional<TranscriptActivity>& activity,
                                           std::size_t from = 0);

private:
    TranscriptRow(Value value) : m_value(std::move(value)) {}

    Value m_value;
};

} // namespace tollin
