#pragma once

#include <string>
#include <variant>

#include "JSONValue.h"

namespace tollin {

// A piece of a prompt or a message. Text and resource links are read; every other kind is kept
// whole, so that it is handed on and written back unchanged.
struct ContentBlock {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct ResourceLink {
        std::string uri;
        std::string name;
        bool operator==(const ResourceLink&) const = default;
    };
    // A block of a type this client does not read: `raw` is the whole object, "type" included.
    struct Other {
        std::string type;
        JSONValue raw;
        bool operator==(const Other&) const = default;
    };

    std::variant<Text, ResourceLink, Other> value;

    static ContentBlock text(std::string text) { return {Text{std::move(text)}}; }
    static ContentBlock resourceLink(std::string uri, std::string name)
    {
        return {ResourceLink{std::move(uri), std::move(name)}};
    }

    const Text* asText() const { return std::get_if<Text>(&value); }
    const ResourceLink* asResourceLink() const { return std::get_if<ResourceLink>(&value); }
    const Other* asOther() const { return std::get_if<Other>(&value); }

    // A "text" block without a string "text", or a "resource_link" without a string "uri" or
    // "name", fails: it never falls back to Other.
    static ContentBlock fromJSON(const JSONValue& value);
    JSONValue toJSON() const;

    bool operator==(const ContentBlock&) const = default;
};

} // namespace tollin
