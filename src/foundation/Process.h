#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tollin {

// The person's login shell: the passwd entry, else $SHELL, else /bin/sh.
std::string loginShell();

// How `shell` starts as a login shell that runs `command`: the name it is given (empty: its path)
// and its arguments, "-l" and "-c", or "-ilc" when `interactive`. csh and tcsh refuse "-l" beside
// any other argument; they are made login shells as login(1) does, by a name beginning with "-".
struct LoginShellStart {
    std::string name;
    std::vector<std::string> arguments;
};
LoginShellStart loginShellStart(const std::string& shell, const std::string& command,
                                bool interactive);

// The text as one word of a command that a POSIX shell reads: as it stands when no shell reads
// anything in it, else between single quotes. Project folders made from a project's name hold
// spaces, and a path read as two words would name other folders.
std::string shellWord(const std::string& text);

// Waits for the child on a thread of its own, so that a process that starts long-lived children
// and never waits for them collects no zombies.
void reapInBackground(pid_t pid);

// Opens /dev/null on each standard descriptor (input, output, error) that is closed, as a program
// started with them closed finds them. Otherwise the first files and pipes it opens take their
// numbers, and what it logs on standard error is written into those. First thing in main.
void openClosedStandardDescriptors();

// From now on a write past the limit on the size of files (a `ulimit -f` of the shell that started
// us) fails with EFBIG instead of ending the process. The signal is caught by a handler that does
// nothing rather than ignored: an ignored signal stays ignored across exec, and every program
// started by a library that keeps the caller's dispositions (the desktop's opener of a file or a
// link) would ignore it too; a caught one is back at its default there.
void surviveFileSizeLimit();

// The environment of this process, name to value.
std::map<std::string, std::string> processEnvironment();

// What one of a child's standard descriptors is.
struct ChildStream {
    enum class Kind {
        nullDevice,   // "/dev/null"
        descriptor,   // a descriptor of the caller, duplicated into the child
        appendToFile, // a file opened in the child: created (0644) if missing, always appended to
        sameAsOutput, // for standard error only: whatever standard output is
    };

    static ChildStream null() { return {}; }
    static ChildStream fromDescriptor(int fd) { return {Kind::descriptor, fd, {}}; }
    static ChildStream appendingTo(std::filesystem::path file)
    {
        return {Kind::appendToFile, -1, std::move(file)};
    }
    static ChildStream toOutput() { return {Kind::sameAsOutput, -1, {}}; }

    Kind kind = Kind::nullDevice;
    int fd = -1;
    std::filesystem::path file;
};

enum class ProcessGrouping {
    inherit,         // the caller's process group and session
    newProcessGroup, // leads a group of its own (group id = its pid) in the caller's session
    newSession,      // leads a new session without controlling terminal
};

struct ProcessStart {
    std::string executable;             // an absolute path; PATH is never searched
    std::string name;                   // the program's own name (argv[0]); empty: `executable`
    std::vector<std::string> arguments; // after the program's own name
    std::map<std::string, std::string> environment; // the child's whole environment
    std::optional<std::filesystem::path> directory; // none: the caller's working folder
    ProcessGrouping grouping = ProcessGrouping::inherit;
    ChildStream input;
    ChildStream output;
    ChildStream error;
    // The child receives SIGTERM when this process ends, however it ends (Linux's parent-death
    // signal), so that a crash leaves no agent behind. Such children are started from one
    // thread that lives as long as the process, since the kernel sends the signal when the
    // starting thread ends, not the process.
    bool diesWithParent = false;
};

// Starts a child. Only descriptors 0, 1 and 2 reach it, every signal is at its default handling
// and none is blocked, whatever the caller ignores or blocks (so a caller that ignores SIGPIPE
// does not hand that on). The output file is opened before the change of folder. Returns the
// pid; throws std::system_error with the error number of the failed step, in which case nothing
// was started. posix_spawn does the work unless the child is to die with its parent, which
// posix_spawn cannot arrange: then fork and exec, with only async-signal-safe calls between.
pid_t startProcess(const ProcessStart& start);

// Waits for a child to end: its exit status (0-255), 128 + the signal number when a signal ended
// it, or -1 when it cannot be waited for.
int waitForProcessExit(pid_t pid);

// Waits, without reaping it, until the child `pid` has ended (true), or until `deadline` has
// passed or `stop` says to stop (false). It looks every few milliseconds, so it also holds for a
// child that closed its outputs and runs on, where nothing else would tell its end.
bool waitForProcessEnd(pid_t pid, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& stop = {});

struct ProcessOutput {
    int exitCode = -1; // as waitForProcessExit gives it
    std::string output;
    std::string error;
    bool timedOut = false; // the time limit passed and the child was killed
    bool stopped = false;  // streamProcess's reader had enough before the output ended
};

// Starts the child with its standard output and standard error on pipes of their own (whatever
// `start` says for them), reads both together, so that a child filling one pipe never stalls
// while the other is read, until their end or the child's, and waits for it: what the child
// wrote is all there, and a process it left running that holds the pipes is not waited for.
// Throws as startProcess does.
// With a time limit, a child still running when it passes is killed with SIGKILL (with its whole
// group when it leads one), and what it wrote until then is returned.
ProcessOutput runProcess(ProcessStart start,
                         std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// Receives the pieces of a child's standard output as they come; false when it has enough.
using OutputReader = std::function<bool(std::string_view piece)>;

// runProcess, with standard output handed to `reader` piece by piece instead of kept (`output` of
// the result stays empty), so that a caller that needs only the start of a long output neither
// holds all of it nor waits for its end. When `reader` returns false nothing more is read: a child
// still running is killed with SIGKILL (with its whole group when it leads one) and waited for,
// `stopped` is set, and the exit code is the kill's unless the child had ended by itself. Whatever
// `reader` throws reaches the caller after the child was killed and waited for.
ProcessOutput streamProcess(ProcessStart start, const OutputReader& reader,
                            std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

} // namespace tollin
