#pragma once

#include "SessionUpdate.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tollin {

// One row of a conversation as it is shown and stored. Items are plain values: the transcript
// makes and changes them, views read them, and the store keeps them as JSON (see
// encodeTranscript). The id never changes; every change of `kind` in place raises `revision`, so
// a view can tell whether what it drew or measured of an item is still current.
class TranscriptItem {
public:
    // The person's message (the echo of a prompt, or user text the agent sends back).
    struct User {
        std::string text;
        bool operator==(const User&) const = default;
    };
    // The agent's message, Markdown.
    struct Agent {
        std::string text;
        bool operator==(const Agent&) const = default;
    };
    // The agent's thinking, Markdown.
    struct Thought {
        std::string text;
        bool operator==(const Thought&) const = default;
    };
    // One tool call, with the agent's own title.
    struct Tool {
        std::string title;
        std::optional<ToolKind> kind = std::nullopt;
        std::optional<ToolCallStatus> status = std::nullopt;
        bool operator==(const Tool&) const = default;
    };
    // The agent's current plan, in the agent's order.
    struct Plan {
        std::vector<PlanEntry> entries;
        bool operator==(const Plan&) const = default;
    };
    // A line the application itself writes into the conversation.
    struct Notice {
        std::string text;
        bool operator==(const Notice&) const = default;
    };
    // The end of one turn: its length in whole seconds, when it ended (seconds since
    // 2001-01-01 00:00:00 UTC) and the agent's text of the turn.
    struct TurnEnd {
        std::int64_t seconds = 0;
        double endedAt = 0;
        std::string text;
        bool operator==(const TurnEnd&) const = default;
    };
    // The alternatives in their stored order; `Kind::index()` tells them apart.
    using Kind = std::variant<User, Agent, Thought, Tool, Plan, Notice, TurnEnd>;

    TranscriptItem(std::string id, Kind kind, std::int64_t revision = 0)
        : kind(std::move(kind)), revision(revision), m_id(std::move(id))
    {}

    const std::string& id() const { return m_id; }

    Kind kind;
    std::int64_t revision = 0;

    bool operator==(const TranscriptItem&) const = default;

private:
    std::string m_id;
};

// The text of a user, agent, thought or notice item; none for the other kinds.
const std::string* messageText(const TranscriptItem::Kind& kind);
std::string* messageText(TranscriptItem::Kind& kind);
// The same message with another text, without a copy of the old one; other kinds unchanged.
TranscriptItem::Kind withMessageText(const TranscriptItem::Kind& kind, std::string text);

// Asks the transcript view to bring one item into view and mark words in it.
struct TranscriptReveal {
    std::string itemID;
    std::vector<std::string> words;

    bool operator==(const TranscriptReveal&) const = default;
};

// Why a stored transcript could not be read. The caller keeps the stored bytes aside rather than
// treating them as an empty transcript, which the next save would write over.
class TranscriptDecodingError : public std::exception {
public:
    enum class Reason {
        dataCorrupted, // not JSON, a word outside its table, a number that is not an integer
        keyNotFound,   // a required key is missing
        typeMismatch,  // a value of another JSON type, or a kind object without one case key
    };

    TranscriptDecodingError(Reason reason, std::string path, std::string message);

    Reason reason() const { return m_reason; }
    // Where in the array: "[3].kind.tool.status"; empty for the whole text.
    const std::string& path() const { return m_path; }
    const std::string& message() const { return m_message; }
    // "<path>: <message>", or the message alone when the path is empty.
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    Reason m_reason;
    std::string m_path;
    std::string m_message;
    std::string m_text;
};

// The stored form: a compact JSON array of item objects. Never throws for items the transcript
// makes (every number in them is finite).
std::string encodeTranscript(const std::vector<TranscriptItem>& items);
// Reads the stored form as a whole; throws TranscriptDecodingError and gives no partial list.
// Keys may come in any order and unknown keys are ignored at every level.
std::vector<TranscriptItem> decodeTranscript(std::string_view json);

} // namespace tollin
