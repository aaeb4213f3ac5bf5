#include "AgentProcess.h"

#include "ChildWatch.h"
#include "Process.h"
#include "UTF8.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tollin {

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Three pipes whose ends are closed unless handed on.
struct Pipes {
    int fds[6] = {-1, -1, -1, -1, -1, -1}; // input, output, error: reading then writing end

    Pipes()
    {
        for (int i = 0; i < 3; ++i) {
            if (::pipe2(fds + 2 * i, O_CLOEXEC) != 0) {
                int error = errno;
                closeAll();
                throw std::system_error(error, std::generic_category(), "could not make a pipe");
            }
        }
    }
    ~Pipes() { closeAll(); }

    int take(int index)
    {
        int fd = fds[index];
        fds[index] = -1;
        return fd;
    }
    void closeAll()
    {
        for (int& fd : fds) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
};

} // namespace

std::filesystem::path AgentProcess::resolveExecutable(const std::string& name,
                                                      const std::string& path)
{
    // A relative result is made absolute here, against our own folder where it was found: the
    // child is started in its own folder, where the same relative path would name another file.
    auto found = [&name](const std::string& candidate) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(candidate, error);
        if (error)
            throw Failure::notFound(name);
        return absolute;
    };
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name))
            return found(name);
        throw Failure::notFound(name);
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start) {
            std::string candidate = path.substr(start, end - start) + "/" + name;
            if (isExecutableFile(candidate))
                return found(candidate);
        }
        start = end + 1;
    }
    throw Failure::notFound(name);
}

AgentProcess::AgentProcess(pid_t pid, std::shared_ptr<PipeTransport> transport)
    : m_pid(pid), m_transport(std::move(transport))
{}

AgentProcess::~AgentProcess() = default;

std::shared_ptr<AgentProcess>
AgentProcess::launch(const Harness& harness, const std::map<std::string, std::string>& environment,
                     const std::filesystem::path& cwd)
{
    auto path = environment.find("PATH");
    std::filesystem::path executable = resolveExecutable(
        harness.executable, path == environment.end() ? std::string() : path->second);

    Pipes pipes;
    ProcessStart start;
    start.executable = executable.string();
    start.arguments = harness.arguments;
    start.environment = environment;
    start.directory = cwd;
    // A session of its own, without a controlling terminal: a command the agent runs that reads
    // the terminal the application was started from (sudo asking for a password, ssh asking
    // about a host) would stop the whole agent there as a background job, for good. Without one
    // it fails with its reason. The session leader also leads the group that terminate() ends.
    start.grouping = ProcessGrouping::newSession;
    start.diesWithParent = true;
    start.input = ChildStream::fromDescriptor(pipes.fds[0]);
    start.output = ChildStream::fromDescriptor(pipes.fds[3]);
    start.error = ChildStream::fromDescriptor(pipes.fds[5]);
    pid_t pid = startProcess(start);

    int errorOutput = pipes.take(4);
    std::shared_ptr<PipeTransport> transport;
    try {
        transport = PipeTransport::create(pipes.take(2), pipes.take(1));
    } catch (...) {
        ::kill(-pid, SIGKILL);
        reapInBackground(pid);
        ::close(errorOutput);
        throw;
    }
    pipes.closeAll(); // the child's ends

    std::shared_ptr<AgentProcess> process(new AgentProcess(pid, std::move(transport)));
    process->m_errorOutput = errorOutput;
    std::thread([process, errorOutput] { process->collectErrorOutput(errorOutput); }).detach();
    process->m_watch = ChildWatch::watch(
        pid, [process](int status) { process->exited(static_cast<std::int32_t>(status)); });
    return process;
}

void AgentProcess::collectErrorOutput(int fd)
{
    char chunk[16384];
    pollfd watched{fd, POLLIN, 0};
    for (;;) {
        if (::poll(&watched, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Read under the lock (the pipe is readable, so this does not block), so that the exit
        // handler sees every byte either in the pipe or in the tail.
        std::lock_guard lock(m_mutex);
        ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            break;
        m_stderr.append(chunk, static_cast<std::size_t>(count));
        if (m_stderr.size() > stderrLimit)
            m_stderr.erase(0, m_stderr.size() - stderrLimit);
        m_collected.notify_all();
    }
    std::lock_guard lock(m_mutex);
    ::close(fd);
    m_errorOutput = -1;
    m_collected.notify_all();
}

void AgentProcess::exited(std::int32_t status)
{
    std::vector<std::function<void(std::int32_t)>> waiting;
    {
        std::unique_lock lock(m_mutex);
        // What the child wrote before it ended is in the pipe: let the collector take it, so
        // that whoever learns of the exit finds the whole tail. Grandchildren may go on
        // writing, hence the bound.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        int pending = 0;
        while (m_errorOutput >= 0 && ::ioctl(m_errorOutput, FIONREAD, &pending) == 0 &&
               pending > 0) {
            if (m_collected.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        }
        m_exitCode = status;
        waiting.swap(m_waiting);
    }
    for (auto& completion : waiting)
        completion(status);
}

void AgentProcess::waitForExit(std::function<void(std::int32_t status)> completion)
{
    std::optional<std::int32_t> status;
    {
        std::lock_guard lock(m_mutex);
        status = m_exitCode;
        if (!status)
            m_waiting.push_back(std::move(completion));
    }
    if (status)
        completion(*status);
}

std::int32_t AgentProcess::waitForExit()
{
    auto done = std::make_shared<std::promise<std::int32_t>>();
    auto status = done->get_future();
    waitForExit([done](std::int32_t value) { done->set_value(value); });
    return status.get();
}

std::string AgentProcess::recentStderr() const
{
    std::string bytes;
    {
        std::lock_guard lock(m_mutex);
        bytes = m_stderr;
    }
    return decodedUTF8(bytes);
}

std::optional<std::int32_t> AgentProcess::exitCode() const
{
    std::lock_guard lock(m_mutex);
    return m_exitCode;
}

void AgentProcess::terminate()
{
    // The end of its input is how an agent learns that its client has gone, and the one end an
    // agent that ignores SIGTERM still heeds: nobody else closes it, as the exit watcher holds
    // the transport until the agent has ended.
    m_transport->closeWriting();
    if (!exitCode())
        m_watch->signal(SIGTERM, true);
}

} // namespace tollin
