/*
 * Turns the JSON of session updates into typed values and back, with plain conversions that keep
 * no state between calls. Reading goes from a notification to its "update" member, where the
 * "sessionUpdate" word picks the payload type. Writing runs the other way: the payload in the
 * variant becomes an object and the word is added last. An update with an unlisted word is kept
 * raw, some optional parts are dropped when they do not read, and a missing required field such as
 * a tool call's title throws. Constant tables tie enum values to their JSON words by position.
 */
#include "SessionUpdate.h"

#include <array>

#include <fmt/format.h>

#include "JSONReader.h"

namespace tollin {

namespace {

// Indexed by the value of ToolKind, so the words must stand in the order of the enumerators:
// `delete_` is 2 and gives "delete", `switchMode` is 9 and gives "switch_mode". A new kind needs
// its word at the same position.
constexpr std::array<std::string_view, 10> kToolKindWords = {
    "read", "edit", "delete", "move", "search", "execute", "think", "fetch", "other", "switch_mode"};
// In the order of ToolCallStatus, where `inProgress` comes last (3), not between pending and
// completed.
constexpr std::array<std::string_view, 4> kToolCallStatusWords = {"pending", "completed",
                                                                  "failed", "in_progress"};

// In the order of SessionUpdate::Kind. The enum has one more value than the table, `unknown` (8),
// which has no word and must never be used as an index here. It has to stay last in the enum for
// the other positions to hold.
constexpr std::array<std::string_view, 8> kUpdateWords = {
    "user_message_chunk", "agent_message_chunk", "agent_thought_chunk",
    "tool_call",          "tool_call_update",    "plan",
    "config_option_update", "available_commands_update"};

// The strict counterpart of lenientWord: a string outside the table throws and the message quotes
// it, where lenientWord would give nullopt.
template <typename Enum, std::size_t N>
Enum readWord(const JSONValue& value, const std::array<std::string_view, N>& words)
{
    std::string word = detail::readString(value);
    if (auto known = caseOfWord<Enum>(words, word))
        return *known;
    throw JSONDecodingError(fmt::format("\"{}\" is not a known word", word));
}

// A word that reads as absent when it is missing, not a string or not in the table.
template <typename Enum, std::size_t N>
std::optional<Enum> lenientWord(const JSONReader& reader, std::string_view key,
                                const std::array<std::string_view, N>& words)
{
    const JSONValue* member = reader.optional(key);
    // Tested before the lookup because the last line dereferences the string. A number under
    // "kind" therefore ends here as absent and does not throw.
    if (!member || !member->asString())
        return std::nullopt;
    return caseOfWord<Enum>(words, *member->asString());
}

// Shared by the three chunk kinds, whose payloads have the same shape. The result does not say
// which kind it was; the caller has to keep that beside it.
ContentChunk readChunk(const JSONReader& reader)
{
    return ContentChunk{reader.value<ContentBlock>("content"), reader.optionalString("messageId")};
}

} // namespace

std::string_view rawValue(ToolKind kind)
{
    // No range check: the cast is valid because each enumerator has a word at its own position.
    return kToolKindWords[static_cast<std::size_t>(kind)];
}

std::string_view rawValue(ToolCallStatus status)
{
    return kToolCallStatusWords[static_cast<std::size_t>(status)];
}

std::optional<ToolKind> toolKindFromRaw(std::string_view raw)
{
    return caseOfWord<ToolKind>(kToolKindWords, raw);
}

std::optional<ToolCallStatus> toolCallStatusFromRaw(std::string_view raw)
{
    return caseOfWord<ToolCallStatus>(kToolCallStatusWords, raw);
}

ToolKind readToolKind(const JSONValue& value)
{
    return readWord<ToolKind>(value, kToolKindWords);
}

ToolCallStatus readToolCallStatus(const JSONValue& value)
{
    return readWord<ToolCallStatus>(value, kToolCallStatusWords);
}

ToolCallLocation ToolCallLocation::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    return ToolCallLocation{reader.string("path"), reader.optionalInteger("line")};
}

JSONValue ToolCallLocation::toJSON() const
{
    return JSONWriter().set("path", path).setIfPresent("line", line).value();
}

// "toolCallId" is the one member that must be there. An unlisted kind or status becomes nullopt
// and toJSON then leaves the member out, so reading and writing back can lose such a word.
ToolCallUpdate ToolCallUpdate::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    ToolCallUpdate update;
    update.toolCallId = reader.string("toolCallId");
    update.title = reader.optionalString("title");
    update.kind = lenientWord<ToolKind>(reader, "kind", kToolKindWords);
    update.status = lenientWord<ToolCallStatus>(reader, "status", kToolCallStatusWords);
    // Outside the try below, so a decoding error raised here fails the whole tool call, unlike one
    // from the locations. The elements stay raw JSON and are not interpreted.
    update.content = reader.optionalValue<std::vector<JSONValue>>("content");
    try {
        // When this throws, the assignment has not happened and `locations` is still nullopt, the
        // same as if the member had not been sent.
        update.locations = reader.optionalValue<std::vector<ToolCallLocation>>("locations");
    } catch (const JSONDecodingError&) {
        // A list that does not read is dropped whole; the tool call still reads.
    }
    return update;
}

