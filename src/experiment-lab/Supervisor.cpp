#include "Supervisor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Files.h"
#include "Log.h"
#include "Process.h"
#include "ProcessGroup.h"
#include "RunLog.h"
#include "Spawn.h"
#include "Text.h"
#include "UTF8.h"

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLog("supervisor");

constexpr const char* kResultMessage =
    "Tollin: result.json is not one JSON object of 64 KiB or less, so the run has no result.";
// Said on the line after it when the only thing wrong is a number that JSON cannot hold.
constexpr const char* kNonFiniteMessage =
    "Tollin: result.json holds NaN or Infinity, which JSON does not allow; write null or a "
    "string in their place (Python's json.dump writes them unless given allow_nan=False).";

// How long a store operation is retried after the command has ended: its outcome must not be
// lost to a database that is busy for a while.
constexpr auto kStoreRetryLimit = std::chrono::seconds(120);

template <typename Operation>
auto retryingStore(Operation operation) -> decltype(operation())
{
    const auto deadline = std::chrono::steady_clock::now() + kStoreRetryLimit;
    for (auto pause = std::chrono::milliseconds(100);; pause = std::min(pause * 2, std::chrono::milliseconds(2000))) {
        try {
            return operation();
        } catch (const DatabaseError& error) {
            if (std::chrono::steady_clock::now() + pause > deadline)
                throw;
            kLog.error("could not write the run, trying again: {}", error.what());
            std::this_thread::sleep_for(pause);
        }
    }
}

