/*
 * Maps the messages of a running turn, which are prompting, steering and cancelling, to and from
 * JSON. Requests name their session by id, and prompt and steering content are both read as an
 * array of content blocks. Steering has one further step: its answer is kept as the raw word, and
 * steerOutcome() later reduces that word to a choice of two.
 */
#include "PromptParams.h"

namespace tollin {

PromptParams PromptParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    return PromptParams{std::move(sessionId), reader.value<std::vector<ContentBlock>>("prompt")};
}

JSONValue PromptParams::toJSON() const
{
    return JSONWriter().set("sessionId", sessionId).set("prompt", prompt).value();
}

PromptResult PromptResult::fromJSON(const JSONValue& value)
{
    return PromptResult{JSONReader(value).value<StopReason>("stopReason")};
}

JSONValue PromptResult::toJSON() const
{
    return JSONWriter().set("stopReason", stopReason).value();
}

SteerParams SteerParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    auto prompt = reader.value<std::vector<ContentBlock>>("prompt");
    // Giving all three members here means the default for meta is not used, so what is held is
    // what the sender wrote.
    return SteerParams{std::move(sessionId), std::move(prompt), reader.required("_meta")};
}

JSONValue SteerParams::toJSON() const
{
    return JSONWriter().set("sessionId", sessionId).set("prompt", prompt).set("_meta", meta).value();
}

SteerResult SteerResult::fromJSON(const JSONValue& value)
{
    return SteerResult{JSONReader(value).string("outcome")};
}

SteerOutcome steerOutcome(const SteerResult& result)
{
    // The comparison is exact and case-sensitive, and an unfamiliar word falls on the injected
    // side, so such content is not sent a second time as a prompt.
    return result.outcome == "promptRequired" ? SteerOutcome::promptRequired
                                              : SteerOutcome::injected;
}

CancelParams CancelParams::fromJSON(const JSONValue& value)
{
    return CancelParams{JSONReader(value).string("sessionId")};
}

JSONValue CancelParams::toJSON() const
{
    return JSONWriter().set("sessionId", sessionId).value();
}

} // namespace tollin
