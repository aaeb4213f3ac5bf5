#include "JSONValue.h"
#include "JSONWriting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "UTF8.h"

namespace tollin {

namespace {

// Reading and writing recurse once per level, on threads with ordinary stacks; a peer's line
// nested deeper than this is refused rather than allowed to overflow the stack.
constexpr int kMaximumDepth = 512;

const char* const kTooDeep = "the JSON nests too deeply";
const std::string kOutOfRange(kNumberOutOfRange);

// nlohmann's error for a number that reads as an infinity.
constexpr int kNumberOverflow = 406;

// The integer as a double; with `exact`, refused when the double is another number. 2^63 and
// 2^64 are exact doubles, and a double at or past them cannot be converted back.
template <typename Integer>
double integerNumber(Integer value, JSONValue::Integers integers)
{
    double number = static_cast<double>(value);
    constexpr double limit =
        std::is_signed_v<Integer> ? 9223372036854775808.0 : 18446744073709551616.0;
    if (integers == JSONValue::Integers::exact &&
        (number >= limit || static_cast<Integer>(number) != value))
        throw JSONDecodingError(fmt::format("{} cannot be held exactly as a number", value));
    return number;
}

// Builds the value straight from the parser's events, so that a message is parsed once and its
// strings are moved, not copied, into the value.
//
// For a message, a member of the top-level object that nests too deeply is left out and named
// rather than failing the whole, so that the rest of the message (its id above all) still reads.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    ValueBuilder(std::vector<UnreadableMember>* unreadableMembers, JSONValue::Integers integers)
        : m_unreadable(unreadableMembers), m_integers(integers)
    {
    }

    JSONValue take() { return std::move(m_root); }
    const std::string& failure() const { return m_failure; }
    bool overflowed() const { return m_overflowed; }

    bool null() override { return m_skipping > 0 || put(nullptr); }
    bool boolean(bool value) override { return m_skipping > 0 || put(value); }
    bool number_integer(number_integer_t value) override
    {
        return m_skipping > 0 || put(exactly([&] { return integerNumber(value, m_integers); }));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        return m_skipping > 0 || put(exactly([&] { return integerNumber(value, m_integers); }));
    }
    bool number_float(number_float_t value, const string_t&) override
    {
        return m_skipping > 0 || put(value);
    }
    bool string(string_t& value) override { return m_skipping > 0 || put(std::move(value)); }
    bool binary(binary_t&) override { return refuse("the text is not JSON"); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& value) override
    {
        if (m_skipping == 0)
            m_open.back().key = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override
    {
        if (error.id == kNumberOverflow) {
            m_overflowed = true;
            return refuse(kOutOfRange);
        }
        return refuse(fmt::format("the text is not JSON ({})", error.what()));
    }

private:
    struct Container {
        bool isArray;
        JSONValue::Array array;
        JSONValue::Object object;
        std::string key;
    };

    bool put(JSONValue value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return true;
        }
        Container& container = m_open.back();
        if (container.isArray)
            container.array.push_back(std::move(value));
        else
            container.object.insert_or_assign(std::move(container.key), std::move(value));
        return true;
    }
    bool open(bool isArray)
    {
        if (m_skipping > 0) {
            ++m_skipping;
            return true;
        }
        if (m_open.size() >= static_cast<std::size_t>(kMaximumDepth)) {
            if (!m_unreadable || m_open.front().isArray)
                return refuse(fmt::format("the JSON nests deeper than {} levels", kMaximumDepth));
            // Drop what was built of the member; skip the rest of it.
            m_unreadable->push_back({m_open.front().key, kTooDeep});
            m_skipping = m_open.size();
            m_open.resize(1);
            return true;
        }
        m_open.push_back(Container{isArray, {}, {}, {}});
        return true;
    }
    bool close()
    {
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        Container container = std::move(m_open.back());
        m_open.pop_back();
        if (container.isArray)
            return put(std::move(container.array));
        return put(std::move(container.object));
    }
    // Runs `read`, naming where the value stands in a failure it throws.
    template <typename Read>
    double exactly(Read read)
    {
        try {
            return read();
        } catch (const JSONDecodingError& error) {
            JSONDecodingError placed = error;
            for (auto open = m_open.rbegin(); open != m_open.rend(); ++open)
                placed = placed.within(open->isArray ? fmt::format("[{}]", open->array.size())
                                                     : open->key);
            throw placed;
        }
    }
    bool refuse(std::string failure)
    {
        if (m_failure.empty())
            m_failure = std::move(failure);
        return false;
    }

