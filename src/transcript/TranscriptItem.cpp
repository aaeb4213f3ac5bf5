/*
 * Turns a list of transcript items into stored JSON text and back, and gives access to the message
 * text inside an item's kind. Writing appends each item directly to one string. Reading first
 * tries a quick pass over a simdjson document; if that pass has any doubt it gives up without a
 * reason, and the text is read again from the start through JSONValue, which produces the items or
 * an error with the path to the fault. Both readers and the writer share one table of case keys,
 * whose positions are the variant's indices, so the variant, the table and the two switches over
 * an index have to change together.
 */
#include "TranscriptItem.h"

#include "JSONWriting.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace tollin {

namespace {

using Reason = TranscriptDecodingError::Reason;

// The case keys of the kind object, in the order of TranscriptItem::Kind's alternatives. The
// store's full-text triggers read "user" and "agent" by these names.
constexpr std::array<std::string_view, 7> kCaseKeys = {"user", "agent",  "thought", "tool",
                                                       "plan", "notice", "turnEnd"};
// This catches a kind added without a key, but not two keys in the wrong order: the position alone
// links a key to its alternative, in the writer through `index()` and in the readers through their
// switches.
static_assert(kCaseKeys.size() == std::variant_size_v<TranscriptItem::Kind>);

// Merges several lambdas into one visitor, so that `std::visit` picks the handler by overload
// resolution. An exact handler wins over a generic `const auto&` one, which can therefore stand
// for the remaining kinds.
template <typename... Visitors> struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

// Reading. Each reader throws a TranscriptDecodingError whose path is relative to the value it
// was given; `within` adds the outer component as the failure travels out.

template <typename Read> auto within(std::string_view component, Read read) -> decltype(read())
{
    // The path grows from the inside out. A tool without a title in the fourth item fails with
    // "title", which becomes "tool.title", then "kind.tool.title" and at last
    // "[3].kind.tool.title".
    try {
        return read();
    } catch (const TranscriptDecodingError& error) {
        std::string path(component);
        // An empty path means that the component's own value was at fault, so the component stands
        // alone. An index joins without a dot: "_0" and "[2].status" give "_0[2].status".
        if (!error.path().empty())
            path += error.path().front() == '[' ? error.path() : "." + error.path();
        // A new error is thrown instead of the caught one because the constructor also composes
        // the full text from the path.
        throw TranscriptDecodingError(error.reason(), std::move(path), error.message());
    }
}

// The path is left empty for the caller's `within` to fill. Being `[[noreturn]]`, it can end a
// function that returns a value without a return after it.
[[noreturn]] void mismatch(std::string_view expected, const JSONValue& found)
{
    throw TranscriptDecodingError(
        Reason::typeMismatch, "",
        fmt::format("expected {}, found {}", expected, kindName(found.kind())));
}

// The reference points into the given value, which lets the readers below move texts out of it
// instead of copying them.
JSONValue::Object& objectOf(JSONValue& value)
{
    if (auto* object = value.asObject())
        return *object;
    mismatch("an object", value);
}

// A key that is present with null passes here; the reader of its type then refuses it as a
// mismatch.
JSONValue& required(JSONValue::Object& object, std::string_view key)
{
    auto found = object.find(key);
    // The key is itself the path here, so this function has to be called outside the `within` for
    // the same key, or the key would appear in the path twice.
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

// Moves the text out and leaves the value's string spent, so a member can be read this way only
// once.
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

// Two failures are told apart: a number that is not usable as a 64-bit integer, such as 1.5, is
// corrupted data, while a value that is no number at all is a type mismatch.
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

// Gives none when the member is missing or null. A word that `fromRaw` does not know is refused,
// not treated as absent, so an unknown state cannot quietly turn into no state.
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
    // Braces evaluate their parts from left to right, so when several members are bad the error
    // names the first in this order.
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
        // The number of entries read so far is the index of the current one, because an entry is
        // added only after it was read: the first is "[0]".
        for (JSONValue& element : *array)
            entries.push_back(
                within(fmt::format("[{}]", entries.size()), [&] { return planEntry(element); }));
        return entries;
    });
}

