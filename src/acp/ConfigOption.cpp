/*
 * Reads config options from JSON and writes them back. A list is read element by element through
 * ConfigOption::fromJSON, which reads the choices through ConfigChoice::fromJSON. A bad shape
 * travels as a JSONDecodingError: it is caught around the choices and around each list element,
 * but not around an option's own id and name. So a broken choice costs an option its choices,
 * while a missing id costs the list that option.
 */
#include "ConfigOption.h"

#include "JSONReader.h"

namespace tollin {

namespace {

// The choices under "options": a plain list of choices, else a list of groups each with its own
// "options", else none. One unreadable element spoils the whole shape.
std::vector<ConfigChoice> readChoices(const JSONReader& reader)
{
    const JSONValue* options = reader.optional("options");
    if (!options || !options->asArray())
        return {};
    // The plain shape goes first, so an empty array ends here with no choices. Groups without a
    // string "value" of their own throw, and the grouped reading below takes over.
    try {
        return fromJSONValue<std::vector<ConfigChoice>>(*options);
    } catch (const JSONDecodingError&) {
    }
    try {
        // Filled inside the try, so a bad third group also drops the choices gathered from the
        // first two.
        std::vector<ConfigChoice> choices;
        for (const JSONValue& group : *options->asArray()) {
            auto groupChoices = JSONReader(group).value<std::vector<ConfigChoice>>("options");
            choices.insert(choices.end(), groupChoices.begin(), groupChoices.end());
        }
        return choices;
    } catch (const JSONDecodingError&) {
        return {};
    }
}

std::optional<std::string> stringOrNone(const JSONReader& reader, std::string_view key)
{
    // The type is tested by hand so that, say, a number here reads as none instead of throwing and
    // losing the whole option.
    const JSONValue* member = reader.optional(key);
    if (!member || !member->asString())
        return std::nullopt;
    return *member->asString();
}

} // namespace

ConfigChoice ConfigChoice::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    return ConfigChoice{reader.string("value"), reader.string("name"),
                        reader.optionalString("description")};
}

JSONValue ConfigChoice::toJSON() const
{
    return JSONWriter()
        .set("value", value)
        .set("name", name)
        .setIfPresent("description", description)
        .value();
}

std::optional<ConfigChoice> ConfigOption::currentChoice() const
{
    const std::string* current = currentValue ? currentValue->asString() : nullptr;
    if (!current)
        return std::nullopt;
    for (const auto& choice : choices)
        if (choice.value == *current)
            return choice;
    return std::nullopt;
}

ConfigOption ConfigOption::choosing(const std::string& value) const
{
    // The value is not checked against the choices; with one that none of them has,
    // currentChoice() on the copy gives none.
    ConfigOption copy = *this;
    copy.currentValue = JSONValue(value);
    return copy;
}

ConfigOption ConfigOption::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    ConfigOption option;
    option.id = reader.string("id");
    option.name = reader.string("name");
    option.category = stringOrNone(reader, "category");
    option.type = stringOrNone(reader, "type").value_or("select");
    if (const JSONValue* current = reader.optional("currentValue"))
        option.currentValue = *current;
    option.choices = readChoices(reader);
    return option;
}

JSONValue ConfigOption::toJSON() const
{
    return JSONWriter()
        .set("id", id)
        .set("name", name)
        .setIfPresent("category", category)
        .set("type", type)
        .setIfPresent("currentValue", currentValue)
        .set("options", choices)
        .value();
}

LenientConfigOptions LenientConfigOptions::fromJSON(const JSONValue& value)
{
    LenientConfigOptions list;
    for (const JSONValue& element : detail::readArray(value)) {
        try {
            list.options.push_back(ConfigOption::fromJSON(element));
        } catch (const JSONDecodingError&) {
            // An element that is no option is passed over; the list still reads.
        }
    }
    return list;
}

} // namespace tollin
