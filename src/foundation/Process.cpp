#include "Process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tollin {

namespace {

// Owns the file actions and attributes of one start.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&m_actions);
        ::posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

[[noreturn]] void throwSpawnError(int error, const std::string& executable)
{
    throw std::system_error(error, std::generic_category(), "could not start " + executable);
}

void check(int result, const std::string& executable)
{
    if (result != 0)
        throwSpawnError(result, executable);
}

void addStream(posix_spawn_file_actions_t* actions, const ChildStream& stream, int target,
               bool forInput, const std::string& executable)
{
    switch (stream.kind) {
    case ChildStream::Kind::nullDevice:
        check(::posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                                 forInput ? O_RDONLY : O_WRONLY, 0),
              executable);
        break;
    case ChildStream::Kind::descriptor:
        check(::posix_spawn_file_actions_adddup2(actions, stream.fd, target), executable);
        break;
    case ChildStream::Kind::appendToFile:
        check(::posix_spawn_file_actions_addopen(actions, target, stream.file.c_str(),
                                                 O_WRONLY | O_CREAT | O_APPEND, 0644),
              executable);
        break;
    case ChildStream::Kind::sameAsOutput:
        check(::posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, target), executable);
        break;
    }
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The argument and environment vectors of execve, built before the child exists.
struct ExecArguments {
    explicit ExecArguments(const ProcessStart& start)
    {
        arguments.push_back(start.name.empty() ? start.executable : start.name);
        arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
        for (const auto& [name, value] : start.environment)
            entries.push_back(name + "=" + value);
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    std::vector<std::string> arguments;
    std::vector<std::string> entries;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// One thread that lives as long as the process and starts the children that must die with it:
// the parent-death signal belongs to the thread that forked, so a child started from a worker
// thread would be signalled when that worker ends.
class Launcher {
public:
    static Launcher& shared()
    {
        // Never destroyed: the thread may still wait on it while the process exits.
        static Launcher* launcher = new Launcher;
        return *launcher;
    }

    pid_t run(const std::function<pid_t()>& work)
    {
        std::packaged_task<pid_t()> task(work);
        auto result = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_changed.notify_one();
        return result.get();
    }

private:
    Launcher()
    {
        std::thread([this] {
            for (;;) {
                std::packaged_task<pid_t()> task;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [this] { return !m_tasks.empty(); });
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                }
                task();
            }
        }).detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::packaged_task<pid_t()>> m_tasks;
};

// In the child between fork and exec: async-signal-safe calls only. Puts `stream` on `target`;
// false with errno set on failure.
bool placeStream(const ChildStream& stream, int target, bool forInput)
{
    int fd = -1;
    switch (stream.kind) {
    case ChildStream::Kind::nullDevice:
        fd = ::open("/dev/null", forInput ? O_RDONLY : O_WRONLY);
        break;
    case ChildStream::Kind::descriptor:
        if (stream.fd == target) // dup2 onto itself would keep close-on-exec
            return ::fcntl(target, F_SETFD, 0) == 0;
        return ::dup2(stream.fd, target) >= 0;
    case ChildStream::Kind::appendToFile:
        fd = ::open(stream.file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        break;
    case ChildStream::Kind::sameAsOutput:
        return ::dup2(STDOUT_FILENO, target) >= 0;
    }
    if (fd < 0)
        return false;
    if (fd != target) {
        if (::dup2(fd, target) < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Closes every descriptor from `first` to `last` (inclusive) in the child.
void closeRange(unsigned first, unsigned last)
{
    if (first > last)
        return;
    if (::syscall(SYS_close_range, first, last, 0) == 0)
        return;
    // Kernels before 5.9: close what the limit allows.
    long limit = ::sysconf(_SC_OPEN_MAX);
    unsigned end = limit > 0 && static_cast<unsigned long>(limit) - 1 < last
                       ? static_cast<unsigned>(limit - 1)
                       : last;
    for (unsigned fd = first; fd <= end; ++fd)
        ::close(static_cast<int>(fd));
}

pid_t forkAndExec(const ProcessStart& start)
{
    ExecArguments exec(start);
    const char* directory = start.directory ? start.directory->c_str() : nullptr;

    // The child reports a failure before exec through this pipe; exec closes it.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0)
        throwSpawnError(errno, start.executable);
    if (report[1] < 3) { // must survive the placing of 0, 1 and 2
        int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        int error = errno;
        ::close(report[1]);
        report[1] = moved;
        if (moved < 0) {
            ::close(report[0]);
            throwSpawnError(error, start.executable);
        }
    }

    // Block every signal across fork so that no handler of ours runs in the child before the
    // handlers are reset there.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        auto fail = [&](int error) {
            while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
            }
            ::_exit(127);
        };
        if (start.grouping == ProcessGrouping::newProcessGroup && ::setpgid(0, 0) != 0)
            fail(errno);
        if (start.grouping == ProcessGrouping::newSession && ::setsid() < 0)
            fail(errno);
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            fail(errno);
        if (::getppid() != parent) // the parent died before the signal was armed
            ::_exit(127);
        if (!placeStream(start.input, STDIN_FILENO, true) ||
            !placeStream(start.output, STDOUT_FILENO, false) ||
            !placeStream(start.error, STDERR_FILENO, false))
            fail(errno);
        if (directory && ::chdir(directory) != 0)
            fail(errno);
        closeRange(3, static_cast<unsigned>(report[1]) - 1);
        closeRange(static_cast<unsigned>(report[1]) + 1, ~0U);
        struct sigaction defaultHandling {};
        defaultHandling.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &defaultHandling, nullptr); // fails harmlessly for some
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(start.executable.c_str(), exec.argv.data(), exec.envp.data());
        fail(errno);
    }
    int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        throwSpawnError(forkError, start.executable);
    }
    int childError = 0;
    ssize_t count;
    while ((count = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (count == static_cast<ssize_t>(sizeof childError)) {
        waitForProcessExit(pid);
        throwSpawnError(childError, start.executable);
    }
    return pid;
}

} // namespace

std::string loginShell()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_shell && *entry->pw_shell)
        return entry->pw_shell;
    if (const char* shell = std::getenv("SHELL"); shell && *shell)
        return shell;
    return "/bin/sh";
}

