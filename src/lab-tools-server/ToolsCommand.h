#pragma once

#include <map>
#include <string>
#include <vector>

namespace tollin {

// The command line of tollin-tools: `mcp` serves one agent session, `supervise` carries one run.
namespace ToolsCommand {

using Options = std::map<std::string, std::string>;

// "--name value" pairs; words that are not options are skipped, a later value wins, and a name
// that is the last argument is dropped.
Options options(const std::vector<std::string>& arguments);

// Runs the subcommand named by arguments[1] and gives the exit status: 0, 1 after a failure
// reported as "tollin-tools: <error>", 2 after the usage line. `mcp`, once it serves, ends the
// process itself: with 0 or 1, or after a SIGHUP or SIGINT by that signal.
int main(const std::vector<std::string>& arguments);

void supervise(const Options& options);
void mcp(const Options& options);

} // namespace ToolsCommand

} // namespace tollin
