#include "ToolsCommand.h"

#include <cstdio>

#include "Ids.h"
#include "Lab.h"
#include "ProjectStore.h"
#include "Supervisor.h"

namespace tollin {

namespace {

constexpr const char* kUsage = "usage: tollin-tools mcp|supervise --db <path> \u2026\n";

void writeError(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

const std::string* option(const ToolsCommand::Options& options, const std::string& name)
{
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
}

ProjectStore openStore(const ToolsCommand::Options& options)
{
    const std::string* db = option(options, "--db");
    if (!db)
        throw LabError("missing_option", "Pass --db.");
    return ProjectStore(*db);
}

} // namespace

ToolsCommand::Options ToolsCommand::options(const std::vector<std::string>& arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size();) {
        if (arguments[i].rfind("--", 0) != 0) {
            ++i;
            continue;
        }
        if (i + 1 == arguments.size())
            break;
        options[arguments[i]] = arguments[i + 1];
        i += 2;
    }
    return options;
}

int ToolsCommand::main(const std::vector<std::string>& arguments)
{
    const Options parsed =
        options(std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1),
                                         arguments.end()));
    if (arguments.size() < 2 || (arguments[1] != "mcp" && arguments[1] != "supervise")) {
        writeError(kUsage);
        return 2;
    }
    try {
        if (arguments[1] == "mcp")
            mcp(parsed);
        else
            supervise(parsed);
    } catch (const std::exception& error) {
        writeError(std::string("tollin-tools: ") + error.what() + "\n");
        return 1;
    }
    return 0;
}

void ToolsCommand::supervise(const Options& options)
{
    ProjectStore store = openStore(options);
    const std::string* run = option(options, "--run");
    if (!run)
        throw LabError("missing_option", "Pass --run.");
    auto runID = parseId(*run);
    if (!runID)
        throw LabError("run_not_found", "--run takes a run's id.");
    Supervisor::supervise(*runID, store);
}

void ToolsCommand::mcp(const Options& options)
{
    ProjectStore store = openStore(options);
    const std::string* project = option(options, "--project");
    if (!project)
        throw LabError("missing_option", "Pass --project.");
    bool found = false;
    for (const Project& candidate : store.projects())
        found = found || candidate.id == *project;
    if (!found)
        throw LabError("project_not_found", "No project " + *project + ".");
    throw LabError("unavailable", "This build of tollin-tools does not serve MCP yet.");
}

} // namespace tollin