LoginShellStart loginShellStart(const std::string& shell, const std::string& command,
                                bool interactive)
{
    const std::string name = shell.substr(shell.rfind('/') + 1); // the whole path when no "/"
    if (name == "csh" || name == "tcsh")
        return {"-" + name, {interactive ? "-ic" : "-c", command}};
    if (interactive)
        return {{}, {"-ilc", command}};
    return {{}, {"-l", "-c", command}};
}

std::string shellWord(const std::string& text)
{
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._-+,:@").find(c) != std::string_view::npos;
    });
    if (plain)
        return text;
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void reapInBackground(pid_t pid)
{
    std::thread([pid] { waitForProcessExit(pid); }).detach();
}

void openClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number, which is this one while the lower ones are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened > fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void surviveFileSizeLimit()
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

std::map<std::string, std::string> processEnvironment()
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        // The first of two entries with one name is the one getenv finds.
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

pid_t startProcess(const ProcessStart& start)
{
    // The child is given C strings: a NUL would cut a text there, and a command other than the
    // one asked for would run.
    auto holdsNul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    bool refused = holdsNul(start.executable) ||
                   (start.directory && holdsNul(start.directory->native())) ||
                   std::any_of(start.arguments.begin(), start.arguments.end(), holdsNul);
    for (const auto& [name, value] : start.environment)
        refused = refused || holdsNul(name) || holdsNul(value);
    if (refused)
        throwSpawnError(EINVAL, start.executable);

    if (start.diesWithParent)
        return Launcher::shared().run([&] { return forkAndExec(start); });

    const std::string& executable = start.executable;
    SpawnSetup setup;
    addStream(&setup.m_actions, start.input, STDIN_FILENO, true, executable);
    addStream(&setup.m_actions, start.output, STDOUT_FILENO, false, executable);
    addStream(&setup.m_actions, start.error, STDERR_FILENO, false, executable);
    if (start.directory)
        check(::posix_spawn_file_actions_addchdir_np(&setup.m_actions, start.directory->c_str()),
              executable);
    // Nothing the caller holds (locks, pipes, the database) may outlive it in the child.
    check(::posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, 3), executable);

    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (start.grouping == ProcessGrouping::newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        check(::posix_spawnattr_setpgroup(&setup.m_attributes, 0), executable);
    } else if (start.grouping == ProcessGrouping::newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    check(::posix_spawnattr_setsigdefault(&setup.m_attributes, &all), executable);
    check(::posix_spawnattr_setsigmask(&setup.m_attributes, &none), executable);
    check(::posix_spawnattr_setflags(&setup.m_attributes, flags), executable);

    ExecArguments exec(start);
    pid_t pid = 0;
    check(::posix_spawn(&pid, executable.c_str(), &setup.m_actions, &setup.m_attributes,
                        exec.argv.data(), exec.envp.data()),
          executable);
    return pid;
}

