/*
 * Holds the launch recipes of the three built-in agents and tells which program keeps one from
 * running. Each recipe is a function-local static, built on the first call and never changed
 * afterwards, so the references handed out stay valid. all() copies the three into one list, and
 * named() searches that list. The hash at the end goes over the same fields as the defaulted
 * equality.
 */
#include "Harness.h"

#include "AgentProcess.h"

#include <functional>

namespace tollin {

namespace {

Harness npxHarness(std::string name, std::vector<std::string> package,
                   std::optional<std::string> autoMode, std::string command,
                   std::string installPage)
{
    // "-y" lets npx install the package without asking; the package's own arguments follow, as
    // "acp" does for OpenCode.
    std::vector<std::string> arguments{"-y"};
    arguments.insert(arguments.end(), package.begin(), package.end());
    return Harness{std::move(name),      "npx",
                   std::move(arguments), std::move(autoMode),
                   std::move(command),   std::move(installPage)};
}

bool isFound(const std::string& executable, const std::string& path)
{
    // The resolved path is dropped; only whether resolveExecutable() throws Failure matters.
    try {
        AgentProcess::resolveExecutable(executable, path);
        return true;
    } catch (const AgentProcess::Failure&) {
        return false;
    }
}

} // namespace

const Harness& Harness::claudeCode()
{
    static const Harness harness =
        npxHarness("Claude Code", {"@agentclientprotocol/claude-agent-acp@0.93.0"}, "auto",
                   "claude", "https://www.anthropic.com/claude-code");
    return harness;
}

const Harness& Harness::codex()
{
    static const Harness harness =
        npxHarness("Codex", {"@agentclientprotocol/codex-acp@2.2.2"}, std::nullopt, "codex",
                   "https://developers.openai.com/codex/cli");
    return harness;
}

const Harness& Harness::openCode()
{
    // 1.19.5 is the only published 1.19 release.
    static const Harness harness = npxHarness("OpenCode", {"opencode-ai@1.19.5", "acp"},
                                              std::nullopt, "opencode", "https://opencode.ai/docs");
    return harness;
}

const std::vector<Harness>& Harness::all()
{
    static const std::vector<Harness> harnesses{claudeCode(), codex(), openCode()};
    return harnesses;
}

const std::string& Harness::nodePage()
{
    static const std::string page = "https://nodejs.org/en/download";
    return page;
}

const Harness& Harness::named(std::string_view name)
{
    // A match is an element of all(), while the fallback is the object of claudeCode(). Compare
    // harnesses by value, not by address.
    for (const Harness& harness : all())
        if (harness.name == name)
            return harness;
    return claudeCode();
}

std::optional<Harness::Missing> Harness::missing(const std::string& path) const
{
    // The executable is checked first, so with both npx and the agent's program missing the answer
    // is Missing::node.
    if (!isFound(executable, path))
        return executable == "npx" ? Missing::node : Missing::command;
    if (command && !isFound(*command, path))
        return Missing::command;
    return std::nullopt;
}

} // namespace tollin

std::size_t std::hash<tollin::Harness>::operator()(const tollin::Harness& harness) const noexcept
{
    // Equal harnesses must hash alike, so a field added to Harness may be fed here but a field
    // left out of the equality must not be.
    std::size_t seed = 0;
    auto feed = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    auto feedOptional = [&](const std::optional<std::string>& value) {
        // The flag goes in first, so that no value (0) and an empty string (1, then its hash) feed
        // different sequences.
        feed(value.has_value());
        if (value)
            feed(std::hash<std::string>{}(*value));
    };
    feed(std::hash<std::string>{}(harness.name));
    feed(std::hash<std::string>{}(harness.executable));
    feed(harness.arguments.size());
    for (const auto& argument : harness.arguments)
        feed(std::hash<std::string>{}(argument));
    feedOptional(harness.autoMode);
    feedOptional(harness.command);
    feedOptional(harness.installPage);
    return seed;
}
