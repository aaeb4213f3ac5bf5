#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ConfigOption.h"
#include "ContentBlock.h"
#include "JSONValue.h"

namespace tollin {

// `delete_` is "delete", which C++ keeps for itself.
enum class ToolKind { read, edit, delete_, move, search, execute, think, fetch, other, switchMode };
enum class ToolCallStatus { pending, completed, failed, inProgress };

std::string_view rawValue(ToolKind kind);
std::string_view rawValue(ToolCallStatus status);
std::optional<ToolKind> toolKindFromRaw(std::string_view raw);
std::optional<ToolCallStatus> toolCallStatusFromRaw(std::string_view raw);
// Alone (as the transcript stores them) a word outside the table fails.
ToolKind readToolKind(const JSONValue& value);
ToolCallStatus readToolCallStatus(const JSONValue& value);

// A piece of the person's or the agent's message or of the agent's thinking.
struct ContentChunk {
    ContentBlock content;
    std::optional<std::string> messageId;

    bool operator==(const ContentChunk&) const = default;
};

struct ToolCallLocation {
    std::string path;
    std::optional<std::int64_t> line;

    static ToolCallLocation fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ToolCallLocation&) const = default;
};

// A tool call's id with the fields that changed; absent fields were not sent. Kinds and
// statuses outside the tables read as absent, and so does a location list with one bad entry.
struct ToolCallUpdate {
    std::string toolCallId;
    std::optional<std::string> title;
    std::optional<ToolKind> kind;
    std::optional<ToolCallStatus> status;
    std::optional<std::vector<JSONValue>> content; // raw elements
    std::optional<std::vector<ToolCallLocation>> locations;

    static ToolCallUpdate fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ToolCallUpdate&) const = default;
};

// A new tool call: as an update, but with a required title.
struct ToolCall {
    std::string toolCallId;
    std::string title;
    std::optional<ToolKind> kind;
    std::optional<ToolCallStatus> status;
    std::optional<std::vector<JSONValue>> content;
    std::optional<std::vector<ToolCallLocation>> locations;

    static ToolCall fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ToolCall&) const = default;
};

struct PlanEntry {
    std::string content;
    std::string status;
    std::string priority;

    static PlanEntry fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const PlanEntry&) const = default;
};

// A slash command the agent offers.
struct AvailableCommand {
    struct Input {
        std::string hint;
        bool operator==(const Input&) const = default;
    };

    std::string name;
    std::string description; // empty when missing or not a string
    std::optional<Input> input;

    static AvailableCommand fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const AvailableCommand&) const = default;
};

// One update of a session, told apart by its "sessionUpdate" word. A kind this client does not
// read is kept with its whole object; a known kind whose payload does not read fails.
class SessionUpdate {
public:
    enum class Kind {
        userMessageChunk,
        agentMessageChunk,
        agentThoughtChunk,
        toolCall,
        toolCallUpdate,
        plan,
        configOptions,
        availableCommands,
        unknown,
    };
    struct Plan {
        std::vector<PlanEntry> entries;
        bool operator==(const Plan&) const = default;
    };
    struct Unknown {
        std::string kind; // the "sessionUpdate" word
        JSONValue raw;    // the whole update object
        bool operator==(const Unknown&) const = default;
    };
    using Payload = std::variant<ContentChunk, ToolCall, ToolCallUpdate, Plan,
                                 std::vector<ConfigOption>, std::vector<AvailableCommand>, Unknown>;

    static SessionUpdate userMessageChunk(ContentChunk chunk);
    static SessionUpdate agentMessageChunk(ContentChunk chunk);
    static SessionUpdate agentThoughtChunk(ContentChunk chunk);
    static SessionUpdate toolCall(ToolCall call);
    static SessionUpdate toolCallUpdate(ToolCallUpdate update);
    static SessionUpdate plan(std::vector<PlanEntry> entries);
    static SessionUpdate configOptions(std::vector<ConfigOption> options);
    static SessionUpdate availableCommands(std::vector<AvailableCommand> commands);
    static SessionUpdate unknown(std::string kind, JSONValue raw);

    Kind kind() const { return m_kind; }
    const Payload& payload() const { return m_payload; }
    // The chunk of the three chunk kinds; none for the others.
    const ContentChunk* chunk() const { return std::get_if<ContentChunk>(&m_payload); }
    const ToolCall* asToolCall() const { return std::get_if<ToolCall>(&m_payload); }
    const ToolCallUpdate* asToolCallUpdate() const { return std::get_if<ToolCallUpdate>(&m_payload); }
    const Plan* asPlan() const { return std::get_if<Plan>(&m_payload); }
    const std::vector<ConfigOption>* asConfigOptions() const;
    const std::vector<AvailableCommand>* asAvailableCommands() const;
    const Unknown* asUnknown() const { return std::get_if<Unknown>(&m_payload); }

    static SessionUpdate fromJSON(const JSONValue& value);
    JSONValue toJSON() const;

    bool operator==(const SessionUpdate&) const = default;

private:
    SessionUpdate(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    Payload m_payload;
};

// The params of one "session/update" notification.
struct SessionNotification {
    std::string sessionId;
    SessionUpdate update;

    static SessionNotification fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const SessionNotification&) const = default;
};

} // namespace tollin

template <>
struct std::hash<tollin::AvailableCommand> {
    std::size_t operator()(const tollin::AvailableCommand& command) const noexcept;
};