JSONValue ToolCallUpdate::toJSON() const
{
    // Absent fields are left out, not written as null, so the receiver can tell "not sent" from a
    // value.
    JSONWriter writer;
    writer.set("toolCallId", toolCallId).setIfPresent("title", title);
    if (kind)
        writer.set("kind", rawValue(*kind));
    if (status)
        writer.set("status", rawValue(*status));
    return writer.setIfPresent("content", content).setIfPresent("locations", locations).value();
}

// Reads through ToolCallUpdate, so both types share the same leniency for kind, status and
// locations, and then adds the demand for a title.
ToolCall ToolCall::fromJSON(const JSONValue& value)
{
    ToolCallUpdate update = ToolCallUpdate::fromJSON(value);
    // The dereference of `update.title` below relies on this read throwing when there is no title.
    if (!update.title)
        JSONReader(value).string("title"); // throws, naming the fault
    return ToolCall{std::move(update.toolCallId), std::move(*update.title), update.kind,
                    update.status, std::move(update.content), std::move(update.locations)};
}

JSONValue ToolCall::toJSON() const
{
    // Filled by position, so the members of ToolCallUpdate must keep this order. The title goes
    // into an optional that is always set, hence "title" is always written.
    return ToolCallUpdate{toolCallId, title, kind, status, content, locations}.toJSON();
}

// The three members are all required. Status and priority are kept as plain strings and not
// checked against a table, so words unknown here survive a round trip.
PlanEntry PlanEntry::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string content = reader.string("content");
    std::string status = reader.string("status");
    return PlanEntry{std::move(content), std::move(status), reader.string("priority")};
}

JSONValue PlanEntry::toJSON() const
{
    return JSONValue::object({{"content", content}, {"status", status}, {"priority", priority}});
}

// The name is required. A description or hint of the wrong type is ignored, so it cannot cost the
// whole command.
AvailableCommand AvailableCommand::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    AvailableCommand command;
    command.name = reader.string("name");
    if (const JSONValue* description = reader.optional("description"); description &&
                                                                        description->asString())
        command.description = *description->asString();
    if (const JSONValue* input = reader.optional("input")) {
        // An "input" without a string "hint" counts as no input at all, and toJSON will then not
        // write the member.
        const JSONValue* hint = input->member("hint");
        if (hint && hint->asString())
            command.input = Input{*hint->asString()};
    }
    return command;
}

JSONValue AvailableCommand::toJSON() const
{
    JSONWriter writer;
    // The description is written even when empty, so a command read without one is written back
    // with "".
    writer.set("name", name).set("description", description);
    if (input)
        writer.set("input", JSONValue::object({{"hint", input->hint}}));
    return writer.value();
}

// The constructor is private and does not check that kind and payload agree. These factories and
// fromJSON make the pairing, and toJSON relies on it. The three chunk kinds hold the same variant
// alternative, so m_kind alone tells them apart.
SessionUpdate SessionUpdate::userMessageChunk(ContentChunk chunk)
{
    return SessionUpdate(Kind::userMessageChunk, std::move(chunk));
}

SessionUpdate SessionUpdate::agentMessageChunk(ContentChunk chunk)
{
    return SessionUpdate(Kind::agentMessageChunk, std::move(chunk));
}

SessionUpdate SessionUpdate::agentThoughtChunk(ContentChunk chunk)
{
    return SessionUpdate(Kind::agentThoughtChunk, std::move(chunk));
}

SessionUpdate SessionUpdate::toolCall(ToolCall call)
{
    return SessionUpdate(Kind::toolCall, std::move(call));
}

SessionUpdate SessionUpdate::toolCallUpdate(ToolCallUpdate update)
{
    return SessionUpdate(Kind::toolCallUpdate, std::move(update));
}

SessionUpdate SessionUpdate::plan(std::vector<PlanEntry> entries)
{
    return SessionUpdate(Kind::plan, Plan{std::move(entries)});
}

SessionUpdate SessionUpdate::configOptions(std::vector<ConfigOption> options)
{
    return SessionUpdate(Kind::configOptions, std::move(options));
}

SessionUpdate SessionUpdate::availableCommands(std::vector<AvailableCommand> commands)
{
    return SessionUpdate(Kind::availableCommands, std::move(commands));
}

// Keeps both the word and the full object, which toJSON returns as it is.
SessionUpdate SessionUpdate::unknown(std::string kind, JSONValue raw)
{
    return SessionUpdate(Kind::unknown, Unknown{std::move(kind), std::move(raw)});
}

