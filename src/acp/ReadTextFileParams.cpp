/*
 * Carries the agent's file requests and their answers between JSON and structs; it only
 * translates, and touches no file itself. Paths and contents pass through as plain strings, while
 * the line window of a read is optional.
 */
#include "ReadTextFileParams.h"

#include "JSONReader.h"

namespace tollin {

ReadTextFileParams ReadTextFileParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    std::string path = reader.string("path");
    auto line = reader.optionalInteger("line");
    // The two numbers are independent: either may come without the other, and one that is absent
    // stays unset instead of becoming 0, so the handler can tell "not given" from a number.
    return ReadTextFileParams{std::move(sessionId), std::move(path), line,
                              reader.optionalInteger("limit")};
}

JSONValue ReadTextFileParams::toJSON() const
{
    return JSONWriter()
        .set("sessionId", sessionId)
        .set("path", path)
        .setIfPresent("line", line)
        .setIfPresent("limit", limit)
        .value();
}

ReadTextFileResult ReadTextFileResult::fromJSON(const JSONValue& value)
{
    return ReadTextFileResult{JSONReader(value).string("content")};
}

JSONValue ReadTextFileResult::toJSON() const
{
    return JSONWriter().set("content", content).value();
}

WriteTextFileParams WriteTextFileParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    std::string path = reader.string("path");
    return WriteTextFileParams{std::move(sessionId), std::move(path), reader.string("content")};
}

JSONValue WriteTextFileParams::toJSON() const
{
    return JSONWriter().set("sessionId", sessionId).set("path", path).set("content", content).value();
}

} // namespace tollin