// `index` is a position in `kCaseKeys`, and the default stands for the last one, "turnEnd". The
// texts are moved out of the payload, which is of no use afterwards.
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
    // The whole object is gone through even after a match, since a second case key must be counted
    // to be refused. An empty object ends with 0 cases and fails in the same way.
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
    // The payload is checked to be an object inside `within`, so that a payload of another type is
    // reported under its case key.
    return within(kCaseKeys[*found], [&] { return payloadKind(*found, objectOf(*payload)); });
}

TranscriptItem itemOf(JSONValue& value)
{
    auto& object = objectOf(value);
    // The id and the kind are read in statements of their own because the order in which
    // constructor arguments are evaluated is unspecified. With several faults in one item, the id
    // is thus reported first, then the kind, then the revision.
    std::string id = string(object, "id");
    JSONValue& kind = required(object, "kind");
    TranscriptItem::Kind read = within("kind", [&] { return kindOf(kind); });
    return TranscriptItem(std::move(id), std::move(read), integer(object, "revision"));
}

// Reads a well-formed stored transcript several times faster than the general reader. It only
// ever accepts what the general reader accepts, with the same items: whatever it is not sure of
// (a refusal, a duplicate key, a number that only the general reader's rules settle, text that
// is not quite Unicode) it leaves to that reader, which then gives the items or its exact
// refusal. Stored transcripts are written by this program, so the fast path is the common one.
class FastReader {
public:
    static std::optional<std::vector<TranscriptItem>> read(std::string_view json)
    {
        // The parser owns the document that the elements and string views point into. It has to
        // outlive the reading, and the items must hold copies of their texts.
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        // The last argument lets simdjson copy the text into a padded buffer when needed: it reads
        // some bytes past the end, and a string view promises none there.
        if (parser.parse(json.data(), json.size(), true).get(root))
            return std::nullopt;
        try {
            simdjson::dom::array array;
            if (root.get_array().get(array))
                return std::nullopt;
            std::vector<TranscriptItem> items;
            items.reserve(array.size());
            for (simdjson::dom::element element : array)
                items.push_back(item(element));
            return items;
        } catch (const Unsure&) {
            // Items read up to this point are dropped, and the caller starts over from the text.
            return std::nullopt;
        }
    }

private:
    // Carries no detail, because the general reader finds the fault again and words the error.
    struct Unsure {};
    // The general reader's limit on nesting, counted from the array; what is ignored counts too.
    static constexpr int maximumDepth = 500;