// The lock file, opened and exclusively locked; -1 when either fails.
int takeLock(const fs::path& runFolder)
{
    int fd = ::open((runFolder / "supervisor.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stops the stamper and releases the lock, whichever way supervising ends.
struct RunGuard {
    RunLog::Stamper& stamper;
    int lock;
    ~RunGuard()
    {
        stamper.stop();
        if (lock >= 0)
            ::close(lock);
    }
};

// Waits until the child has ended without collecting it: its pid stays taken until it is.
// Returns the signal that ended it, or 0 when it exited (or cannot be waited for).
int waitUntilEnded(pid_t pid)
{
    siginfo_t info{};
    int result = 0;
    while ((result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) != 0 &&
           errno == EINTR) {
    }
    const bool signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    return result == 0 && info.si_pid == pid && signalled ? info.si_status : 0;
}

// Said in the log when a signal ended the command's shell itself, as the out-of-memory killer
// does: the exit code alone (128 + the signal) does not tell it, and a shell that is killed
// cannot say so itself, as it does for the commands it waits on.
std::string killedMessage(int signal)
{
    const char* name = ::sigabbrev_np(signal);
    std::string text = "Tollin: the run's command was killed by signal " + std::to_string(signal) +
                       (name ? std::string(" (SIG") + name + ")" : std::string()) +
                       ", hence exit code " + std::to_string(128 + signal) + ".";
    if (signal == SIGKILL)
        text += " The out-of-memory killer ends processes with SIGKILL when the machine runs out "
                "of memory; the kernel log (journalctl -k, or dmesg) tells whether it did.";
    return text;
}

// How often a run's folder is looked at while its command runs.
constexpr auto kFolderCheck = std::chrono::milliseconds(500);

// Whether the run's lock file, held on `lock`, is still the file found where the reapers look
// for it (Lab::lockIsHeld). A run folder deleted, moved away or replaced leaves it nowhere to be
// seen, and the run is taken for dead by everyone else. Unlike theirs, a look that fails for
// another reason (no descriptor left) counts as in place: a healthy run must not be stopped for
// a passing failure. The file is compared by identity, never opened again: where flock is made
// of record locks (NFS), a second descriptor would take the lock beside ours, and closing it
// would let ours go.
bool lockIsInPlace(int lock, const fs::path& runFolder)
{
    struct stat held {};
    if (::fstat(lock, &held) != 0)
        return true;
    struct stat found {};
    if (::stat((runFolder / "supervisor.lock").c_str(), &found) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return found.st_dev == held.st_dev && found.st_ino == held.st_ino;
}

// Waits as waitUntilEnded does, unless the lock leaves its place first: returns false then, with
// the child still running.
bool waitUntilEndedInPlace(pid_t pid, int lock, const fs::path& runFolder)
{
    // The child's end wakes the wait at once; without a pidfd (kernels before 5.3) it is seen at
    // the next look at the folder.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool inPlace = true;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0) {
            if (info.si_pid == pid)
                break;
        } else if (errno != EINTR) {
            break;
        }
        if (!lockIsInPlace(lock, runFolder)) {
            inPlace = false;
            break;
        }
        if (ended >= 0) {
            pollfd child{ended, POLLIN, 0};
            ::poll(&child, 1, static_cast<int>(kFolderCheck.count()));
        } else {
            std::this_thread::sleep_for(kFolderCheck);
        }
    }
    if (ended >= 0)
        ::close(ended);
    return inPlace;
}

std::map<std::string, std::string> runEnvironment(const Run& run)
{
    std::map<std::string, std::string> environment = processEnvironment();
    environment["VANDREL_RESULT_PATH"] = run.resultURL().string();
    environment["VANDREL_TELEMETRY_PATH"] = run.telemetryURL().string();
    environment["VANDREL_RUN"] = std::to_string(run.number);
    return environment;
}

// The run's command as the login shell is given it. A login shell reads the system's profile,
// which may set PATH afresh: Debian's /etc/profile does, so that a program on the PATH the run
// was given (the agent's own, from the person's interactive shell: a virtual environment, conda,
// a Node.js version manager) was not found, or another one of the same name ran. That PATH is put
// back in front of what the profile left. A shell that reads no POSIX command line (fish, csh)
// is given the command as it is.
std::string shellCommand(const std::string& shell,
                         const std::map<std::string, std::string>& environment,
                         const std::string& command)
{
    static constexpr std::string_view posixShells[] = {"sh",    "bash", "dash", "zsh",  "ksh",
                                                       "ksh93", "mksh", "ash",  "yash", "posh"};
    const std::string name = fs::path(shell).filename().string();
    const auto path = environment.find("PATH");
    if (path == environment.end() || path->second.empty() ||
        std::find(std::begin(posixShells), std::end(posixShells), name) == std::end(posixShells))
        return command;
    const std::string given = shellWord(path->second);
    // On the command's first line, so that the shell's messages count its lines as they were.
    return "[ \"$PATH\" = " + given + " ] || PATH=" + given + "${PATH:+:$PATH}; export PATH; " +
           command;
}

} // namespace

void Supervisor::appendLine(const std::string& text, const fs::path& log)
{
    // Appending never replaces what the log holds; a missing log is made holding just the line.
    // Two tries: the log may be made by someone else between our two opens. Not blocking: a
    // FIFO the command put in the log's place would hold the run open until a reader came. Not
    // through a link: one the command put in the log's place may lead anywhere.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0) {
            writeAll(fd, "\n" + text + "\n");
            ::close(fd);
            return;
        }
        if (errno != ENOENT)
            return;
        fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeAll(fd, text + "\n");
            ::close(fd);
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

std::optional<std::string> Supervisor::readResult(const Run& run, bool tellInLog)
{
    const auto tell = [&](const std::string& text) {
        if (tellInLog)
            appendLine(text, run.logURL());
    };
    // Only a regular file: a FIFO left by the command must not stall us.
    int fd = openRegularFile(run.resultURL());
    if (fd < 0)
        return std::nullopt;
    std::string bytes = readToEnd(fd, kMaximumResultBytes);
    ::close(fd);

    // JSON holds no NUL byte anywhere, while the parser takes one for the end of the text: what
    // follows a NUL (a buffer written whole, a file padded with zeros) would be kept as the result.
    if (bytes.size() > kMaximumResultBytes || bytes.find('\0') != std::string::npos) {
        tell(kResultMessage);
        return std::nullopt;
    }
    // The text is judged as it will be kept: a byte that is not UTF-8 in one of its strings (a
    // file name, text in another encoding), or an escaped half of a surrogate pair (a string cut
    // in the middle of an emoji), is replaced, and does not cost the run its result.
    std::string text = decodedUTF8(bytes);
    if (std::optional<std::string> fixed = wellFormedJSONText(text))
        text = std::move(*fixed);
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        // The parser refuses numbers past a double's range, which JSON allows, as well as NaN
        // and the infinities, which it does not. The text itself is kept, as written.
        const JSONStandIns standIns = jsonWithStandIns(text);
        if (standIns.nonFinite || !standIns.beyond.empty()) {
            const auto readable = nlohmann::json::parse(standIns.text, nullptr, false);
            if (!readable.is_discarded() && readable.is_object()) {
                if (!standIns.nonFinite)
                    return trimmedWhitespace(text);
                // The reason stands on the line after the message: it is one people rarely
                // guess.
                tell(std::string(kResultMessage) + "\n" + kNonFiniteMessage);
                return std::nullopt;
            }
        }
    }
    if (document.is_discarded() || !document.is_object()) {
        tell(kResultMessage);
        return std::nullopt;
    }
    return trimmedWhitespace(text);
}

