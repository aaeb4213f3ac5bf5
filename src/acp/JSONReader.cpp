/*
 * Looks up members of one JSON object by key; the typed readers convert what required() or
 * optional() finds, through the value templates.
 */
#include "JSONReader.h"

#include <fmt/format.h>

namespace tollin {

// Only a pointer to the object is kept, so the value must outlive the reader and the members it
// hands out.
JSONReader::JSONReader(const JSONValue& value) : m_object(value.asObject())
{
    if (!m_object)
        throw JSONDecodingError(fmt::format("expected an object, found {}", kindName(value.kind())));
}

const JSONValue* JSONReader::optional(std::string_view key) const
{
    auto found = m_object->find(key);
    if (found == m_object->end() || found->second.isNull())
        return nullptr;
    return &found->second;
}

const JSONValue& JSONReader::required(std::string_view key) const
{
    auto found = m_object->find(key);
    if (found == m_object->end())
        throw JSONDecodingError("key not found").within(key);
    // For key "id", null reads "id: expected a value, found null", a missing one "id: key not
    // found".
    if (found->second.isNull())
        throw JSONDecodingError("expected a value, found null").within(key);
    return found->second;
}

std::string JSONReader::string(std::string_view key) const
{
    return value<std::string>(key);
}

std::optional<std::string> JSONReader::optionalString(std::string_view key) const
{
    // Gives none only for missing or null; a failed conversion still throws.
    return optionalValue<std::string>(key);
}

bool JSONReader::boolean(std::string_view key) const
{
    return value<bool>(key);
}

std::int64_t JSONReader::integer(std::string_view key) const
{
    return value<std::int64_t>(key);
}

std::optional<std::int64_t> JSONReader::optionalInteger(std::string_view key) const
{
    return optionalValue<std::int64_t>(key);
}

} // namespace tollin