    static simdjson::dom::object object(simdjson::dom::element element)
    {
        simdjson::dom::object value;
        if (element.get_object().get(value))
            throw Unsure{};
        return value;
    }
    static std::string string(simdjson::dom::element element)
    {
        std::string_view value;
        if (element.get_string().get(value))
            throw Unsure{};
        return std::string(value);
    }
    // A whole number as the general reader takes it: held exactly by a double.
    static std::int64_t integer(simdjson::dom::element element)
    {
        std::int64_t value = 0;
        if (!element.is_int64() || element.get_int64().get(value) || !exact(value))
            throw Unsure{};
        return value;
    }
    // The type is asked for before the value because simdjson's `get_double` would also convert
    // integers, rounding those that a double cannot hold. An integer goes through `integer` and
    // its exactness test instead; one beyond the signed 64-bit range is neither type and is left
    // to the general reader.
    static double number(simdjson::dom::element element)
    {
        if (element.is_int64())
            return double(integer(element));
        double value = 0;
        if (!element.is_double() || element.get_double().get(value))
            throw Unsure{};
        return value;
    }
    static bool exact(std::int64_t value)
    {
        const double number = double(value);
        // The largest 64-bit integer rounds up to 2^63, and converting that back would be
        // undefined, so the bound is tested first. Otherwise the round trip decides:
        // 9007199254740993 comes back as 9007199254740992 and is not exact.
        return number < 9223372036854775808.0 && std::int64_t(number) == value;
    }
    // A value whose key is not read: the general reader still refuses integers that a double
    // does not hold and nesting past its limit.
    static void ignored(simdjson::dom::element element, int depth)
    {
        switch (element.type()) {
        case simdjson::dom::element_type::INT64:
            // Called only for its exception; the number itself is not needed.
            integer(element);
            break;
        case simdjson::dom::element_type::UINT64:
            throw Unsure{};
        case simdjson::dom::element_type::ARRAY:
            // `depth` counts the containers around this value. An unread array directly in an item
            // arrives with 2, is itself the third level and passes 3 to its elements. A container
            // on level 500 still passes, one on level 501 does not, and plain values have no
            // limit.
            if (depth >= maximumDepth)
                throw Unsure{};
            for (simdjson::dom::element inner : simdjson::dom::array(element.get_array().value()))
                ignored(inner, depth + 1);
            break;
        case simdjson::dom::element_type::OBJECT:
            if (depth >= maximumDepth)
                throw Unsure{};
            for (simdjson::dom::key_value_pair field : object(element))
                ignored(field.value, depth + 1);
            break;
        default:
            break;
        }
    }
    // What to do with the value of one key.
    using Member = std::pair<std::string_view, std::function<void(simdjson::dom::element)>>;
    // Reads the keys of an object `depth` levels down: each of `members` once (a key given
    // twice is left to the general reader, where the last one wins), the first `required` of
    // them without fail; others are passed over.
    static void members(simdjson::dom::object object, int depth,
                        std::initializer_list<Member> members, std::size_t required)
    {
        // One bit for each listed member, in list order. Only listed keys are tracked, so an
        // unread key may occur twice.
        unsigned seen = 0;
        for (simdjson::dom::key_value_pair field : object) {
            unsigned bit = 1;
            const Member* member = members.begin();
            // Moves the bit along with the search: the first member has 1, the second 2, the third
            // 4.
            for (; member != members.end() && member->first != field.key; ++member)
                bit <<= 1;
            if (member == members.end()) {
                ignored(field.value, depth);
                continue;
            }
            if (seen & bit)
                throw Unsure{};
            seen |= bit;
            // The callbacks run in the order of the document, before it is known whether all
            // required members are there. What they have stored counts only if this function
            // returns normally.
            member->second(field.value);
        }
        // The lowest `required` bits: 3 gives binary 111, and 1 gives 001, the first member alone.
        // This is why the required members have to lead the list.
        const unsigned all = (1u << required) - 1;
        if ((seen & all) != all)
            throw Unsure{};
    }

    static TranscriptItem item(simdjson::dom::element element)
    {
        std::optional<std::string> id;
        std::optional<TranscriptItem::Kind> kind;
        std::int64_t revision = 0;
        // The depth is 2 because the item lies inside the outer array. All three members are
        // required, so both optionals hold a value when they are dereferenced below.
        members(object(element), 2,
                {{"id", [&](auto value) { id = string(value); }},
                 {"kind", [&](auto value) { kind = kindOf(value); }},
                 {"revision", [&](auto value) { revision = integer(value); }}},
                3);
        return TranscriptItem(std::move(*id), std::move(*kind), revision);
    }

    static TranscriptItem::Kind kindOf(simdjson::dom::element element)
    {
        std::optional<std::size_t> found;
        simdjson::dom::element payload;
        for (simdjson::dom::key_value_pair field : object(element)) {
            const auto at = std::find(kCaseKeys.begin(), kCaseKeys.end(), field.key);
            if (at == kCaseKeys.end()) {
                ignored(field.value, 3);
                continue;
            }
            // Covers two different case keys as well as the same one twice. The general reader
            // treats these cases differently, so the decision is left to it.
            if (found)
                throw Unsure{};
            found = std::size_t(at - kCaseKeys.begin());
            payload = field.value;
        }
        if (!found)
            throw Unsure{};
        return payloadOf(*found, object(payload));
    }

    // Reads the payload of the kinds that consist of a single text. Its object is the fourth
    // level, after the array, the item and the kind object.
    static std::string text(simdjson::dom::object payload)
    {
        std::string text;
        members(payload, 4, {{"_0", [&](auto value) { text = string(value); }}}, 1);
        return text;
    }

    // Null gives none, and a missing key never gets here, which leaves the caller's field as it
    // was. The view into the document is enough for the lookup, so the word is not copied.
    template <typename Enum>
    static std::optional<Enum> word(simdjson::dom::element element,
                                    std::optional<Enum> (*fromRaw)(std::string_view))
    {
        if (element.is_null())
            return std::nullopt;
        std::string_view raw;
        if (element.get_string().get(raw))
            throw Unsure{};
        if (auto known = fromRaw(raw))
            return known;
        throw Unsure{};
    }