void Supervisor::writeExitStatus(const Run& run, int exitCode)
{
    writeFileAtomically(run.directory / kExitStatusFile, std::to_string(exitCode) + "\n");
}

std::optional<int> Supervisor::readExitStatus(const Run& run)
{
    // The command may leave anything in the file's place: only a line of one number counts.
    constexpr std::size_t kLargest = 64;
    const std::optional<std::string> text = readFile(run.directory / kExitStatusFile, kLargest);
    if (!text || text->empty() || text->back() != '\n')
        return std::nullopt;
    int exitCode = 0;
    const char* end = text->data() + text->size() - 1;
    const auto [stop, error] = std::from_chars(text->data(), end, exitCode);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return exitCode;
}

void Supervisor::supervise(const std::string& runID, ProjectStore& store, const Graces& graces)
{
    auto queued = store.run(runID);
    if (!queued || queued->status != Run::Status::queued)
        return;
    const Run run = *queued;

    int lock = takeLock(run.directory);
    if (lock < 0)
        return;
    RunLog::Stamper stamper(run.logURL());
    RunGuard guard{stamper, lock};
    try {
        stamper.start();
    } catch (const std::exception& error) {
        kLog.error("could not stamp the log: {}", error.what());
    }

    // Read again now that the lock is ours: a reaper may have failed the run while nobody held
    // it, and from here on none can. A cancel that came while the run was queued is honoured
    // without starting the command.
    const Run current = store.run(runID).value_or(run);
    if (current.status != Run::Status::queued)
        return;
    if (current.cancelRequested) {
        store.finishRun(runID, Run::Status::cancelled, std::nullopt, std::nullopt);
        return;
    }

    pid_t pid = 0;
    std::string argument;
    try {
        const std::string shell = loginShell();
        const std::map<std::string, std::string> environment = runEnvironment(run);
        argument = shellCommand(shell, environment, run.command);
        const LoginShellStart login = loginShellStart(shell, argument, false);
        pid = Spawn::launchProcess(shell, login.arguments, environment, run.sourceURL(),
                                   run.logURL(), true, login.name);
    } catch (const Spawn::Failure& failure) {
        std::string text = std::string("Tollin could not start the run: ") + failure.what();
        // Linux holds each argument of a program to 32 pages; the error's number alone does not
        // tell that the command is what is too long.
        const std::size_t longest = 32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        if (failure.code == E2BIG && argument.size() >= longest)
            text += "\nTollin: the run's command is " + std::to_string(run.command.size()) +
                    " bytes long, more than the " + std::to_string(longest / 1024) +
                    " KiB that a program's argument may hold. Put the long part in a file of the "
                    "repository, such as a script that the command runs.";
        appendLine(text, run.logURL());
        store.finishRun(runID, Run::Status::failed, std::nullopt, std::nullopt);
        return;
    }
    // The command is our child and is not waited for until it has ended, so its pid cannot pass
    // to another process before the group is recorded.
    const ProcessGroup group = ProcessGroup::ofLeader(pid).value_or(ProcessGroup{pid, 0, 0});
    try {
        group.write(run.directory / ProcessGroup::kFileName);
    } catch (const std::exception& error) {
        kLog.error("could not record the run's process group: {}", error.what());
    }
    // Stops the command's group, then what the command started in process groups of their own
    // in this session: `timeout` leads one, so that it can stop all of its program, and the
    // program under it must not outlive the run.
    const auto stopCommand = [&](std::chrono::milliseconds grace) {
        group.stop(grace);
        stopOwnSession(grace);
    };

    bool marked = false;
    try {
        marked = store.markRunning(runID, pid);
    } catch (...) {
        // Never leave a command running that nobody watches.
        stopCommand(graces.leftovers);
        Spawn::waitForExit(pid);
        retryingStore([&] {
            store.finishRun(runID, Run::Status::failed, std::nullopt, std::nullopt);
            return 0;
        });
        throw;
    }
    if (!marked) {
        // The run ended meanwhile (failed by a reaper that found the lock free just before we
        // took it): the command must not run unrecorded.
        stopCommand(graces.leftovers);
        Spawn::waitForExit(pid);
        return;
    }
    // Whether a cancel was asked for. The command is watched from here on: a failed read must not
    // end supervising, and the read after the command ended still sees the flag.
    const auto cancelAsked = [&] {
        try {
            return store.run(runID).value_or(run).cancelRequested;
        } catch (const DatabaseError& error) {
            kLog.error("could not read the run's cancel flag: {}", error.what());
            return false;
        }
    };
    // A cancel that came between the start and marking it running found no pid to signal.
    if (cancelAsked())
        stopCommand(graces.cancel);

    // A run folder deleted or moved while the command runs takes the run's log, result and lock
    // with it: the run is dead to everyone else, and is failed by the first reaper, which can no
    // longer find the group to stop. The command is stopped here rather than left running
    // unwatched and beyond a cancel.
    const bool inPlace = waitUntilEndedInPlace(pid, lock, run.directory);
    if (!inPlace) {
        kLog.error("the run folder {} was deleted, moved or replaced; stopping the run",
                   run.directory.string());
        stopCommand(graces.cancel);
    }
    // The shell is left unreaped while what it left running in its group is ended, so that the
    // group's id cannot pass to another process meanwhile.
    const int killedBy = waitUntilEnded(pid);
    // A cancel's SIGTERM ends at once a shell that waits for its program (one of `train && eval`,
    // or of a loop), while the program may still be saving its work: it keeps the cancel's grace.
    stopCommand(inPlace && cancelAsked() ? graces.cancel : graces.leftovers);
    const int exitCode = Spawn::waitForExit(pid);
    // What lies at the path of a folder that was replaced is not this run's.
    const std::optional<std::string> result = inPlace ? readResult(run) : std::nullopt;
    if (inPlace) {
        try {
            writeExitStatus(run, exitCode);
        } catch (const std::exception& error) {
            kLog.error("could not keep the command's exit code in the run folder: {}",
                       error.what());
        }
    }
    const Run latest = retryingStore([&] { return store.run(runID).value_or(run); });
    // A cancel's signal is the person's own doing.
    if (killedBy != 0 && inPlace && !latest.cancelRequested)
        appendLine(killedMessage(killedBy), run.logURL());
    const Run::Status status = latest.cancelRequested     ? Run::Status::cancelled
                               : exitCode == 0 && inPlace ? Run::Status::succeeded
                                                          : Run::Status::failed;
    retryingStore([&] {
        store.finishRun(runID, status, exitCode, result);
        return 0;
    });
}

} // namespace tollin
