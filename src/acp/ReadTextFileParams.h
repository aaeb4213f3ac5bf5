#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "JSONValue.h"

namespace tollin {

// The params of the agent's request "fs/read_text_file".
struct ReadTextFileParams {
    std::string sessionId;
    std::string path;
    std::optional<std::int64_t> line;  // the first line to return, counted from 1
    std::optional<std::int64_t> limit; // the most lines to return

    static ReadTextFileParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ReadTextFileParams&) const = default;
};

// The result of "fs/read_text_file".
struct ReadTextFileResult {
    std::string content;

    static ReadTextFileResult fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const ReadTextFileResult&) const = default;
};

// The params of the agent's request "fs/write_text_file": a whole text file.
struct WriteTextFileParams {
    std::string sessionId;
    std::string path;
    std::string content;

    static WriteTextFileParams fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    bool operator==(const WriteTextFileParams&) const = default;
};

} // namespace tollin
