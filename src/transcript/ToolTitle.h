#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollin {

// What the transcript shows for a tool call's title: the program's own lab tools in plain words,
// any other title cut to its first line with a count of the lines left out. Pure functions.
struct ToolTitle {
    // The plain title of a lab tool named behind one of the prefixes under which agents report
    // the "tollin" MCP server's tools ("mcp__tollin__", "tollin_", "tollin/", "tollin."); none
    // for any other name, a bare tool name included. Exact, case-sensitive.
    static std::optional<std::string> labTool(std::string_view name);
    // The lab title, else the name unchanged.
    static std::string displayName(std::string_view name);
    // The one-line title of a tool row: continued shell lines joined, then the first non-blank
    // line, trimmed, with " · N more line(s)" when more lines follow.
    static std::string title(std::string_view title);
};

} // namespace tollin
