#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JSONValue.h"

namespace tollin {

// Who the client is.
struct Implementation {
    std::string name;
    std::string version;

    static Implementation fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const Implementation&) const = default;
};

// Which file requests of the agent the client serves.
struct FileSystemCapabilities {
    bool readTextFile = true;
    bool writeTextFile = true;

    static FileSystemCapabilities fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const FileSystemCapabilities&) const = default;
};

struct ClientCapabilities {
    FileSystemCapabilities fs;
    bool terminal = false;

    static ClientCapabilities fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ClientCapabilities&) const = default;
};

// The params of "initialize".
struct InitializeParams {
    std::int64_t protocolVersion = 1;
    ClientCapabilities clientCapabilities;
    Implementation clientInfo;

    static InitializeParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const InitializeParams&) const = default;
};

// One way of signing in that the agent offers.
struct AuthMethod {
    std::string id; // what AuthenticateParams::methodId carries
    std::string name;
    std::optional<std::string> description;

    static AuthMethod fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const AuthMethod&) const = default;
};

// The agent's answer to "initialize". Its capabilities and "_meta" are kept whole; the queries
// below look into them and never fail.
struct InitializeResult {
    std::int64_t protocolVersion = 1;
    std::optional<JSONValue> agentCapabilities; // none when missing or null
    std::optional<std::vector<AuthMethod>> authMethods;
    std::optional<JSONValue> meta; // "_meta"

    // "_meta" → "steering" → "supported" is JSON true.
    bool supportsSteering() const;
    // "agentCapabilities" → "loadSession" is JSON true.
    bool supportsLoad() const;
    // "agentCapabilities" → "sessionCapabilities" has the key, whatever its value.
    bool supportsResume() const;
    bool supportsList() const;
    bool supportsSystemPrompt() const;

    static InitializeResult fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const InitializeResult&) const = default;
};

// The params of "authenticate".
struct AuthenticateParams {
    std::string methodId;

    static AuthenticateParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const AuthenticateParams&) const = default;
};

} // namespace tollin
