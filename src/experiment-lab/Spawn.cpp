/*
 * Turns a launch request into a ProcessStart and a std::system_error from starting it into a
 * Failure; the pid it returns is what waitForExit() later takes.
 */
#include "Spawn.h"

#include "DebugText.h"
#include "Process.h"

#include <fmt/format.h>

#include <system_error>

namespace tollin::Spawn {

// The text is built from the member because the parameter has already been moved from, so
// m_description must stay declared after executable.
Failure::Failure(std::string executable, int32_t code)
    : executable(std::move(executable)), code(code),
      m_description(
          fmt::format("Failure(executable: {}, code: {})", debugQuoted(this->executable), code))
{}

pid_t launchProcess(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& directory, const std::filesystem::path& output,
                    bool processGroup, const std::string& name)
{
    ProcessStart start;
    start.executable = executable;
    start.name = name;
    start.arguments = arguments;
    start.environment = environment;
    start.directory = directory;
    // supervise() asks for a group, which keeps the command in the supervisor's own session, where
    // stopOwnSession() works.
    start.grouping = processGroup ? ProcessGrouping::newProcessGroup : ProcessGrouping::newSession;
    start.input = ChildStream::null();
    start.output = ChildStream::appendingTo(output);
    start.error = ChildStream::toOutput();
    try {
        return startProcess(start);
    } catch (const std::system_error& error) {
        // The bare number is kept because supervise() compares it with E2BIG to explain an
        // overlong command.
        throw Failure(executable, error.code().value());
    }
}

int waitForExit(pid_t pid)
{
    return waitForProcessExit(pid);
}

} // namespace tollin::Spawn
