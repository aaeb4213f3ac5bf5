#include "TranscriptItem.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tollin {

namespace {

using Reason = TranscriptDecodingError::Reason;

// The case keys of the kind object, in the order of TranscriptItem::Kind's alternatives. The
// store's full-text triggers read "user" and "agent" by these names.
constexpr std::array<std::string_view, 7> kCaseKeys = {"user", "agent",  "thought", "tool",
                                                       "plan", "notice", "turnEnd"};
static_assert(kCaseKeys.size() == std::variant_size_v<TranscriptItem::Kind>);

template <typename... Visitors> struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

// The objects are built member by member: a braced list would copy every text once more.
JSONValue textPayload(const std::string& text)
{
    JSONValue::Object payload;
    payload.emplace("_0", text);
    return payload;
}

JSONValue payloadJSON(const TranscriptItem::Kind& kind)
{
    return std::visit(
        Overloaded{
            [](const TranscriptItem::User& user) { return textPayload(user.text); },
            [](const TranscriptItem::Agent& agent) { return textPayload(agent.text); },
            [](const TranscriptItem::Thought& thought) { return textPayload(thought.text); },
            [](const TranscriptItem::Notice& notice) { return textPayload(notice.text); },
            [](const TranscriptItem::Tool& tool) {
                JSONValue::Object payload;
                payload.emplace("title", tool.title);
                if (tool.kind)
                    payload.emplace("kind", rawValue(*tool.kind));
                if (tool.status)
                    payload.emplace("status", rawValue(*tool.status));
                return JSONValue(std::move(payload));
            },
            [](const TranscriptItem::Plan& plan) {
                JSONValue::Object payload;
                payload.emplace("_0", toJSONValue(plan.entries));
                return JSONValue(std::move(payload));
            },
            [](const TranscriptItem::TurnEnd& end) {
                JSONValue::Object payload;
                payload.emplace("seconds", end.seconds);
                payload.emplace("endedAt", end.endedAt);
                payload.emplace("text", end.text);
                return JSONValue(std::move(payload));
            },
        },
        kind);
}

JSONValue itemJSON(const TranscriptItem& item)
{
    JSONValue::Object kind;
    kind.emplace(kCaseKeys[item.kind.index()], payloadJSON(item.kind));
    JSONValue::Object object;
    object.emplace("id", item.id());
    object.emplace("kind", std::move(kind));
    object.emplace("revision", item.revision);
    return object;
}

// Reading. Each reader throws a TranscriptDecodingError whose path is relative to the value it
// was given; `within` adds the outer component as the failure travels out.

template <typename Read> auto within(std::string_view component, Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const TranscriptDecodingError& error) {
        std::string path(component);
        if (!error.path().empty())
            path += error.path().front() == '[' ? error.path() : "." + error.path();
        throw TranscriptDecodingError(error.reason(), std::move(path), error.message());
    }
}

[[noreturn]] void mismatch(std::string_view expected, const JSONValue& found)
{
    throw TranscriptDecodingError(
        Reason::typeMismatch, "",
        fmt::format("expected {}, found {}", expected, kindName(found.kind())));
}

JSONValue::Object& objectOf(JSONValue& value)
{
    if (auto* object = value.asObject())
        return *object;
    mismatch("an object", value);
}

JSONValue& required(JSONValue::Object& object, std::string_view key)
{
    auto found = object.find(key);
    if (found == object.end())
        throw TranscriptDecodingError(Reason::keyNotFound, std::string(key), "key not found");
    return found->second;
}

// A member that a missing key and null both leave absent.
JSONValue* optional(JSONValue::Object& object, std::string_view key)
{
    auto found = object.find(key);
    return found == object.end() || found->second.isNull() ? nullptr : &found->second;
}

std::string stringOf(JSONValue& value)
{
    if (auto* text = value.asString())
        return std::move(*text);
    mismatch("a string", value);
}

std::string string(JSONValue::Object& object, std::string_view key)
{
    JSONValue& member = required(object, key);
    return within(key, [&] { return stringOf(member); });
}

double number(JSONValue::Object& object, std::string_view key)
{
    JSONValue& member = required(object, key);
    return within(key, [&] {
        if (const double* x = member.asNumber())
            return *x;
        mismatch("a number", member);
    });
}

std::int64_t integer(JSONValue::Object& object, std::string_view key)
{
    JSONValue& member = required(object, key);
    return within(key, [&]() -> std::int64_t {
        if (auto whole = member.integerValue())
            return *whole;
        if (const double* x = member.asNumber())
            throw TranscriptDecodingError(
                Reason::dataCorrupted, "",
                fmt::format("{} is not a whole number in the 64-bit range", *x));
        mismatch("an integer", member);
    });
}

