/*
 * Finds out which environment a login shell sets up by running the shell once and parsing what it
 * prints, with a process-wide cache in front. A resolve that misses the cache makes a pipe and an
 * eventfd and hands them to a Run, whose reader thread, exit watch and timer race to end it. The
 * first one takes the completion under the lock, stops the reader, parses the collected bytes and
 * reports. Successful results enter the cache before the caller hears of them. Helpers pick the
 * shell to ask and build a substitute environment without running one.
 */
#include "ShellEnvironment.h"

#include "ChildWatch.h"
#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <string_view>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tollin {

namespace {

using Environment = ShellEnvironment::Environment;

// Hold the mutex for each access to `entries`: runs store from their own threads while callers
// look up or clear.
struct Cache {
    std::mutex mutex;
    std::map<std::string, Environment> entries;
};

Cache& cache()
{
    static Cache* shared = new Cache; // never destroyed: runs may still store at exit
    return *shared;
}

// The whole starting environment is part of the key, because start-up files may act on it. With
// shell "/bin/sh" and A=1, B=2 the key is "/bin/sh", NUL, "A=1", NUL, "B=2". The NULs keep
// neighbouring entries from running together.
std::string cacheKey(const std::string& shell, const Environment& environment)
{
    std::string key = shell;
    for (const auto& [name, value] : environment) // a map: sorted by name
        key.append(1, '\0').append(name).append(1, '=').append(value);
    return key;
}

// What ended the wait: the end marker was read, the shell was reaped, or the deadline passed.
enum class Ending { read, exited, timedOut };

Environment parse(std::string_view bytes)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        // Without a further NUL this is npos, and substr cuts the oversized length down to the
        // rest of the bytes. "a", NUL, "b" gives two pieces; empty input gives one empty piece and
        // fails at the marker search.
        std::size_t nul = bytes.find('\0', start);
        // Bytes as they are: a name or a value need not be UTF-8, and the agent must get it
        // unchanged.
        pieces.emplace_back(bytes.substr(start, nul - start));
        if (nul == std::string_view::npos)
            break;
        start = nul + 1;
    }
    // The command prints a NUL on each side of the begin marker, so it forms a piece of its own
    // even when start-up files have printed text before it. That text lies before `begin` and is
    // ignored.
    auto begin = std::find(pieces.begin(), pieces.end(), ShellEnvironment::beginMarker);
    if (begin == pieces.end())
        throw ShellEnvironment::Failure(ShellEnvironment::Failure::Kind::unreadable);
    Environment environment;
    for (auto piece = begin + 1; piece != pieces.end(); ++piece) {
        // Compared by prefix, as the end marker is printed without a closing NUL and later output
        // may be stuck to it.
        if (piece->starts_with(ShellEnvironment::endMarker))
            continue;
        // Split at the first '=', so "A=b=c" gives A the value "b=c" and "A=" gives an empty
        // value. Pieces with no '=' or an empty name are skipped; of a repeated name the last
        // value stays.
        std::size_t equals = piece->find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        environment.insert_or_assign(piece->substr(0, equals), piece->substr(equals + 1));
    }
    return environment;
}

// One run of the shell: the reader, the exit watch and the timer each try to end the wait; the
// first to take the completion decides.
class Run : public std::enable_shared_from_this<Run> {
public:
    // Takes ownership of both descriptors. The threads and the watch callback hold a shared_ptr to
    // the run, so the descriptors are not closed, and their numbers not reused, while the reader
    // still polls them.
    Run(int output, int stop, OutcomeHandler<Environment> completion)
        : m_output(output), m_stop(stop), m_completion(std::move(completion))
    {}
    ~Run()
    {
        ::close(m_output);
        ::close(m_stop);
    }

    // Call once, on a Run owned by a shared_ptr, since shared_from_this needs one. Takes over
    // `outputWriter` and closes it whether or not the shell starts: read() can see the end of the
    // output only after each copy of the write end is closed.
    void start(const std::string& shell, const Environment& environment, int outputWriter,
               std::chrono::milliseconds timeout)
    {
        ProcessStart start;
        start.executable = shell;
        LoginShellStart login = loginShellStart(shell, ShellEnvironment::command, true);
        start.name = std::move(login.name);
        start.arguments = std::move(login.arguments);
        start.environment = environment;
        start.output = ChildStream::fromDescriptor(outputWriter);
        // No controlling terminal: an interactive shell would take over ours for job control.
        start.grouping = ProcessGrouping::newSession;
        pid_t pid;
        try {
            pid = startProcess(start);
        } catch (...) {
            ::close(outputWriter);
            // Not on the caller's thread, as every other ending.
            std::thread([self = shared_from_this(), error = std::current_exception()] {
                self->end(std::nullopt, error);
            }).detach();
            return;
        }
        ::close(outputWriter);
        auto self = shared_from_this();
        std::thread([self] { self->read(); }).detach();
        // Set before the timer thread starts, because time() uses m_watch without taking the lock.
        m_watch = ChildWatch::watch(pid, [self](int) {
            {
                // Changed under the mutex so that the timer cannot miss it between testing the
                // condition and going to sleep.
                std::lock_guard lock(self->m_mutex);
                self->m_reaped = true;
            }
            self->m_changed.notify_all();
            self->end(Ending::exited);
        });
        std::thread([self, timeout] { self->time(timeout); }).detach();
    }

private:
    static bool holdsEndMarker(const std::string& bytes)
    {
        return bytes.find(ShellEnvironment::endMarker) != std::string::npos;
    }

