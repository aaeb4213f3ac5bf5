#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ConfigOption.h"
#include "ContentBlock.h"
#include "JSONValue.h"

namespace tollin {

// A session as the agent lists it.
struct SessionInfo {
    std::string sessionId;
    std::string cwd;
    std::optional<std::string> title;
    std::optional<std::string> updatedAt; // ISO 8601 text

    // The update time in seconds since 2001-01-01 UTC; none when absent or unreadable. Takes
    // "2024-05-01T12:30:00.250Z" or the same without the fraction, with "Z", "+0200" or
    // "+02:00" as the zone.
    std::optional<double> updatedDate() const;

    static SessionInfo fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const SessionInfo&) const = default;
};

// The params of "session/list".
struct ListSessionsParams {
    std::string cwd;
    std::optional<std::string> cursor; // the previous page's nextCursor

    static ListSessionsParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ListSessionsParams&) const = default;
};

// The result of "session/list"; one unreadable session fails the whole result.
struct ListSessionsResult {
    std::vector<SessionInfo> sessions;
    std::optional<std::string> nextCursor;

    static ListSessionsResult fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ListSessionsResult&) const = default;
};

struct EnvVariable {
    std::string name;
    std::string value;

    static EnvVariable fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const EnvVariable&) const = default;
};

// An MCP server that the agent starts and speaks to over its standard input and output. Written
// with exactly "name", "command", "args" and "env" (an array of name and value pairs), the arrays
// even when empty.
struct McpServerStdio {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::vector<EnvVariable> env;

    static McpServerStdio fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const McpServerStdio&) const = default;
};

// Further system prompt text for a session.
struct SystemPrompt {
    std::string mode = "append";
    std::vector<ContentBlock> content;

    // Mode "append" with one text block.
    static SystemPrompt appending(std::string text);

    static SystemPrompt fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const SystemPrompt&) const = default;
};

// The params of "session/new".
struct NewSessionParams {
    std::string cwd;
    std::vector<McpServerStdio> mcpServers;
    std::optional<std::vector<std::string>> additionalDirectories;
    std::optional<SystemPrompt> systemPrompt;

    static NewSessionParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const NewSessionParams&) const = default;
};

// The result of "session/new". Its config options never fail it: a missing, null or unreadable
// list is empty, and options that do not read are dropped.
struct NewSessionResult {
    std::string sessionId;
    std::vector<ConfigOption> configOptions;

    static NewSessionResult fromJSON(const JSONValue& value);
    bool operator==(const NewSessionResult&) const = default;
};

// The params of "session/resume" and of "session/load".
struct ResumeSessionParams {
    std::string sessionId;
    std::string cwd;
    std::vector<McpServerStdio> mcpServers;
    std::optional<std::vector<std::string>> additionalDirectories;
    std::optional<SystemPrompt> systemPrompt;

    static ResumeSessionParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ResumeSessionParams&) const = default;
};

// The result of "session/resume" and of "session/load"; must be an object.
struct ResumeSessionResult {
    std::vector<ConfigOption> configOptions;

    static ResumeSessionResult fromJSON(const JSONValue& value);
    bool operator==(const ResumeSessionResult&) const = default;
};

// The params of "session/set_config_option".
struct SetConfigOptionParams {
    std::string sessionId;
    std::string configId; // the option's id
    std::string value;    // the chosen choice's value

    static SetConfigOptionParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const SetConfigOptionParams&) const = default;
};

// The result of "session/set_config_option"; must be an object.
struct SetConfigOptionResult {
    std::vector<ConfigOption> configOptions;

    static SetConfigOptionResult fromJSON(const JSONValue& value);
    bool operator==(const SetConfigOptionResult&) const = default;
};

} // namespace tollin
