/*
 * Reads a content block by its "type" and writes it back, so that a kind not known here survives
 * the round trip as the object it came in.
 */
#include "ContentBlock.h"

#include "JSONReader.h"

namespace tollin {

ContentBlock ContentBlock::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string type = reader.string("type");
    if (type == "text")
        return text(reader.string("text"));
    if (type == "resource_link") {
        // Read before the call, since the order in which arguments are evaluated is unspecified.
        std::string uri = reader.string("uri");
        return resourceLink(std::move(uri), reader.string("name"));
    }
    return {Other{std::move(type), value}};
}

JSONValue ContentBlock::toJSON() const
{
    if (const Text* block = asText())
        return JSONValue::object({{"type", "text"}, {"text", block->text}});
    if (const ResourceLink* link = asResourceLink())
        return JSONValue::object({{"type", "resource_link"}, {"uri", link->uri}, {"name", link->name}});
    return asOther()->raw;
}

} // namespace tollin
