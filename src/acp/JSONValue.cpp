#include "JSONValue.h"

#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "UTF8.h"

namespace tollin {

namespace {

// Reading and writing recurse once per level, on threads with ordinary stacks; a peer's line
// nested deeper than this is refused rather than allowed to overflow the stack.
constexpr int kMaximumDepth = 512;

bool nestsTooDeeply(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaximumDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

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

// Builds the value while nlohmann reads the text, without a document of its own in between:
// each text is moved, not copied, into its place.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(JSONValue::Integers integers) : m_integers(integers) {}

    JSONValue root;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override
    {
        return add(exactly([&] { return integerNumber(value, m_integers); }));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        return add(exactly([&] { return integerNumber(value, m_integers); }));
    }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t&) override { return add(nullptr); } // JSON text holds none
    bool start_object(std::size_t) override
    {
        m_open.push_back({true, {}, {}, {}});
        return true;
    }
    bool key(string_t& value) override
    {
        m_open.back().key = std::move(value);
        return true;
    }
    bool end_object() override
    {
        JSONValue value(std::move(m_open.back().object));
        m_open.pop_back();
        return add(std::move(value));
    }
    bool start_array(std::size_t) override
    {
        m_open.push_back({false, {}, {}, {}});
        return true;
    }
    bool end_array() override
    {
        JSONValue value(std::move(m_open.back().array));
        m_open.pop_back();
        return add(std::move(value));
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override
    {
        throw JSONDecodingError(fmt::format("the text is not JSON ({})", error.what()));
    }

private:
    struct Open {
        bool isObject;
        JSONValue::Object object;
        JSONValue::Array array;
        std::string key;
    };

    bool add(JSONValue value)
    {
        if (m_open.empty())
            root = std::move(value);
        else if (m_open.back().isObject)
            m_open.back().object.insert_or_assign(std::move(m_open.back().key), std::move(value));
        else
            m_open.back().array.push_back(std::move(value));
        return true;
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
                placed = placed.within(open->isObject ? open->key
                                                      : fmt::format("[{}]", open->array.size()));
            throw placed;
        }
    }

    JSONValue::Integers m_integers;
    std::vector<Open> m_open;
};

// 2^53: below it every whole double is exactly an integer and is written as one.
constexpr double kExactIntegerLimit = 9007199254740992.0;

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
    void number(double x)
    {
        if (!std::isfinite(x))
            throw JSONEncodingError(fmt::format("{} cannot be written as JSON", x));
        if (std::round(x) == x && std::fabs(x) < kExactIntegerLimit) {
            char digits[24];
            auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(x)).ptr;
            text.append(digits, end);
            return;
        }
        // nlohmann's shortest form that reads back to the same double ("9.007199254740994e+15").
        text += nlohmann::json(x).dump();
    }

    void string(const std::string& s)
    {
        bool ascii = true;
        for (char c : s)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (!ascii && !isValidUTF8(s)) {
            // The replacement of invalid bytes is nlohmann's own.
            text += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
        text += '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            text.append(s, run, i - run);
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
        text.append(s, run, std::string::npos);
        text += '"';
    }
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
    if (nestsTooDeeply(text))
        throw JSONDecodingError(fmt::format("the JSON nests deeper than {} levels", kMaximumDepth));
    Builder builder(integers);
    try {
        nlohmann::json::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& error) {
        throw JSONDecodingError(fmt::format("the text is not JSON ({})", error.what()));
    }
    return std::move(builder.root);
}

std::string JSONValue::serialized() const
{
    Writer writer;
    writer.text.reserve(Writer::estimate(*this));
    writer.write(*this);
    return std::move(writer.text);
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
