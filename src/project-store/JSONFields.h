#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tollin::json_fields {

// Readers of the stored JSON records: a missing key and null alike mean an absent optional; a
// required key that is missing, or a value of another type, makes the whole text unreadable.
struct Unreadable : std::runtime_error {
    Unreadable() : std::runtime_error("unreadable JSON") {}
};

// The parsed text, which must be of the given type; throws Unreadable.
nlohmann::json parse(std::string_view text, nlohmann::json::value_t type);

const nlohmann::json* field(const nlohmann::json& object, const char* key); // none for null
const nlohmann::json& required(const nlohmann::json& object, const char* key);

std::string string(const nlohmann::json& value);
std::int64_t integer(const nlohmann::json& value); // integral numbers in range only
bool boolean(const nlohmann::json& value);
const nlohmann::json& array(const nlohmann::json& value);
const nlohmann::json& object(const nlohmann::json& value);

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key);

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump(const nlohmann::json& value);

} // namespace tollin::json_fields
