#include "ToolsCommand.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "Ids.h"
#include "Lab.h"
#include "LineTransport.h"
#include "MCPServer.h"
#include "Paths.h"
#include "Process.h"
#include "ProjectStore.h"
#include "Supervisor.h"

namespace tollin {

namespace {

namespace fs = std::filesystem;

std::string g_argumentZero;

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

// The path an option names, made absolute: what reads it again (a run's supervisor) works in
// another folder. An empty value, which an unset variable of the caller's shell gives, names none.
std::optional<fs::path> pathOption(const ToolsCommand::Options& options, const std::string& name)
{
    const std::string* value = option(options, name);
    if (!value)
        return std::nullopt;
    if (value->empty())
        throw LabError("missing_option", name + " was given an empty path.");
    return fs::absolute(*value);
}

std::shared_ptr<ProjectStore> openStore(const ToolsCommand::Options& options)
{
    std::optional<fs::path> db = pathOption(options, "--db");
    if (!db)
        throw LabError("missing_option", "Pass --db.");
    const fs::path& path = *db;
    try {
        return std::make_shared<ProjectStore>(path);
    } catch (const fs::filesystem_error&) {
        throw; // its text names the paths
    } catch (const ProjectStoreError&) {
        // A newer build's file is told by the case name alone, the line that callers look for.
        throw;
    } catch (const std::exception& error) {
        // SQLite's texts name no file; the agent's log or the run's supervisor log shows this to
        // someone who did not choose the path.
        const std::string text = error.what();
        if (text.find(path.string()) != std::string::npos)
            throw;
        throw std::runtime_error(path.string() + ": " + text);
    }
}

// The first error of a line that could not be written to standard output; empty while every
// line has been. An answer the client never got is a failure of the session, told in the exit
// status. So is an input that ended in an error rather than at its end.
std::mutex g_failureLock;
std::string g_outputFailure;
std::string g_inputFailure;

// The protocol's transport, noting a failed write before it is reported as before.
class CheckedOutput final : public LineTransport {
public:
    explicit CheckedOutput(std::shared_ptr<LineTransport> transport)
        : m_transport(std::move(transport))
    {}
    void send(std::string_view line) override
    {
        try {
            m_transport->send(line);
        } catch (const std::exception& error) {
            std::lock_guard lock(g_failureLock);
            if (g_outputFailure.empty())
                g_outputFailure = error.what();
            throw;
        }
    }
    std::shared_ptr<LineStream> lines() override { return m_transport->lines(); }
    void close() override { m_transport->close(); }

private:
    std::shared_ptr<LineTransport> m_transport;
};

// Ends the server: 0 when every line reached standard output and the input was read to its end,
// 1 after saying what failed. Given a signal, the process ends by that signal, as it did before it
// took it, so that a shell sees an interrupt as one (and a script stops at Ctrl+C). The lock is
// kept to the end: of the end of the input and a signal, the first decides.
[[noreturn]] void endServing(int ending = 0)
{
    int status = 0;
    std::lock_guard lock(g_failureLock);
    if (!g_inputFailure.empty()) {
        writeError("tollin-tools: could not read standard input: " + g_inputFailure + "\n");
        status = 1;
    }
    if (!g_outputFailure.empty()) {
        writeError("tollin-tools: could not write to standard output: " + g_outputFailure + "\n");
        status = 1;
    }
    std::fflush(stderr);
    if (ending != 0) {
        std::signal(ending, SIG_DFL);
        sigset_t only;
        ::sigemptyset(&only);
        ::sigaddset(&only, ending);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(ending);
        status = 128 + ending;
    }
    ::_exit(status);
}

// This program's own file, which the lab starts as the supervisor of every run.
fs::path executablePath()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::absolute(fs::path(g_argumentZero)) : self;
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
    if (!arguments.empty())
        g_argumentZero = arguments[0];
    const Options parsed =
        options(std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1),
                                         arguments.end()));
    if (arguments.size() < 2 || (arguments[1] != "mcp" && arguments[1] != "supervise")) {
        writeError(kUsage);
        return 2;
    }
    // A write past a limit on the size of files (a ulimit of the agent's shell) fails with EFBIG,
    // which every write here reports, instead of ending the process in the middle of a run or a
    // request. What we start gets the default handling back.
    surviveFileSizeLimit();
    try {
        if (arguments[1] == "mcp")
            mcp(parsed);
        else
            supervise(parsed);
    } catch (const std::exception& error) {
        writeError("tollin-tools: " + failureText(error) + "\n");
        return 1;
    }
    return 0;
}