const std::vector<ConfigOption>* SessionUpdate::asConfigOptions() const
{
    return std::get_if<std::vector<ConfigOption>>(&m_payload);
}

const std::vector<AvailableCommand>* SessionUpdate::asAvailableCommands() const
{
    return std::get_if<std::vector<AvailableCommand>>(&m_payload);
}

SessionUpdate SessionUpdate::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string word = reader.string("sessionUpdate");
    // An unlisted word is not an error: the update is kept whole so that it can be written back
    // unchanged.
    auto kind = caseOfWord<Kind>(kUpdateWords, word);
    if (!kind)
        return unknown(std::move(word), value);
    switch (*kind) {
    case Kind::userMessageChunk:
    case Kind::agentMessageChunk:
    case Kind::agentThoughtChunk:
        return SessionUpdate(*kind, readChunk(reader));
    case Kind::toolCall:
        return toolCall(ToolCall::fromJSON(value));
    case Kind::toolCallUpdate:
        return toolCallUpdate(ToolCallUpdate::fromJSON(value));
    case Kind::plan:
        return plan(reader.value<std::vector<PlanEntry>>("entries"));
    case Kind::configOptions:
        return configOptions(reader.value<LenientConfigOptions>("configOptions").options);
    case Kind::availableCommands: {
        std::vector<AvailableCommand> commands;
        // The explicit return type makes the lambda hand out a reference; a deduced one would copy
        // the array. The read sits outside the loop's try, so a missing list fails the update,
        // while one bad element costs just itself.
        const auto& elements = JSONReader::within(
            "availableCommands", [&]() -> const JSONValue::Array& {
                return detail::readArray(reader.required("availableCommands"));
            });
        for (const JSONValue& element : elements) {
            try {
                commands.push_back(AvailableCommand::fromJSON(element));
            } catch (const JSONDecodingError&) {
                // A command that does not read is dropped; the others stay.
            }
        }
        return availableCommands(std::move(commands));
    }
    // The table has no word for this value, so the lookup does not produce it. `word` has not been
    // moved from on this path and is still usable below.
    case Kind::unknown:
        break;
    }
    return unknown(std::move(word), value);
}

JSONValue SessionUpdate::toJSON() const
{
    // Must come first: Kind::unknown is 8 and would index past the eight words at the end. The raw
    // object already carries its own "sessionUpdate" member.
    if (const Unknown* other = asUnknown())
        return other->raw;
    JSONValue payload;
    if (const ContentChunk* c = chunk()) {
        payload = JSONWriter()
                      .set("content", c->content)
                      .setIfPresent("messageId", c->messageId)
                      .value();
    } else if (const ToolCall* call = asToolCall()) {
        payload = call->toJSON();
    } else if (const ToolCallUpdate* update = asToolCallUpdate()) {
        payload = update->toJSON();
    } else if (const Plan* p = asPlan()) {
        payload = JSONValue::object({{"entries", toJSONValue(p->entries)}});
    } else if (const auto* options = asConfigOptions()) {
        payload = JSONValue::object({{"configOptions", toJSONValue(*options)}});
    } else if (const auto* commands = asAvailableCommands()) {
        payload = JSONValue::object({{"availableCommands", toJSONValue(*commands)}});
    }
    // With Unknown gone, each remaining alternative has a branch above that builds an object, so
    // asObject() has something to point to. A new payload type needs its own branch, or this
    // dereferences the result for a default JSONValue.
    JSONValue::Object object = *payload.asObject();
    // For example Kind::plan is 5 and writes "plan"; Kind::configOptions is 6 and writes
    // "config_option_update".
    object["sessionUpdate"] = kUpdateWords[static_cast<std::size_t>(m_kind)];
    return object;
}

SessionNotification SessionNotification::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    return SessionNotification{std::move(sessionId), reader.value<SessionUpdate>("update")};
}

JSONValue SessionNotification::toJSON() const
{
    return JSONValue::object({{"sessionId", sessionId}, {"update", update.toJSON()}});
}

} // namespace tollin

// Covers the same members as AvailableCommand's operator==, so equal commands hash alike. A member
// added to the struct should be added here too, or commands differing just in it will collide.
std::size_t std::hash<tollin::AvailableCommand>::operator()(
    const tollin::AvailableCommand& command) const noexcept
{
    std::size_t seed = std::hash<std::string>()(command.name);
    // Mixes in the shifted seed, so the order of the combine calls affects the result.
    auto combine = [&seed](std::size_t h) { seed ^= h + 0x9e3779b9 + (seed << 6) + (seed >> 2); };
    combine(std::hash<std::string>()(command.description));
    // Whether there is an input is mixed in as 0 or 1, which keeps an absent input apart from one
    // with an empty hint.
    combine(command.input.has_value());
    if (command.input)
        combine(std::hash<std::string>()(command.input->hint));
    return seed;
}
