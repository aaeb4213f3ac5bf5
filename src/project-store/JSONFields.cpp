/*
 * Parses JSON text and reads typed values out of it, reporting every mismatch as Unreadable so
 * that a caller has one type to catch. A reader parses first, looks a key up with field or
 * required, then passes the value to a typed reader. Lookups point into the caller's object, which
 * must outlive them.
 */
#include "JSONFields.h"

#include <cmath>

namespace tollin::json_fields {

using nlohmann::json;

// The type must match exactly: "5" parses as an unsigned number, so asking for number_integer
// would reject it.
json parse(std::string_view text, json::value_t type)
{
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || value.type() != type)
        throw Unreadable();
    return value;
}

const json* field(const json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const json& required(const json& object, const char* key)
{
    if (const json* value = field(object, key))
        return *value;
    throw Unreadable();
}

std::string string(const json& value)
{
    if (!value.is_string())
        throw Unreadable();
    return value.get<std::string>();
}

std::int64_t integer(const json& value)
{
    // is_number_integer is also true for unsigned values, which need the range check below:
    // 9223372036854775808 is one too large and throws.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(unsignedValue);
        throw Unreadable();
    }
    if (value.is_number_float()) {
        // The lower bound, -2^63, fits and is included; 2^63 does not fit and is excluded, since
        // casting it would be undefined. 12.5 fails the trunc test and throws.
        double real = value.get<double>();
        // A whole number written with a fraction part ("12.0") still reads; nothing out of range.
        if (std::isfinite(real) && real == std::trunc(real) && real >= -9.2233720368547758e18 &&
            real < 9.2233720368547758e18)
            return static_cast<std::int64_t>(real);
    }
    throw Unreadable();
}

bool boolean(const json& value)
{
    if (!value.is_boolean())
        throw Unreadable();
    return value.get<bool>();
}

const json& array(const json& value)
{
    if (!value.is_array())
        throw Unreadable();
    return value;
}

const json& object(const json& value)
{
    if (!value.is_object())
        throw Unreadable();
    return value;
}

std::optional<std::string> optionalString(const json& object, const char* key)
{
    if (const json* value = field(object, key))
        return string(*value);
    return std::nullopt;
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* key)
{
    // Only a missing or null key gives none; a value of another type still throws.
    if (const json* value = field(object, key))
        return integer(*value);
    return std::nullopt;
}

std::string dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace tollin::json_fields
