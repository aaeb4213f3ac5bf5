#pragma once

#include <optional>
#include <string>
#include <vector>

#include "JSONValue.h"

namespace tollin {

// One choice of a session's config option.
struct ConfigChoice {
    std::string value; // what "session/set_config_option" carries
    std::string name;
    std::optional<std::string> description;

    // "value" and "name" must be strings; "description" missing, null or a string.
    static ConfigChoice fromJSON(const JSONValue& value);
    JSONValue toJSON() const;

    bool operator==(const ConfigChoice&) const = default;
};

// A setting of a session that the person may change (model, mode, effort). Read leniently: only
// a string "id" and "name" are required; everything else falls back.
struct ConfigOption {
    std::string id;
    std::string name;
    std::optional<std::string> category;    // none when missing or not a string
    std::string type = "select";            // "select" when missing or not a string
    std::optional<JSONValue> currentValue;  // any JSON value; none when missing or null
    std::vector<ConfigChoice> choices;      // flat, read from a plain or a grouped list

    // The first choice whose value equals the current value, when that is a string.
    std::optional<ConfigChoice> currentChoice() const;
    // A copy whose current value is the given string.
    ConfigOption choosing(const std::string& value) const;

    static ConfigOption fromJSON(const JSONValue& value);
    // Writes the choices as one flat list; groups are never written.
    JSONValue toJSON() const;

    bool operator==(const ConfigOption&) const = default;
};

// A list of config options read from a JSON array, dropping the elements that are not options.
// Fails only when the value is not an array.
struct LenientConfigOptions {
    std::vector<ConfigOption> options;

    static LenientConfigOptions fromJSON(const JSONValue& value);
};

} // namespace tollin
