#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tollin {

// A value that could not be read: the text is not JSON, or a typed value found a missing key, a
// null or a value of another type. The text names the key path and the fault
// ("update.content.text: expected a string, found a number").
class JSONDecodingError : public std::exception {
public:
    explicit JSONDecodingError(std::string fault);

    // The same fault, one level further out: `component` is a key, or an index as "[3]".
    JSONDecodingError within(std::string_view component) const;

    const std::string& path() const { return m_path; }
    const std::string& fault() const { return m_fault; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_path;
    std::string m_fault;
    std::string m_text;
};

// A value that JSON cannot carry: a NaN or an infinite number.
class JSONEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fault of text holding a number beyond the range of a double.
inline constexpr std::string_view kNumberOutOfRange = "a number is out of range";

// A member of a peer's message that could not be read, and why ("the JSON nests too deeply",
// "a number is out of range").
struct UnreadableMember {
    std::string key;
    std::string reason;
    bool operator==(const UnreadableMember&) const = default;
};

// Any JSON value. Every number is held as a 64-bit float; there is no integer case.
class JSONValue {
public:
    enum class Kind { boolean, number, string, array, object, null };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : m_value(value) {}
    JSONValue(double value) : m_value(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JSONValue(T value) : m_value(static_cast<double>(value))
    {
    }
    JSONValue(const char* value) : m_value(std::string(value)) {}
    JSONValue(std::string_view value) : m_value(std::string(value)) {}
    JSONValue(std::string value) : m_value(std::move(value)) {}
    JSONValue(Array value) : m_value(std::move(value)) {}
    JSONValue(Object value) : m_value(std::move(value)) {}

    // Literal forms. In an object literal a key that occurs twice keeps the later value.
    static JSONValue array(std::initializer_list<JSONValue> elements);
    static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members);

    // How a whole number in the text that a double cannot hold exactly is read: as the nearest
    // double, or refused (for stored data, where a silently changed counter is lost data).
    enum class Integers { nearest, exact };

    // Reads JSON text; throws JSONDecodingError for text that is not one JSON value (or that
    // nests deeper than a reader on a thread's stack can safely follow, or holds a number beyond
    // the range of a double, such as 1e400), and with
    // `Integers::exact` for a whole number beyond what a double holds exactly, naming its path.
    // Text that is not quite Unicode is read leniently: ill-formed UTF-8 in a string, and an
    // escaped surrogate without its other half, each read as U+FFFD.
    static JSONValue parse(std::string_view text, Integers integers = Integers::nearest);
    // The same for one message of a peer, except that a member of a top-level object that nests
    // too deeply or holds a number out of range is left out and named in `unreadable`, so that
    // the rest (the id above all) still reads.
    static JSONValue parseMessage(std::string_view text,
                                  std::vector<UnreadableMember>& unreadable);

    // Compact JSON text. Whole numbers below 2^53 in magnitude are written as integers (3.0 as
    // 3, -0.0 as 0), others so that they read back to the same float. Throws JSONEncodingError
    // for a NaN or an infinity anywhere inside; nothing partial is produced.
    std::string serialized() const;

    // A typed value through its JSON text: what it holds is exactly what its JSON form holds.
    template <typename T>
    static JSONValue encoding(const T& value);
    // This value read as a typed value, as if it had arrived as JSON text.
    template <typename T>
    T decode() const;

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::null; }
    const bool* asBool() const { return std::get_if<bool>(&m_value); }
    const double* asNumber() const { return std::get_if<double>(&m_value); }
    const std::string* asString() const { return std::get_if<std::string>(&m_value); }
    const Array* asArray() const { return std::get_if<Array>(&m_value); }
    const Object* asObject() const { return std::get_if<Object>(&m_value); }
    // The same, for a reader that takes the contents over (moving texts out of a parsed value).
    std::string* asString() { return std::get_if<std::string>(&m_value); }
    Array* asArray() { return std::get_if<Array>(&m_value); }
    Object* asObject() { return std::get_if<Object>(&m_value); }

    // The number as a signed 64-bit integer when it is finite, whole and inside that range;
    // none otherwise (converting any other double would be undefined).
    std::optional<std::int64_t> integerValue() const;

    // The member under the key; none when this is not an object or has no such key.
    const JSONValue* member(std::string_view key) const;

    // Structural: 0 equals -0, NaN equals nothing, objects compare as sets of members.
    bool operator==(const JSONValue& other) const { return m_value == other.m_value; }

private:
    std::variant<bool, double, std::string, Array, Object, std::nullptr_t> m_value{std::in_place_type<std::nullptr_t>, nullptr};
};

std::string_view kindName(JSONValue::Kind kind);

// How typed values reach and leave JSONValue: a type either has `JSONValue toJSON() const` and
// `static T fromJSON(const JSONValue&)`, or is one of the plain types below.
template <typename T>
JSONValue toJSONValue(const T& value)
{
    if constexpr (requires { value.toJSON(); }) {
        return value.toJSON();
    } else if constexpr (requires { typename T::value_type; value.begin(); } &&
                         !std::is_convertible_v<T, std::string_view> &&
                         !std::same_as<T, JSONValue::Object>) {
        JSONValue::Array array;
        array.reserve(value.size());
        for (const auto& element : value)
            array.push_back(toJSONValue(element));
        return array;
    } else {
        return JSONValue(value);
    }
}

namespace detail {
bool readBool(const JSONValue& value);
double readNumber(const JSONValue& value);
std::int64_t readInteger(const JSONValue& value);
std::string readString(const JSONValue& value);
const JSONValue::Array& readArray(const JSONValue& value);
} // namespace detail

template <typename T>
T fromJSONValue(const JSONValue& value)
{
    if constexpr (std::same_as<T, JSONValue>) {
        return value;
    } else if constexpr (requires { T::fromJSON(value); }) {
        return T::fromJSON(value);
    } else if constexpr (std::same_as<T, bool>) {
        return detail::readBool(value);
    } else if constexpr (std::integral<T>) {
        return static_cast<T>(detail::readInteger(value));
    } else if constexpr (std::floating_point<T>) {
        return static_cast<T>(detail::readNumber(value));
    } else if constexpr (std::same_as<T, std::string>) {
        return detail::readString(value);
    } else {
        // A vector of readable elements.
        T result;
        const auto& array = detail::readArray(value);
        result.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            try {
                result.push_back(fromJSONValue<typename T::value_type>(array[i]));
            } catch (const JSONDecodingError& error) {
                throw error.within("[" + std::to_string(i) + "]");
            }
        }
        return result;
    }
}

template <typename T>
JSONValue JSONValue::encoding(const T& value)
{
    return parse(toJSONValue(value).serialized());
}

template <typename T>
T JSONValue::decode() const
{
    return fromJSONValue<T>(parse(serialized()));
}

} // namespace tollin