    std::vector<UnreadableMember>* m_unreadable;
    JSONValue::Integers m_integers;
    bool m_overflowed = false;
    std::size_t m_skipping = 0; // containers still open inside a skipped member
    JSONValue m_root;
    std::vector<Container> m_open;
    std::string m_failure;
};

// The key of a member as written (quotes and escapes included) as text.
std::string keyText(std::string_view quoted)
{
    try {
        return nlohmann::json::parse(quoted).get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return std::string(quoted.substr(1, quoted.size() - 2));
    }
}

// The text with every number beyond the range of a double written as 0, and the members of the
// top-level object that held one named in `members`. A number that stands anywhere else leaves
// nothing to read: throws.
std::string withoutOverflows(std::string_view text, std::vector<std::string>& members)
{
    std::string fixed;
    fixed.reserve(text.size());
    std::size_t copied = 0;
    int depth = 0;
    bool inObject = false;  // the top level is an object
    bool expectKey = false; // the next string at the top level is a key
    std::string key;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            if (depth == 1 && inObject && expectKey) {
                key = keyText(text.substr(i, end - i));
                expectKey = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            if (++depth == 1) {
                inObject = c == '{';
                expectKey = inObject;
            }
            ++i;
        } else if (c == '}' || c == ']') {
            --depth;
            ++i;
        } else if (c == ',') {
            expectKey = depth == 1 && inObject;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                         std::strchr(".eE+-", text[end])))
                ++end;
            if (isBeyondDouble(text.substr(i, end - i))) {
                if (depth < 1 || !inObject || expectKey)
                    throw JSONDecodingError(kOutOfRange);
                if (std::find(members.begin(), members.end(), key) == members.end())
                    members.push_back(key);
                fixed.append(text.substr(copied, i - copied)).append("0");
                copied = end;
            }
            i = end;
        } else {
            ++i;
        }
    }
    fixed.append(text.substr(copied));
    return fixed;
}

JSONValue parsedOnce(std::string_view text, std::vector<UnreadableMember>* unreadableMembers,
                     JSONValue::Integers integers, bool& overflowed)
{
    ValueBuilder builder(unreadableMembers, integers);
    bool read = false;
    try {
        read = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& error) {
        throw JSONDecodingError(fmt::format("the text is not JSON ({})", error.what()));
    }
    overflowed = builder.overflowed();
    if (!read)
        throw JSONDecodingError(builder.failure().empty() ? "the text is not JSON"
                                                          : builder.failure());
    return builder.take();
}

JSONValue parsed(std::string_view text, std::vector<UnreadableMember>* unreadableMembers,
                 JSONValue::Integers integers)
{
    // JSON holds no NUL byte anywhere (one in a string must be escaped), while the parser takes
    // one for the end of the text: a value followed by a NUL and anything at all would be read
    // as that value alone.
    if (text.find('\0') != std::string_view::npos)
        throw JSONDecodingError("the text is not JSON (it holds a NUL byte)");
    std::optional<std::string> fixed = wellFormedJSONText(text);
    if (fixed)
        text = *fixed;
    bool overflowed = false;
    try {
        std::vector<UnreadableMember> unreadable;
        JSONValue value =
            parsedOnce(text, unreadableMembers ? &unreadable : nullptr, integers, overflowed);
        if (unreadableMembers)
            unreadableMembers->insert(unreadableMembers->end(), unreadable.begin(),
                                      unreadable.end());
        return value;
    } catch (const JSONDecodingError&) {
        if (!overflowed || !unreadableMembers)
            throw;
    }
    // A message holding a number that a double cannot: read it without the members that hold
    // one, so that its id can still be answered. Only such messages pay for the second reading.
    std::vector<std::string> overflowing;
    const std::string readable = withoutOverflows(text, overflowing);
    std::vector<UnreadableMember> unreadable;
    JSONValue message = parsedOnce(readable, &unreadable, integers, overflowed);
    for (const std::string& key : overflowing) {
        if (auto* object = message.asObject())
            object->erase(key);
        if (std::none_of(unreadable.begin(), unreadable.end(),
                         [&](const UnreadableMember& m) { return m.key == key; }))
            unreadable.push_back({key, kOutOfRange});
    }
    unreadableMembers->insert(unreadableMembers->end(), unreadable.begin(), unreadable.end());
    return message;
}

// 2^53: below it every whole double is exactly an integer and is written as one.
constexpr double kExactIntegerLimit = 9007199254740992.0;

void writeNumber(std::string& text, double x)
{
    if (!std::isfinite(x))
        throw JSONEncodingError(fmt::format("{} cannot be written as JSON", x));
    if (std::round(x) == x && std::fabs(x) < kExactIntegerLimit) {
        char digits[24];
        auto end =
            std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(x)).ptr;
        text.append(digits, end);
        return;
    }
    // nlohmann's shortest form that reads back to the same double ("9.007199254740994e+15").
    text += nlohmann::json(x).dump();
}

void writeString(std::string& text, std::string_view s)
{
    bool ascii = true;
    for (char c : s)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii && !isValidUTF8(s)) {
        // The replacement of invalid bytes is nlohmann's own.
        text += nlohmann::json(std::string(s))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    text += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        text.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\b':
            text += "\\b";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\f':
            text += "\\f";
            break;
        case '\r':
            text += "\\r";
            break;
        default:
            text += fmt::format("\\u{:04x}", c);
            break;
        }
    }
    text.append(s.substr(run));
    text += '"';
}

// Writes compact JSON exactly as nlohmann's dump (with replacement of invalid UTF-8) would,
// without building its document first: long texts are copied in runs between the characters
// that need escaping.
class Writer {
public:
    std::string text;

