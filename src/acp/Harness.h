#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

// The recipe for launching one coding agent: an ACP adapter run by `executable` (npx) and the
// agent's own program, which must be on the same search path.
struct Harness {
    // What keeps a harness from running.
    enum class Missing {
        node,    // the executable is "npx" and is not found
        command, // the agent's own program (or an executable other than "npx") is not found
    };

    std::string name; // display name, also the key conversations and settings store
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<std::string> autoMode; // the "mode" value of the agent's automatic mode
    std::optional<std::string> command;  // the agent's own program
    std::optional<std::string> installPage;

    static const Harness& claudeCode();
    static const Harness& codex();
    static const Harness& openCode();
    // Claude Code, Codex and OpenCode, in that order.
    static const std::vector<Harness>& all();
    // The download page of Node.js, offered when npx is missing.
    static const std::string& nodePage();
    // The harness whose name is exactly this one; Claude Code for any other name.
    static const Harness& named(std::string_view name);

    // Which program is missing from the search path (":"-separated, as "PATH"); none when both
    // are there. Runs nothing.
    std::optional<Missing> missing(const std::string& path) const;

    bool operator==(const Harness&) const = default;
};

} // namespace tollin

template <> struct std::hash<tollin::Harness> {
    std::size_t operator()(const tollin::Harness& harness) const noexcept;
};
