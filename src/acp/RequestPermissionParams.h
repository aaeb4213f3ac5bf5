#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "JSONReader.h"
#include "JSONValue.h"
#include "SessionUpdate.h"

namespace tollin {

struct PermissionOptionKindWords {
    enum class Case { allowOnce, allowAlways, rejectOnce, rejectAlways, other };
    static constexpr std::array<std::string_view, 4> words = {"allow_once", "allow_always",
                                                              "reject_once", "reject_always"};
};
// What a permission option does; a word outside the table is kept.
using PermissionOptionKind = OpenWord<PermissionOptionKindWords>;

// One answer the agent offers to a permission request.
struct PermissionOption {
    std::string optionId;
    std::string name;
    PermissionOptionKind kind;

    static PermissionOption fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const PermissionOption&) const = default;
};

// The params of the agent's request "session/request_permission".
struct RequestPermissionParams {
    std::string sessionId;
    ToolCallUpdate toolCall;
    std::vector<PermissionOption> options; // in the agent's order

    static RequestPermissionParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const RequestPermissionParams&) const = default;
};

// The client's answer: the selected option, or cancelled. Any outcome word but "selected" reads
// as cancelled.
class PermissionOutcome {
public:
    static PermissionOutcome selected(std::string optionId);
    static PermissionOutcome cancelled() { return PermissionOutcome(std::nullopt); }

    bool isCancelled() const { return !m_optionId; }
    // The selected option's id; none when cancelled.
    const std::optional<std::string>& optionId() const { return m_optionId; }

    static PermissionOutcome fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const PermissionOutcome&) const = default;

private:
    explicit PermissionOutcome(std::optional<std::string> optionId)
        : m_optionId(std::move(optionId))
    {
    }

    std::optional<std::string> m_optionId;
};

// The result of "session/request_permission": {"outcome": {"outcome": ...}}.
struct RequestPermissionResult {
    PermissionOutcome outcome;

    static RequestPermissionResult fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const RequestPermissionResult&) const = default;
};

} // namespace tollin
