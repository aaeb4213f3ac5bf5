#pragma once

#include "Harness.h"
#include "LineTransport.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

class ChildWatch;

// One running agent adapter: a child started from a harness, whose standard input and output
// form a PipeTransport and whose standard error is kept as a tail of the last 64 KiB.
//
// The child leads a session of its own, without a controlling terminal, and so a process group
// through which terminate() reaches the whole adapter tree (npx, node, the agent); it receives
// SIGTERM when the application ends, however it ends. Its exit is awaited on a thread of its own
// rather than learned from its pipes, which grandchildren may keep open. Every operation may be
// called from any thread and none blocks but the blocking waitForExit().
class AgentProcess : public std::enable_shared_from_this<AgentProcess> {
public:
    // Why an agent could not be started. Carries no sentence of its own: callers compose one
    // from the program's name.
    class Failure : public std::exception {
    public:
        enum class Kind { notFound };

        // The executable's name exactly as the harness gives it.
        static Failure notFound(std::string name) { return Failure(std::move(name)); }

        Kind kind() const { return Kind::notFound; }
        const std::string& name() const { return m_name; }
        const char* what() const noexcept override { return m_name.c_str(); }
        bool operator==(const Failure& other) const { return m_name == other.m_name; }

    private:
        explicit Failure(std::string name) : m_name(std::move(name)) {}
        std::string m_name;
    };

    static constexpr std::size_t stderrLimit = 65536;

    // Looks the harness's executable up on the environment's "PATH" (none: the empty path; our
    // own environment is never consulted) and starts it with the harness's arguments, exactly
    // the given environment and `cwd` as its folder. Throws Failure::notFound before anything
    // exists, or the start's std::system_error, in which case nothing is left running.
    static std::shared_ptr<AgentProcess>
    launch(const Harness& harness, const std::map<std::string, std::string>& environment,
           const std::filesystem::path& cwd);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Reads the child's standard output and writes its standard input.
    const std::shared_ptr<PipeTransport>& transport() const { return m_transport; }

    // Calls `completion` exactly once with the exit status (0-255, or 128 + the signal): on the
    // thread that saw the exit, or at once on the caller's thread when it has already ended.
    void waitForExit(std::function<void(std::int32_t status)> completion);
    // The same, waiting; for the tool and for tests.
    std::int32_t waitForExit();
    // The kept error output decoded as UTF-8, ill-formed bytes as U+FFFD.
    std::string recentStderr() const;
    std::optional<std::int32_t> exitCode() const;
    // Closes the child's standard input (without waiting for a line being written) and sends
    // SIGTERM to its process group while the child has not ended; no escalation.
    void terminate();
    pid_t pid() const { return m_pid; }

    // The executable: a name holding "/" is a path, checked as it is (relative to our own
    // folder); any other name is looked for in the ":"-separated folders of `path` in order,
    // empty ones skipped. The result is absolute. Throws Failure::notFound with the name when no
    // executable file is there.
    static std::filesystem::path resolveExecutable(const std::string& name,
                                                   const std::string& path);

private:
    AgentProcess(pid_t pid, std::shared_ptr<PipeTransport> transport);

    void collectErrorOutput(int fd);
    void exited(std::int32_t status);

    const pid_t m_pid;
    const std::shared_ptr<PipeTransport> m_transport;
    std::shared_ptr<ChildWatch> m_watch;

    mutable std::mutex m_mutex; // guards the members below, held for short sections only
    std::condition_variable m_collected;
    int m_errorOutput = -1; // the reading end of the error pipe until its end
    std::string m_stderr;   // the last bytes of the error output, oldest first
    std::optional<std::int32_t> m_exitCode;
    std::vector<std::function<void(std::int32_t)>> m_waiting; // in arrival order
};

} // namespace tollin