    void read()
    {
        // Waits for output and for the stop signal together. A process left behind by the shell
        // can hold the pipe open, and then the end of output would never come to release this
        // thread.
        pollfd watched[2] = {{m_output, POLLIN, 0}, {m_stop, POLLIN, 0}};
        char chunk[16384];
        for (;;) {
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            // End of output or a read error does not end the run. The exit watch or the timer
            // will, and they judge the bytes gathered so far.
            if (count <= 0)
                return;
            bool found;
            {
                std::lock_guard lock(m_mutex);
                m_bytes.append(chunk, static_cast<std::size_t>(count));
                // Searches everything gathered, not just the new chunk, because the marker can be
                // split between two reads.
                found = holdsEndMarker(m_bytes);
            }
            // Called after the lock is released, since end() locks the same mutex. Afterwards the
            // loop goes round again and leaves through the stop descriptor.
            if (found)
                end(Ending::read);
        }
    }

    // The deadline: a shell still running then is killed with its process group, where what it
    // runs from its startup files is (a command it hangs on would outlive it, once for every
    // capture, as a failure is not cached). Waking early once the shell has been reaped changes
    // nothing, as there is nothing left to kill.
    void time(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        // Returns true when the shell was reaped in time. Nothing is reported from here then, as
        // the exit watch calls end() itself.
        if (m_changed.wait_for(lock, timeout, [this] { return m_reaped; }))
            return;
        // Said before the kill: the shell the kill ends is reaped on another thread, whose ending
        // may come first and must then read as the deadline's, not as a shell that exited.
        m_deadlinePassed = true;
        // Has to be released before end(), which takes the mutex again.
        lock.unlock();
        m_watch->signal(SIGKILL, true);
        end(Ending::timedOut);
    }