    static TranscriptItem::Kind payloadOf(std::size_t index, simdjson::dom::object payload)
    {
        switch (index) {
        case 0:
            return TranscriptItem::User{text(payload)};
        case 1:
            return TranscriptItem::Agent{text(payload)};
        case 2:
            return TranscriptItem::Thought{text(payload)};
        case 5:
            return TranscriptItem::Notice{text(payload)};
        case 3: {
            TranscriptItem::Tool tool;
            // Only the title is required. A missing kind or status leaves its optional empty, the
            // same result as null.
            members(payload, 4,
                    {{"title", [&](auto value) { tool.title = string(value); }},
                     {"kind", [&](auto value) { tool.kind = word(value, &toolKindFromRaw); }},
                     {"status",
                      [&](auto value) { tool.status = word(value, &toolCallStatusFromRaw); }}},
                    1);
            return tool;
        }
        case 4: {
            std::vector<PlanEntry> entries;
            members(payload, 4,
                    {{"_0",
                      [&](auto value) {
                          simdjson::dom::array array;
                          if (value.get_array().get(array))
                              throw Unsure{};
                          // Entries are read on level 6: the payload is the fourth level, its
                          // array the fifth and each entry the sixth.
                          for (simdjson::dom::element entry : array)
                              entries.push_back(planEntry(entry));
                      }}},
                    1);
            return TranscriptItem::Plan{std::move(entries)};
        }
        default: {
            TranscriptItem::TurnEnd end;
            members(payload, 4,
                    {{"seconds", [&](auto value) { end.seconds = integer(value); }},
                     {"endedAt", [&](auto value) { end.endedAt = number(value); }},
                     {"text", [&](auto value) { end.text = string(value); }}},
                    3);
            return end;
        }
        }
    }

    static PlanEntry planEntry(simdjson::dom::element element)
    {
        PlanEntry entry;
        members(object(element), 6,
                {{"content", [&](auto value) { entry.content = string(value); }},
                 {"status", [&](auto value) { entry.status = string(value); }},
                 {"priority", [&](auto value) { entry.priority = string(value); }}},
                3);
        return entry;
    }
};

} // namespace

// The pointer leads into `kind` itself and holds only until that is destroyed or given another
// value. A turn's end gives null although it carries a text, as do tools and plans. The generic
// handler names its return type because `std::visit` needs the same type from every handler.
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

// `std::as_const` selects the other overload; without it this function would call itself without
// end. Casting the const away is allowed because the argument itself is not const.
std::string* messageText(TranscriptItem::Kind& kind)
{
    return const_cast<std::string*>(messageText(std::as_const(kind)));
}

// Builds the new kind from the given text alone, so the old text, which may be long, is never
// copied. Kinds without a message text come back as a plain copy and `text` is discarded.
TranscriptItem::Kind withMessageText(const TranscriptItem::Kind& kind, std::string text)
{
    return std::visit(
        [&](const auto& value) -> TranscriptItem::Kind {
            using Value = std::decay_t<decltype(value)>;
            // Has to be decided at compile time: the first branch would not compile for a plan,
            // which cannot be built from a string.
            if constexpr (std::is_same_v<Value, TranscriptItem::User> ||
                          std::is_same_v<Value, TranscriptItem::Agent> ||
                          std::is_same_v<Value, TranscriptItem::Thought> ||
                          std::is_same_v<Value, TranscriptItem::Notice>)
                return Value{std::move(text)};
            else
                return value;
        },
        kind);
}

// `m_text` is composed from the members, as the parameters have been moved from by then. Members
// are initialized in the order of their declaration, so `m_text` has to be declared after the
// other two. With an empty path the text is the message alone, without a leading colon.
TranscriptDecodingError::TranscriptDecodingError(Reason reason, std::string path,
                                                 std::string message)
    : m_reason(reason), m_path(std::move(path)), m_message(std::move(message)),
      m_text(m_path.empty() ? m_message : m_path + ": " + m_message)
{}