bool waitForProcessEnd(pid_t pid, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& stop)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0)
            return true; // not our child, or gone already: nothing is left to wait for
        if (ended.si_pid == pid)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (stop && stop()))
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

int waitForProcessExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

ProcessOutput streamProcess(ProcessStart start, const OutputReader& reader,
                            std::optional<std::chrono::milliseconds> timeLimit)
{
    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    if (::pipe2(outputPipe, O_CLOEXEC) != 0)
        throwSpawnError(errno, start.executable);
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        int error = errno;
        closeIfOpen(outputPipe[0]);
        closeIfOpen(outputPipe[1]);
        throwSpawnError(error, start.executable);
    }
    start.output = ChildStream::fromDescriptor(outputPipe[1]);
    start.error = ChildStream::fromDescriptor(errorPipe[1]);
    pid_t pid = 0;
    try {
        pid = startProcess(start);
    } catch (...) {
        for (int* fd : {&outputPipe[0], &outputPipe[1], &errorPipe[0], &errorPipe[1]})
            closeIfOpen(*fd);
        throw;
    }
    closeIfOpen(outputPipe[1]);
    closeIfOpen(errorPipe[1]);
    const auto killChild = [&] {
        ::kill(start.grouping == ProcessGrouping::inherit ? pid : -pid, SIGKILL);
    };

    ProcessOutput result;
    // The child's end, as well as the end of its outputs: a process it left running (a hook's job
    // in the background) may hold the pipes for as long as it runs. Without a pidfd (kernels
    // before 5.3) the outputs' end is all there is.
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd fds[3] = {{outputPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}, {ended, POLLIN, 0}};
    // Whether to read on: false once the reader has enough.
    const auto take = [&](int stream, const char* data, std::size_t size) {
        if (stream == 1) {
            result.error.append(data, size);
            return true;
        }
        if (reader({data, size}))
            return true;
        result.stopped = true;
        return false;
    };
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + timeLimit.value_or(std::chrono::milliseconds(0));
    try {
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            int wait = -1;
            if (timeLimit) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    // Its children may hold the pipes open, so the output is not read to its end.
                    killChild();
                    result.timedOut = true;
                    break;
                }
                wait = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
            }
            int ready = ::poll(fds, 3, wait);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[2].fd >= 0 && fds[2].revents != 0) {
                // All the child wrote is in the pipes now: take that much and no more.
                for (int i = 0; i < 2 && !result.stopped; ++i) {
                    int pending = 0;
                    if (fds[i].fd < 0 || ::ioctl(fds[i].fd, FIONREAD, &pending) != 0)
                        continue;
                    while (pending > 0) {
                        ssize_t count =
                            ::read(fds[i].fd, buffer,
                                   std::min(sizeof buffer, static_cast<size_t>(pending)));
                        if (count < 0 && errno == EINTR)
                            continue;
                        if (count <= 0 || !take(i, buffer, static_cast<size_t>(count)))
                            break;
                        pending -= static_cast<int>(count);
                    }
                }
                break;
            }
            for (int i = 0; i < 2 && !result.stopped; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
                if (count > 0) {
                    take(i, buffer, static_cast<size_t>(count));
                } else if (count == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1; // poll skips negative descriptors
                }
            }
            if (result.stopped) {
                killChild();
                break;
            }
        }
    } catch (...) {
        killChild();
        for (pollfd& fd : fds)
            closeIfOpen(fd.fd);
        waitForProcessExit(pid);
        throw;
    }
    for (pollfd& fd : fds)
        closeIfOpen(fd.fd);
    // A child may close its outputs and still run: the limit holds until it has ended.
    if (timeLimit && !result.timedOut && !result.stopped && !waitForProcessEnd(pid, deadline)) {
        killChild();
        result.timedOut = true;
    }
    result.exitCode = waitForProcessExit(pid);
    return result;
}

ProcessOutput runProcess(ProcessStart start, std::optional<std::chrono::milliseconds> timeLimit)
{
    std::string output;
    ProcessOutput result = streamProcess(
        std::move(start),
        [&output](std::string_view piece) {
            output.append(piece);
            return true;
        },
        timeLimit);
    result.output = std::move(output);
    return result;
}

} // namespace tollin
