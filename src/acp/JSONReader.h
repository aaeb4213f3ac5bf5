#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JSONValue.h"

namespace tollin {

// Reads the members of one JSON object by the rules every protocol record shares: a missing key
// and null are the same, keys nobody asks for are ignored, and a required key that is missing,
// null or of the wrong type throws a JSONDecodingError naming the key.
class JSONReader {
public:
    // Throws when the value is not an object.
    explicit JSONReader(const JSONValue& value);

    const JSONValue::Object& object() const { return *m_object; }

    // The member, or none when it is missing or null.
    const JSONValue* optional(std::string_view key) const;
    // The member; throws when it is missing or null.
    const JSONValue& required(std::string_view key) const;

    std::string string(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key) const;

    // The member read as a typed value (a record, or a vector of them); a failure inside names
    // this key in its path.
    template <typename T>
    T value(std::string_view key) const
    {
        const JSONValue& member = required(key);
        return within(key, [&] { return fromJSONValue<T>(member); });
    }
    template <typename T>
    std::optional<T> optionalValue(std::string_view key) const
    {
        const JSONValue* member = optional(key);
        if (!member)
            return std::nullopt;
        return within(key, [&] { return fromJSONValue<T>(*member); });
    }

    // Runs `read`, adding the key to the path of a JSONDecodingError it throws.
    template <typename Read>
    static auto within(std::string_view key, Read read) -> decltype(read())
    {
        try {
            return read();
        } catch (const JSONDecodingError& error) {
            throw error.within(key);
        }
    }

private:
    const JSONValue::Object* m_object;
};

// An object of members written in any order; optional members are added only when present.
class JSONWriter {
public:
    template <typename T>
    JSONWriter& set(std::string key, const T& value)
    {
        m_object.insert_or_assign(std::move(key), toJSONValue(value));
        return *this;
    }
    template <typename T>
    JSONWriter& setIfPresent(std::string key, const std::optional<T>& value)
    {
        if (value)
            set(std::move(key), *value);
        return *this;
    }

    // The object built; the writer is left empty.
    JSONValue value() { return JSONValue(std::move(m_object)); }

private:
    JSONValue::Object m_object;
};

} // namespace tollin