void ToolsCommand::supervise(const Options& options)
{
    std::shared_ptr<ProjectStore> store = openStore(options);
    const std::string* run = option(options, "--run");
    if (!run)
        throw LabError("missing_option", "Pass --run.");
    auto runID = parseId(*run);
    if (!runID)
        throw LabError("run_not_found", "--run takes a run's id.");
    Supervisor::supervise(*runID, *store);
}

void ToolsCommand::mcp(const Options& options)
{
    // The signals that end the server are taken by a thread of ours below, so they are blocked
    // before any thread exists. Programs we start do not inherit the mask. SIGHUP (the terminal
    // of a server started by hand closing) and SIGINT (Ctrl+C there) end it as SIGTERM does,
    // unless they were ignored from the start (nohup, a background job), which they stay.
    sigset_t terminate;
    ::sigemptyset(&terminate);
    ::sigaddset(&terminate, SIGTERM);
    for (int number : {SIGHUP, SIGINT}) {
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaddset(&terminate, number);
    }
    ::pthread_sigmask(SIG_BLOCK, &terminate, nullptr);

    std::shared_ptr<ProjectStore> store = openStore(options);
    const std::string* project = option(options, "--project");
    if (!project)
        throw LabError("missing_option", "Pass --project.");
    std::optional<Project> found;
    for (const Project& candidate : store->projects()) {
        if (!found && candidate.id == *project)
            found = candidate;
    }
    if (!found)
        throw LabError("project_not_found", "No project " + *project + ".");

    // Absolute either way: a run's folder is read again by its supervisor, which works elsewhere.
    std::optional<fs::path> runs = pathOption(options, "--runs");
    Lab lab{store, *found, runs ? *runs : fs::absolute(Lab::defaultRunsFolder()), executablePath()};
    // ask_user asks in this conversation and new experiments name it: it must be the project's.
    // The id is read in either case and kept as the store writes it, which is what the question
    // rows must name for the application to find them.
    const std::string* given = option(options, "--conversation");
    std::optional<std::string> conversation = given ? parseId(*given) : std::nullopt;
    if (given) {
        bool known = false;
        for (const Conversation& candidate : store->conversations(found->id))
            known = known || candidate.id == conversation;
        if (!known)
            throw LabError("conversation_not_found",
                           "No conversation " + *given + " in project " + found->name + ".");
    }
    const std::optional<fs::path> settings = pathOption(options, "--settings");
    std::optional<std::string> key = environmentValue(std::string(OpenAlex::keyName).c_str());

    // Standard output carries protocol messages and nothing else: nothing we start inherits it.
    int protocolOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int protocolInput = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocolOutput < 0 || protocolInput < 0)
        throw std::system_error(errno, std::generic_category(), "could not take standard output");
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }

    MCPServer server(lab, conversation, settings, key);
    // A SIGTERM (a client that stops its server, or the end of the agent's process group), like
    // the other two above, ends the process as the end of the input does: never halfway through a
    // change, which would leave a branch without its node or a run without its supervisor.
    std::thread([&server, terminate] {
        int number = 0;
        while (::sigwait(&terminate, &number) != 0) {
        }
        server.end();
        // SIGTERM ends the session as the end of the input does; the other two are interrupts.
        endServing(number == SIGTERM ? 0 : number);
    }).detach();
    auto transport = PipeTransport::create(protocolInput, protocolOutput);
    server.serve(std::make_shared<CheckedOutput>(transport), [input = transport->lines()] {
        // The end of the input ends the process at once, whatever requests still wait. An input
        // that failed (a folder, a descriptor open only for writing) ended its stream with the
        // error, which it gives again here.
        try {
            input->next();
        } catch (const std::exception& error) {
            std::lock_guard lock(g_failureLock);
            g_inputFailure = error.what();
        }
        endServing();
    });
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace tollin