std::string encodeTranscript(const std::vector<TranscriptItem>& items)
{
    // Written straight from the items, keys in the order the value's sorted objects give them,
    // so that the text is the one the general writer makes without a copy of every text first.
    std::size_t size = 2;
    // A guess that spares most regrowing of the string, not a limit. Each item counts its id, 64
    // bytes for keys and punctuation, and its text plus a sixteenth for escapes: an id of 10 bytes
    // with a text of 1600 gives 10 + 64 + 1700 = 1774. Kinds without a message text count a flat
    // 64 instead.
    for (const TranscriptItem& item : items) {
        const std::string* text = messageText(item.kind);
        size += item.id().size() + 64 + (text ? text->size() + text->size() / 16 : 64);
    }
    std::string out;
    out.reserve(size);
    // Writes the name without escaping it, so it is fit only for fixed names that need none.
    const auto key = [&out](std::string_view name) {
        out += '"';
        out += name;
        out += "\":";
    };
    const auto textPayload = [&](const std::string& text) {
        key("_0");
        appendJSONString(out, text);
    };
    out += '[';
    for (const TranscriptItem& item : items) {
        // Only the opening bracket has been written before the first item, so a size of 1 means
        // that no comma is due.
        if (out.size() > 1)
            out += ',';
        out += '{';
        key("id");
        appendJSONString(out, item.id());
        out += ',';
        key("kind");
        out += '{';
        key(kCaseKeys[item.kind.index()]);
        out += '{';
        // There is no generic handler here on purpose of the type check: a kind added to the
        // variant without a way to write it does not compile.
        std::visit(
            Overloaded{
                [&](const TranscriptItem::User& user) { textPayload(user.text); },
                [&](const TranscriptItem::Agent& agent) { textPayload(agent.text); },
                [&](const TranscriptItem::Thought& thought) { textPayload(thought.text); },
                [&](const TranscriptItem::Notice& notice) { textPayload(notice.text); },
                [&](const TranscriptItem::Tool& tool) {
                    // An absent kind or status is left out rather than written as null; both
                    // readers take either form. The comma can follow each one directly because the
                    // title always comes after them.
                    if (tool.kind) {
                        key("kind");
                        appendJSONString(out, rawValue(*tool.kind));
                        out += ',';
                    }
                    if (tool.status) {
                        key("status");
                        appendJSONString(out, rawValue(*tool.status));
                        out += ',';
                    }
                    key("title");
                    appendJSONString(out, tool.title);
                },
                [&](const TranscriptItem::Plan& plan) {
                    key("_0");
                    out += toJSONValue(plan.entries).serialized();
                },
                [&](const TranscriptItem::TurnEnd& end) {
                    key("endedAt");
                    appendJSONNumber(out, end.endedAt);
                    out += ',';
                    key("seconds");
                    // A double holds each whole number up to 2^53 exactly, and both readers refuse
                    // an integer that it does not hold. A larger count that got rounded here would
                    // be read back as a different number.
                    appendJSONNumber(out, double(end.seconds));
                    out += ',';
                    key("text");
                    appendJSONString(out, end.text);
                },
            },
            item.kind);
        // Closes the payload and the kind object but not the item, which still takes its revision:
        // {"id":"item-1","kind":{"user":{"_0":"hi"}},"revision": and then the number.
        out += "}},";
        key("revision");
        appendJSONNumber(out, double(item.revision));
        out += '}';
    }
    out += ']';
    return out;
}

std::vector<TranscriptItem> decodeTranscript(std::string_view json)
{
    // No result here does not mean that the text is bad, only that the general reader has to
    // decide.
    if (auto items = FastReader::read(json))
        return std::move(*items);
    JSONValue value;
    try {
        value = JSONValue::parse(json, JSONValue::Integers::exact);
    } catch (const JSONDecodingError& error) {
        // Faults in the JSON itself are turned into the same error type as faults in the items, so
        // a caller has one type to catch for both.
        throw TranscriptDecodingError(Reason::dataCorrupted, error.path(), error.fault());
    }
    // The parsed value is this reader's own: its texts are moved into the items.
    auto* array = value.asArray();
    // Nothing encloses the outermost value, so this error keeps an empty path. An empty array is
    // valid and gives no items.
    if (!array)
        mismatch("an array", value);
    std::vector<TranscriptItem> items;
    items.reserve(array->size());
    for (JSONValue& element : *array)
        items.push_back(within(fmt::format("[{}]", items.size()), [&] { return itemOf(element); }));
    return items;
}

} // namespace tollin