template <typename Enum>
std::optional<Enum> word(JSONValue::Object& object, std::string_view key,
                         std::optional<Enum> (*fromRaw)(std::string_view), std::string_view what)
{
    JSONValue* member = optional(object, key);
    if (!member)
        return std::nullopt;
    return within(key, [&] {
        std::string raw = stringOf(*member);
        if (auto known = fromRaw(raw))
            return known;
        throw TranscriptDecodingError(Reason::dataCorrupted, "",
                                      fmt::format("\"{}\" is not {}", raw, what));
    });
}

PlanEntry planEntry(JSONValue& value)
{
    auto& object = objectOf(value);
    return PlanEntry{string(object, "content"), string(object, "status"),
                     string(object, "priority")};
}

std::vector<PlanEntry> planEntries(JSONValue::Object& payload)
{
    JSONValue& member = required(payload, "_0");
    return within("_0", [&] {
        auto* array = member.asArray();
        if (!array)
            mismatch("an array", member);
        std::vector<PlanEntry> entries;
        entries.reserve(array->size());
        for (JSONValue& element : *array)
            entries.push_back(
                within(fmt::format("[{}]", entries.size()), [&] { return planEntry(element); }));
        return entries;
    });
}

TranscriptItem::Kind payloadKind(std::size_t index, JSONValue::Object& payload)
{
    switch (index) {
    case 0:
        return TranscriptItem::User{string(payload, "_0")};
    case 1:
        return TranscriptItem::Agent{string(payload, "_0")};
    case 2:
        return TranscriptItem::Thought{string(payload, "_0")};
    case 3:
        return TranscriptItem::Tool{
            string(payload, "title"), word(payload, "kind", &toolKindFromRaw, "a tool kind"),
            word(payload, "status", &toolCallStatusFromRaw, "a tool call status")};
    case 4:
        return TranscriptItem::Plan{planEntries(payload)};
    case 5:
        return TranscriptItem::Notice{string(payload, "_0")};
    default:
        return TranscriptItem::TurnEnd{integer(payload, "seconds"), number(payload, "endedAt"),
                                       string(payload, "text")};
    }
}

TranscriptItem::Kind kindOf(JSONValue& value)
{
    auto& object = objectOf(value);
    // Keys that are not case keys are passed over; exactly one case key must remain.
    std::optional<std::size_t> found;
    JSONValue* payload = nullptr;
    int cases = 0;
    for (auto& [key, member] : object) {
        for (std::size_t i = 0; i < kCaseKeys.size(); ++i) {
            if (key == kCaseKeys[i]) {
                ++cases;
                found = i;
                payload = &member;
            }
        }
    }
    if (cases != 1)
        throw TranscriptDecodingError(Reason::typeMismatch, "",
                                      "Invalid number of keys found, expected one.");
    return within(kCaseKeys[*found], [&] { return payloadKind(*found, objectOf(*payload)); });
}

TranscriptItem itemOf(JSONValue& value)
{
    auto& object = objectOf(value);
    std::string id = string(object, "id");
    JSONValue& kind = required(object, "kind");
    TranscriptItem::Kind read = within("kind", [&] { return kindOf(kind); });
    return TranscriptItem(std::move(id), std::move(read), integer(object, "revision"));
}

} // namespace

const std::string* messageText(const TranscriptItem::Kind& kind)
{
    return std::visit(Overloaded{
                          [](const TranscriptItem::User& user) { return &user.text; },
                          [](const TranscriptItem::Agent& agent) { return &agent.text; },
                          [](const TranscriptItem::Thought& thought) { return &thought.text; },
                          [](const TranscriptItem::Notice& notice) { return &notice.text; },
                          [](const auto&) -> const std::string* { return nullptr; },
                      },
                      kind);
}

std::string* messageText(TranscriptItem::Kind& kind)
{
    return const_cast<std::string*>(messageText(std::as_const(kind)));
}

TranscriptDecodingError::TranscriptDecodingError(Reason reason, std::string path,
                                                 std::string message)
    : m_reason(reason), m_path(std::move(path)), m_message(std::move(message)),
      m_text(m_path.empty() ? m_message : m_path + ": " + m_message)
{}

std::string encodeTranscript(const std::vector<TranscriptItem>& items)
{
    JSONValue::Array array;
    array.reserve(items.size());
    for (const TranscriptItem& item : items)
        array.push_back(itemJSON(item));
    return JSONValue(std::move(array)).serialized();
}

std::vector<TranscriptItem> decodeTranscript(std::string_view json)
{
    JSONValue value;
    try {
        value = JSONValue::parse(json, JSONValue::Integers::exact);
    } catch (const JSONDecodingError& error) {
        throw TranscriptDecodingError(Reason::dataCorrupted, error.path(), error.fault());
    }
    // The parsed value is this reader's own: its texts are moved into the items.
    auto* array = value.asArray();
    if (!array)
        mismatch("an array", value);
    std::vector<TranscriptItem> items;
    items.reserve(array->size());
    for (JSONValue& element : *array)
        items.push_back(within(fmt::format("[{}]", items.size()), [&] { return itemOf(element); }));
    return items;
}

} // namespace tollin
