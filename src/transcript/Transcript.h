#pragma once

#include "SessionUpdate.h"
#include "TranscriptItem.h"
#include "TranscriptItems.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tollin {

// Folds an agent's session updates, in arrival order, into transcript items, and appends the
// items the application writes itself. A value: a copy is independent of the original. Items
// only ever grow at the end, so an index stays valid for the transcript's life.
//
// Ids are "<base>#<n>" or "item-<n>", n counting every append. Runs on one thread (the session
// model's); no operation fails.
class Transcript {
public:
    // The kind of message chunk a stream takes.
    enum class Stream { agent, thought, user };

    // What one operation did: appended the item at `index` (always the last), changed the item
    // at `index` in place (its revision rose by one), or nothing.
    struct Change {
        enum class Case { inserted, updated, none };
        Case change = Case::none;
        std::size_t index = 0;

        static Change inserted(std::size_t index) { return {Case::inserted, index}; }
        static Change updated(std::size_t index) { return {Case::updated, index}; }
        static Change none() { return {}; }
        bool operator==(const Change&) const = default;
    };

    Transcript() = default;
    // From stored items, taken unchanged. Tool items are found again by their ids; the next id
    // number follows the largest in use, and no chunk stream is open.
    explicit Transcript(std::vector<TranscriptItem> items);

    // Shared item by item with every copy taken of it: a change replaces the changed item only.
    const TranscriptItems& items() const { return m_items; }

    Change apply(const SessionUpdate& update);
    // The echo of a prompt, steering message or queued text.
    Change appendUser(std::string text);
    // A line of the application's own.
    Change notice(std::string text);
    // Ends a turn of `durationSeconds` (its fraction dropped; a negative or non-finite length
    // counts as 0) that ended at `endedAt` (seconds since 2001), with the agent's text since the
    // last user item.
    Change endTurn(double durationSeconds, double endedAt);
    // Takes the status away from every tool call still pending or in progress, as for a tool call
    // the agent gave no status: for when the turn they belong to is over (it ended, the agent
    // failed, the conversation was closed or is read back from the store) and nothing will report
    // their end any more. The rest of each item stays; a later update from the agent still
    // applies. Returns the first item changed.
    Change settleToolCalls();
    // The same for the one item at `index`, when it is such a tool call.
    Change settleToolCall(std::size_t index);
    // For when a new session of the agent takes the conversation on: an agent names its tool
    // calls uniquely only within one session, so an id the new session uses again must make a
    // new item, not change a call of an earlier session. Every item stays as it is.
    void forgetToolCallIds() { m_toolRows.clear(); }

private:
    struct Open {
        Stream stream;
        std::optional<std::string> messageId;
    };

    Change appendChunk(const ContentChunk& chunk, Stream stream);
    Change toolCall(const ToolCall& call);
    Change toolCallUpdate(const ToolCallUpdate& update);
    Change plan(const std::vector<PlanEntry>& entries);
    Change append(TranscriptItem::Kind kind, std::optional<std::string_view> base);
    Change updated(std::size_t index);

    TranscriptItems m_items;
    std::unordered_map<std::string, std::size_t> m_toolRows; // tool call id -> item index
    std::optional<Open> m_open; // the chunk stream that still takes text
    std::int64_t m_nextID = 0;  // the last number used in an id
};

} // namespace tollin