    // May be called by several threads; the one that finds the completion still there carries on
    // and the others return. `error` is set just for a failed start, where `ending` is empty and
    // no reader exists to be stopped.
    void end(std::optional<Ending> ending, std::exception_ptr error = nullptr)
    {
        OutcomeHandler<Environment> completion;
        {
            std::lock_guard lock(m_mutex);
            completion = std::move(m_completion);
            // A moved-from handler is not sure to test as empty, so it is cleared for the check
            // that later callers make.
            m_completion = nullptr;
            // Changes the label and does not throw away a finished answer: bytes that hold the end
            // marker are still parsed below.
            if (m_deadlinePassed && ending)
                ending = Ending::timedOut;
        }
        if (!completion)
            return;
        if (error) {
            completion(Outcome<Environment>::failure(error));
            return;
        }
        // Exit can be noticed before the reader has drained the pipe. Up to 50 checks 10 ms apart
        // give it about half a second, with the lock free during each sleep so it can append. The
        // stop signal must come after this, or the reader would quit early.
        if (ending == Ending::exited) {
            // Let the reader catch up with what the shell wrote before it ended.
            for (int check = 0; check < 50; ++check) {
                {
                    std::lock_guard lock(m_mutex);
                    if (holdsEndMarker(m_bytes))
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // An eventfd takes an 8-byte number. Nobody reads it back, so it stays readable and the
        // reader sees it at whichever poll comes next.
        std::uint64_t one = 1;
        while (::write(m_stop, &one, sizeof one) < 0 && errno == EINTR) {
        }
        // Copied under the lock because the reader may still be appending.
        std::string bytes;
        {
            std::lock_guard lock(m_mutex);
            bytes = m_bytes;
        }
        // A deadline counts as a failure only if the end marker is missing. A shell that printed
        // everything and then hung still gives its environment.
        if (ending == Ending::timedOut && !holdsEndMarker(bytes)) {
            completion(Outcome<Environment>::failure(std::make_exception_ptr(
                ShellEnvironment::Failure(ShellEnvironment::Failure::Kind::timedOut))));
            return;
        }
        // parse() runs before the completion is called, so output without a begin marker goes
        // straight to the catch and is reported there as a failure.
        try {
            completion(Outcome<Environment>::success(parse(bytes)));
        } catch (const ShellEnvironment::Failure&) {
            completion(Outcome<Environment>::currentFailure());
        }
    }

    const int m_output;
    const int m_stop;
    std::shared_ptr<ChildWatch> m_watch;

    std::mutex m_mutex; // guards the members below
    std::condition_variable m_changed;
    std::string m_bytes;
    OutcomeHandler<Environment> m_completion;
    bool m_reaped = false;
    bool m_deadlinePassed = false;
};

} // namespace

const char* ShellEnvironment::Failure::what() const noexcept
{
    return m_kind == Kind::timedOut ? "timed out" : "unreadable";
}

void ShellEnvironment::resolve(const std::string& shell, const Environment& environment,
                               std::chrono::duration<double> timeout,
                               OutcomeHandler<Environment> completion)
{
    std::string key = cacheKey(shell, environment);
    {
        std::lock_guard lock(cache().mutex);
        if (auto found = cache().entries.find(key); found != cache().entries.end()) {
            completeLater(std::move(completion), Outcome<Environment>::success(found->second));
            return;
        }
    }
    // Caches before reporting, so a resolve made from the completion finds the result. The lock is
    // released by then, which lets the completion call resolve or forget. Runs in progress are not
    // recorded: two calls with the same key at once each start a shell, and the later result
    // replaces the earlier.
    auto store = [key, completion = std::move(completion)](Outcome<Environment> outcome) {
        if (outcome.succeeded()) {
            std::lock_guard lock(cache().mutex);
            cache().entries.insert_or_assign(key, outcome.value());
        }
        completion(std::move(outcome));
    };

    int pipe[2];
    int stop = ::eventfd(0, EFD_CLOEXEC);
    // Close-on-exec keeps these descriptors out of other programs the process starts; a stray copy
    // of the write end would hold the pipe open.
    if (stop < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
        // Saved first, as close() may change errno.
        int error = errno;
        if (stop >= 0)
            ::close(stop);
        completeLater<Environment>(
            store, Outcome<Environment>::failure(std::make_exception_ptr(std::system_error(
                       error, std::generic_category(), "could not make a pipe"))));
        return;
    }
    // Cuts off fractions: 2.9 s becomes 2000 ms, and anything below one second becomes 0.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // The run owns the read end and the eventfd from here on, and start() takes the write end.
    // This local pointer may go at once, as the run's threads keep it alive.
    auto run = std::make_shared<Run>(
        pipe[0], stop, [store](Outcome<Environment> outcome) { store(std::move(outcome)); });
    run->start(shell, environment, pipe[1], std::chrono::milliseconds(seconds.count() * 1000));
}

ShellEnvironment::Environment ShellEnvironment::resolve(const std::string& shell,
                                                        const Environment& environment,
                                                        std::chrono::duration<double> timeout)
{
    // Capturing by reference works because the call stays here until the completion has come,
    // which happens on another thread.
    return waitFor<Environment>([&](OutcomeHandler<Environment> completion) {
        resolve(shell, environment, timeout, std::move(completion));
    });
}

// A run already under way is not cancelled and stores its result after this, so an entry can
// reappear.
void ShellEnvironment::forget()
{
    std::lock_guard lock(cache().mutex);
    cache().entries.clear();
}

// With HOME=/home/u and PATH=/bin the result is
// "/opt/homebrew/bin:/usr/local/bin:/home/u/.local/bin:/bin". The other variables are passed on
// unchanged. HOME is taken from the given environment first and from the account entry if it is
// not set there.
ShellEnvironment::Environment ShellEnvironment::fallback(const Environment& environment)
{
    std::string home;
    if (auto found = environment.find("HOME"); found != environment.end()) {
        home = found->second;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    }
    std::string path = "/usr/bin:/bin";
    if (auto found = environment.find("PATH"); found != environment.end())
        path = found->second;
    Environment result = environment;
    result["PATH"] = "/opt/homebrew/bin:/usr/local/bin:" + home + "/.local/bin:" + path;
    return result;
}

std::string ShellEnvironment::loginShell(const std::optional<std::string>& accountShell,
                                         const char* shellVariable)
{
    if (accountShell && !accountShell->empty())
        return *accountShell;
    if (shellVariable && *shellVariable)
        return shellVariable;
    return "/bin/sh";
}

// The strings of `entry` point into `buffer`, so the shell is copied out while the buffer lives. A
// failed lookup, including one whose entry does not fit the buffer, leaves accountShell empty and
// $SHELL decides. A missing account gives 0 with `found` null, hence the separate test.
std::string ShellEnvironment::loginShell()
{
    std::optional<std::string> accountShell;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_shell)
        accountShell = found->pw_shell;
    return loginShell(accountShell, std::getenv("SHELL"));
}

} // namespace tollin
