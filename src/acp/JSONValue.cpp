#include "JSONValue.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

JSONValue fromNlohmann(const nlohmann::json& json, JSONValue::Integers integers)
{
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::null:
        return nullptr;
    case Type::boolean:
        return json.get<bool>();
    case Type::number_integer:
        return integerNumber(json.get<std::int64_t>(), integers);
    case Type::number_unsigned:
        return integerNumber(json.get<std::uint64_t>(), integers);
    case Type::number_float:
        return json.get<double>();
    case Type::string:
        return json.get_ref<const std::string&>();
    case Type::array: {
        JSONValue::Array array;
        array.reserve(json.size());
        for (const auto& element : json) {
            try {
                array.push_back(fromNlohmann(element, integers));
            } catch (const JSONDecodingError& error) {
                throw error.within(fmt::format("[{}]", array.size()));
            }
        }
        return array;
    }
    case Type::object: {
        JSONValue::Object object;
        for (const auto& [key, member] : json.items()) {
            try {
                object.insert_or_assign(key, fromNlohmann(member, integers));
            } catch (const JSONDecodingError& error) {
                throw error.within(key);
            }
        }
        return object;
    }
    default:
        throw JSONDecodingError("the text is not JSON");
    }
}

// 2^53: below it every whole double is exactly an integer and is written as one.
constexpr double kExactIntegerLimit = 9007199254740992.0;

nlohmann::json toNlohmann(const JSONValue& value)
{
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return nullptr;
    case JSONValue::Kind::boolean:
        return *value.asBool();
    case JSONValue::Kind::number: {
        double x = *value.asNumber();
        if (!std::isfinite(x))
            throw JSONEncodingError(fmt::format("{} cannot be written as JSON", x));
        if (std::round(x) == x && std::fabs(x) < kExactIntegerLimit)
            return static_cast<std::int64_t>(x);
        return x;
    }
    case JSONValue::Kind::string:
        return *value.asString();
    case JSONValue::Kind::array: {
        auto array = nlohmann::json::array();
        for (const auto& element : *value.asArray())
            array.push_back(toNlohmann(element));
        return array;
    }
    case JSONValue::Kind::object: {
        auto object = nlohmann::json::object();
        for (const auto& [key, member] : *value.asObject())
            object[key] = toNlohmann(member);
        return object;
    }
    }
    return nullptr;
}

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
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw JSONDecodingError(fmt::format("the text is not JSON ({})", error.what()));
    }
    return fromNlohmann(json, integers);
}

std::string JSONValue::serialized() const
{
    return toNlohmann(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