    // About the length of the text, a little over: reserving it spares a long text the copies
    // (and the fresh pages) of growing step by step.
    static std::size_t estimate(const JSONValue& value)
    {
        switch (value.kind()) {
        case JSONValue::Kind::string:
            return value.asString()->size() + value.asString()->size() / 16 + 2;
        case JSONValue::Kind::array: {
            std::size_t size = 2;
            for (const auto& element : *value.asArray())
                size += estimate(element) + 1;
            return size;
        }
        case JSONValue::Kind::object: {
            std::size_t size = 2;
            for (const auto& [key, member] : *value.asObject())
                size += key.size() + 4 + estimate(member);
            return size;
        }
        default:
            return 24;
        }
    }

    void write(const JSONValue& value)
    {
        switch (value.kind()) {
        case JSONValue::Kind::null:
            text += "null";
            break;
        case JSONValue::Kind::boolean:
            text += *value.asBool() ? "true" : "false";
            break;
        case JSONValue::Kind::number:
            number(*value.asNumber());
            break;
        case JSONValue::Kind::string:
            string(*value.asString());
            break;
        case JSONValue::Kind::array: {
            text += '[';
            bool first = true;
            for (const auto& element : *value.asArray()) {
                if (!std::exchange(first, false))
                    text += ',';
                write(element);
            }
            text += ']';
            break;
        }
        case JSONValue::Kind::object: {
            text += '{';
            bool first = true;
            for (const auto& [key, member] : *value.asObject()) {
                if (!std::exchange(first, false))
                    text += ',';
                string(key);
                text += ':';
                write(member);
            }
            text += '}';
            break;
        }
        }
    }

private:
    void number(double x) { writeNumber(text, x); }
    void string(std::string_view s) { writeString(text, s); }
};

std::string describe(const JSONValue& value)
{
    return std::string(kindName(value.kind()));
}

} // namespace

JSONDecodingError::JSONDecodingError(std::string fault) : m_fault(std::move(fault)), m_text(m_fault)
{
}

JSONDecodingError JSONDecodingError::within(std::string_view component) const
{
    JSONDecodingError outer(m_fault);
    if (m_path.empty())
        outer.m_path = component;
    else if (m_path.front() == '[')
        outer.m_path = fmt::format("{}{}", component, m_path);
    else
        outer.m_path = fmt::format("{}.{}", component, m_path);
    outer.m_text = fmt::format("{}: {}", outer.m_path, m_fault);
    return outer;
}

std::string_view kindName(JSONValue::Kind kind)
{
    switch (kind) {
    case JSONValue::Kind::boolean:
        return "a Boolean";
    case JSONValue::Kind::number:
        return "a number";
    case JSONValue::Kind::string:
        return "a string";
    case JSONValue::Kind::array:
        return "an array";
    case JSONValue::Kind::object:
        return "an object";
    case JSONValue::Kind::null:
        return "null";
    }
    return "a value";
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements)
{
    return Array(elements);
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members)
{
    Object object;
    for (const auto& [key, value] : members)
        object.insert_or_assign(key, value);
    return object;
}

JSONValue JSONValue::parse(std::string_view text, Integers integers)
{
    return parsed(text, nullptr, integers);
}

JSONValue JSONValue::parseMessage(std::string_view text,
                                  std::vector<UnreadableMember>& unreadable)
{
    return parsed(text, &unreadable, Integers::nearest);
}

std::string JSONValue::serialized() const
{
    Writer writer;
    writer.text.reserve(Writer::estimate(*this));
    writer.write(*this);
    return std::move(writer.text);
}

void appendJSONString(std::string& out, std::string_view text)
{
    writeString(out, text);
}

void appendJSONNumber(std::string& out, double number)
{
    writeNumber(out, number);
}

std::optional<std::int64_t> JSONValue::integerValue() const
{
    const double* number = asNumber();
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number ||
        *number < -9223372036854775808.0 || *number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

const JSONValue* JSONValue::member(std::string_view key) const
{
    const Object* object = asObject();
    if (!object)
        return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
}

namespace detail {

namespace {
[[noreturn]] void mismatch(std::string_view expected, const JSONValue& found)
{
    throw JSONDecodingError(fmt::format("expected {}, found {}", expected, describe(found)));
}
} // namespace

bool readBool(const JSONValue& value)
{
    if (const bool* b = value.asBool())
        return *b;
    mismatch("a Boolean", value);
}

double readNumber(const JSONValue& value)
{
    if (const double* number = value.asNumber())
        return *number;
    mismatch("a number", value);
}

std::int64_t readInteger(const JSONValue& value)
{
    if (auto integer = value.integerValue())
        return *integer;
    if (const double* number = value.asNumber())
        throw JSONDecodingError(fmt::format("{} is not a whole number in the 64-bit range", *number));
    mismatch("an integer", value);
}

std::string readString(const JSONValue& value)
{
    if (const std::string* text = value.asString())
        return *text;
    mismatch("a string", value);
}

const JSONValue::Array& readArray(const JSONValue& value)
{
    if (const JSONValue::Array* array = value.asArray())
        return *array;
    mismatch("an array", value);
}

} // namespace detail

} // namespace tollin
