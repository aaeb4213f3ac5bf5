#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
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

// The case whose raw word, in the table ordered as the enumeration, equals the word exactly.
template <typename Enum, std::size_t N>
std::optional<Enum> caseOfWord(const std::array<std::string_view, N>& words, std::string_view word)
{
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == word)
            return static_cast<Enum>(i);
    return std::nullopt;
}

// A string-valued enumeration that keeps words outside its table, so that an unknown word is
// handed on and written back exactly as it came. `Words::words` holds the raw strings of the
// known cases in the order of `Words::Case`, whose last case is `other`. Two values are equal
// when their words are.
template <typename Words>
class OpenWord {
public:
    using Case = typename Words::Case;

    // Never fails: a word outside the table is `other`, kept unchanged.
    explicit OpenWord(std::string word) : m_raw(std::move(word)) {}
    // A known case; `other` has no word of its own and throws std::invalid_argument.
    OpenWord(Case known)
    {
        auto index = static_cast<std::size_t>(known);
        if (index >= Words::words.size())
            throw std::invalid_argument("the other case needs its word");
        m_raw = Words::words[index];
    }

    Case kind() const { return caseOfWord<Case>(Words::words, m_raw).value_or(Case::other); }
    const std::string& rawValue() const { return m_raw; }

    static OpenWord fromJSON(const JSONValue& value) { return OpenWord(detail::readString(value)); }
    JSONValue toJSON() const { return m_raw; }

    bool operator==(const OpenWord&) const = default;

private:
    std::string m_raw;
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
