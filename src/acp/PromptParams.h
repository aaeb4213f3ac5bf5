#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ContentBlock.h"
#include "JSONReader.h"
#include "JSONValue.h"

namespace tollin {

struct StopReasonWords {
    enum class Case { endTurn, maxTokens, maxTurnRequests, refusal, cancelled, other };
    static constexpr std::array<std::string_view, 5> words = {
        "end_turn", "max_tokens", "max_turn_requests", "refusal", "cancelled"};
};
// Why a turn ended; a word outside the table is kept and written back as it came.
using StopReason = OpenWord<StopReasonWords>;

// The params of "session/prompt".
struct PromptParams {
    std::string sessionId;
    std::vector<ContentBlock> prompt;

    static PromptParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const PromptParams&) const = default;
};

// The result of "session/prompt", which arrives when the turn is over.
struct PromptResult {
    StopReason stopReason;

    static PromptResult fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const PromptResult&) const = default;
};

// The params of "_session/steering": more content for the running turn.
struct SteerParams {
    std::string sessionId;
    std::vector<ContentBlock> prompt;
    // Asks the agent to refuse steering when no turn runs, rather than to start one.
    JSONValue meta = JSONValue::object(
        {{"steering", JSONValue::object({{"idleBehavior", "promptRequired"}})}});

    // "_meta" is required when reading; its default does not stand in for it.
    static SteerParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const SteerParams&) const = default;
};

// The agent's answer to steering; only read.
struct SteerResult {
    std::string outcome;

    static SteerResult fromJSON(const JSONValue& value);
    bool operator==(const SteerResult&) const = default;
};

// What became of steering: "promptRequired" exactly means the content must be sent as a prompt
// of its own; every other outcome means it was injected.
enum class SteerOutcome { injected, promptRequired };
SteerOutcome steerOutcome(const SteerResult& result);

// The params of the notification "session/cancel".
struct CancelParams {
    std::string sessionId;

    static CancelParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const CancelParams&) const = default;
};

} // namespace tollin
