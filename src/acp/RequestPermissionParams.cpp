/*
 * Translates a permission request from the agent and the client's answer to it. The request brings
 * a tool call with the options on offer, and the answer refers back to one of them by its
 * optionId. An answer is held as an optional id alone: an id means selected and none means
 * cancelled, so the two cannot contradict each other.
 */
#include "RequestPermissionParams.h"

namespace tollin {

PermissionOption PermissionOption::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string optionId = reader.string("optionId");
    std::string name = reader.string("name");
    return PermissionOption{std::move(optionId), std::move(name),
                            reader.value<PermissionOptionKind>("kind")};
}

JSONValue PermissionOption::toJSON() const
{
    return JSONWriter().set("optionId", optionId).set("name", name).set("kind", kind).value();
}

RequestPermissionParams RequestPermissionParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    auto toolCall = reader.value<ToolCallUpdate>("toolCall");
    return RequestPermissionParams{std::move(sessionId), std::move(toolCall),
                                   reader.value<std::vector<PermissionOption>>("options")};
}

JSONValue RequestPermissionParams::toJSON() const
{
    return JSONWriter()
        .set("sessionId", sessionId)
        .set("toolCall", toolCall)
        .set("options", options)
        .value();
}

PermissionOutcome PermissionOutcome::selected(std::string optionId)
{
    return PermissionOutcome(std::move(optionId));
}

PermissionOutcome PermissionOutcome::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    // The id is read only for "selected", where it is required; for other words it is not looked
    // at. An unfamiliar word is not kept, so it would be written back as "cancelled".
    if (reader.string("outcome") == "selected")
        return selected(reader.string("optionId"));
    return cancelled();
}

JSONValue PermissionOutcome::toJSON() const
{
    if (!m_optionId)
        return JSONValue::object({{"outcome", "cancelled"}});
    return JSONValue::object({{"outcome", "selected"}, {"optionId", *m_optionId}});
}

RequestPermissionResult RequestPermissionResult::fromJSON(const JSONValue& value)
{
    // The key appears twice in the message: this one holds an object, and the word itself sits
    // under the same key inside it.
    return RequestPermissionResult{JSONReader(value).value<PermissionOutcome>("outcome")};
}

JSONValue RequestPermissionResult::toJSON() const
{
    return JSONWriter().set("outcome", outcome).value();
}

} // namespace tollin
