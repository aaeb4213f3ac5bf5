/*
 * Turns a list of transcript items into the rows of a table, and works out what a folded run of
 * tool calls shows. One pass over the items builds the rows, holding tool items back until the
 * next other item or the end of the list decides whether they fold. Rows keep only indexes and
 * revisions, so the id, icons and status of a run are read from the items again on request. The
 * list passed then must still have the same items at those indexes.
 */
#include "TranscriptRow.h"

#include "ToolTitle.h"

#include <algorithm>

namespace tollin {

namespace {

template <typename Items>
const TranscriptItem::Tool& toolAt(const Items& items, std::size_t index)
{
    // Throws for an index past the end and for an item that is not a tool, so a run used with the
    // wrong list fails here rather than reading another item.
    return std::get<TranscriptItem::Tool>(items.at(index).kind);
}

} // namespace

ToolIcon ToolIcon::of(const TranscriptItem::Tool& tool)
{
    // The title is asked first: a lab tool gets the lab icon whatever kind the agent gave it.
    return ToolTitle::labTool(tool.title) ? lab() : ofKind(tool.kind);
}

std::optional<std::string_view> ToolIcon::symbolName() const
{
    if (tollin)
        return std::nullopt;
    switch (kind.value_or(ToolKind::other)) {
    case ToolKind::read:
        return "doc.text";
    case ToolKind::edit:
        return "pencil";
    case ToolKind::delete_:
        return "trash";
    case ToolKind::move:
        return "arrow.right.doc.on.clipboard";
    case ToolKind::search:
        return "magnifyingglass";
    case ToolKind::execute:
        return "terminal";
    case ToolKind::think:
        return "brain";
    case ToolKind::fetch:
        return "globe";
    case ToolKind::other:
    case ToolKind::switchMode:
        break;
    }
    return "circle.dashed";
}

template <typename Items> std::string ToolRun::id(const Items& items) const
{
    // An empty run has no first tool, and `first` may lie past the end, so the items are not
    // touched.
    return revisions.empty() ? "tools-" : "tools-" + items.at(first).id();
}

template <typename Items> std::vector<ToolIcon> ToolRun::icons(const Items& items) const
{
    std::vector<ToolIcon> icons;
    for (std::size_t i = first; i < first + count(); ++i) {
        ToolIcon icon = ToolIcon::of(toolAt(items, i));
        // Keeps the first of equal icons: read, edit, read gives read, edit.
        if (std::find(icons.begin(), icons.end(), icon) == icons.end())
            icons.push_back(icon);
    }
    return icons;
}

template <typename Items>
std::optional<ToolCallStatus> ToolRun::status(const Items& items) const
{
    bool any = false, failed = false;
    for (std::size_t i = first; i < first + count(); ++i) {
        const auto& status = toolAt(items, i).status;
        if (!status)
            continue;
        // A tool still under way decides at once, even after a failed one: failed, completed,
        // pending gives in progress. Failed has to wait for the end of the loop, since a later
        // tool may still be running.
        if (*status == ToolCallStatus::pending || *status == ToolCallStatus::inProgress)
            return ToolCallStatus::inProgress;
        failed = failed || *status == ToolCallStatus::failed;
        any = true;
    }
    if (failed)
        return ToolCallStatus::failed;
    if (any)
        return ToolCallStatus::completed;
    return std::nullopt;
}

template <typename Items> std::string TranscriptRow::id(const Items& items) const
{
    if (const Item* item = asItem())
        return items.at(item->index).id();
    if (const ToolRun* run = asTools())
        return run->id(items);
    return "working";
}

template <typename Items>
std::vector<TranscriptRow> TranscriptRow::rows(const Items& items,
                                               const std::set<std::string, std::less<>>& expanded,
                                               const std::optional<TranscriptActivity>& activity,
                                               std::size_t from)
{
    std::vector<TranscriptRow> rows;
    // Clamped before the subtraction below, which would otherwise wrap around; a start past the
    // end leaves at most the working row.
    from = std::min(from, items.size());
    rows.reserve(items.size() - from + 1);
    std::string runID;       // reused, so that looking a run up allocates nothing after the first
    std::size_t pending = 0; // tool items waiting at the end of what was read
    // `end` is one past the last waiting tool. For user, tool, tool, agent it is called with 3
    // while two wait, so the run starts at index 1.
    auto flush = [&](std::size_t end) {
        if (pending == 1) {
            rows.push_back(item(end - 1, items[end - 1].revision));
        } else if (pending > 1) {
            ToolRun run{end - pending, {}, false};
            run.revisions.reserve(pending);
            for (std::size_t i = run.first; i < end; ++i)
                run.revisions.push_back(items[i].revision);
            // Has to spell the key as `ToolRun::id` does, or an opened run would not be found in
            // `expanded`. The key rests on the first tool alone, so a run stays open as more tools
            // join its end.
            runID.assign("tools-").append(items[run.first].id());
            run.expanded = expanded.find(std::string_view(runID)) != expanded.end();
            bool open = run.expanded;
            rows.push_back(tools(std::move(run)));
            if (open)
                for (std::size_t i = end - pending; i < end; ++i)
                    rows.push_back(item(i, items[i].revision));
        }
        pending = 0;
    };
    for (std::size_t i = from; i < items.size(); ++i) {
        if (std::holds_alternative<TranscriptItem::Tool>(items[i].kind)) {
            ++pending;
            continue;
        }
        flush(i);
        rows.push_back(item(i, items[i].revision));
    }
    // Tools that end the list have no later item to flush them, and they must come before the
    // working row.
    flush(items.size());
    if (activity)
        rows.push_back(working(*activity));
    return rows;
}

// The two lists the rows are read from.
#define TOLLIN_ROWS_OF(Items)                                                                    \
    template std::string ToolRun::id(const Items&) const;                                        \
    template std::vector<ToolIcon> ToolRun::icons(const Items&) const;                           \
    template std::optional<ToolCallStatus> ToolRun::status(const Items&) const;                  \
    template std::string TranscriptRow::id(const Items&) const;                                  \
    template std::vector<TranscriptRow> TranscriptRow::rows(                                     \
        const Items&, const std::set<std::string, std::less<>>&,                                 \
        const std::optional<TranscriptActivity>&, std::size_t);
// The template bodies are visible only in this source file, so a further list type needs its own
// line here to link.
TOLLIN_ROWS_OF(std::vector<TranscriptItem>)
TOLLIN_ROWS_OF(TranscriptItems)
#undef TOLLIN_ROWS_OF

} // namespace tollin
