#include "Process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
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

} // namespace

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

    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(start.arguments.size() + 1);
    argumentStrings.push_back(executable);
    argumentStrings.insert(argumentStrings.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStrings;
    environmentStrings.reserve(start.environment.size());
    for (const auto& [name, value] : start.environment)
        environmentStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    check(::posix_spawn(&pid, executable.c_str(), &setup.m_actions, &setup.m_attributes,
                        argv.data(), envp.data()),
          executable);
    return pid;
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

ProcessOutput runProcess(ProcessStart start)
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

    ProcessOutput result;
    pollfd fds[2] = {{outputPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.error};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1; // poll skips negative descriptors
            }
        }
    }
    for (pollfd& fd : fds)
        closeIfOpen(fd.fd);
    result.exitCode = waitForProcessExit(pid);
    return result;
}

} // namespace tollin
