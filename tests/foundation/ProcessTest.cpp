#include "Process.h"

#include "ChildWatch.h"
#include "Files.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tollin {
namespace {

using test::ScopedEnvironment;

TEST(Process, BothOutputsAreCollectedWhateverTheirSize)
{
    // Far more than a pipe holds, on standard error first: read one after the other, the child
    // would stall on its error pipe while standard output was waited for.
    ProcessStart start;
    start.executable = "/bin/sh";
    start.arguments = {"-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2;"
                             "head -c 1000000 /dev/zero | tr '\\0' o; exit 4"};
    start.environment = {{"PATH", "/usr/bin:/bin"}};
    ProcessOutput result = runProcess(start);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.error, std::string(1000000, 'e'));
    EXPECT_EQ(result.output, std::string(1000000, 'o'));
}

// The time limit holds whatever the child does with its outputs: a child that closes both and
// then hangs is killed at the limit too, not waited for until it ends by itself. What it wrote
// before the kill is kept. A loaded machine may not even start the shell within a short limit,
// so each case runs again with a longer one until the child got as far as the case needs; a
// hanging child is still killed at whichever limit it was given.
TEST(Process, TheTimeLimitEndsAChildWhateverItsOutputsDo)
{
    struct Case {
        const char* name;
        const char* script;
        bool timedOut;
        std::string output;
    } cases[] = {
        {"ends in time", "echo in time", false, "in time\n"},
        {"hangs with its outputs open", "echo started; exec sleep 60", true, "started\n"},
        {"closes its outputs, then hangs", "echo started; exec >&- 2>&-; exec sleep 60", true,
         "started\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessStart start;
        start.executable = "/bin/sh";
        start.arguments = {"-c", c.script};
        start.environment = {{"PATH", "/usr/bin:/bin"}};
        start.grouping = ProcessGrouping::newProcessGroup;
        ProcessOutput result;
        for (int limit : {300, 1000, 3000, 10000, 30000}) {
            result = runProcess(start, std::chrono::milliseconds(limit));
            if (result.timedOut == c.timedOut && result.output == c.output)
                break;
        }
        EXPECT_EQ(result.timedOut, c.timedOut);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.exitCode, c.timedOut ? 128 + SIGKILL : 0);
    }
}

// A child may leave a process running that holds its outputs (a hook of the person's that starts
// a job in the background): the call ends with the child, with all the child wrote, and does not
// wait for the job.
TEST(Process, ALeftoverHoldingTheOutputsIsNotWaitedFor)
{
    for (bool diesWithParent : {false, true}) {
        SCOPED_TRACE(diesWithParent ? "fork and exec" : "posix_spawn");
        test::TemporaryFolder folder;
        const std::filesystem::path stop = folder / "stop";
        ProcessStart start;
        start.executable = "/bin/sh";
        // The leftover writes too, and stays until the test lets it go.
        start.arguments = {"-c", "(echo leftover; while [ ! -e \"$0\" ]; do sleep 0.05; done) &"
                                 " echo $! > \"$0.pid\"; head -c 200000 /dev/zero; echo end >&2;"
                                 " exit 4",
                           stop.string()};
        start.environment = {{"PATH", "/usr/bin:/bin"}};
        start.diesWithParent = diesWithParent;
        auto running = std::async(std::launch::async, [&] { return runProcess(start); });
        const bool returned = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const pid_t leftover = std::stoi(readFile(folder / "stop.pid").value_or("0"));
        EXPECT_TRUE(returned) << "still waiting for the leftover";
        EXPECT_EQ(::kill(leftover, 0), 0) << "the leftover had ended";
        test::writeTestFile(stop, "");
        const ProcessOutput result = running.get();
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_FALSE(result.timedOut);
        const std::string zeros(200000, '\0');
        // The leftover's line may come before, among or after the child's bytes.
        std::string output = result.output;
        if (const std::size_t at = output.find("leftover\n"); at != std::string::npos)
            output.erase(at, 9);
        EXPECT_EQ(output, zeros);
        EXPECT_EQ(result.error, "end\n");
        // The leftover ends once it sees the word: the folder that holds the word must last
        // until then.
        for (int i = 0; i < 200 && leftover > 0 && ::kill(leftover, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// A reader that has enough ends the child there, whatever the child would still write or however
// long it would still run: the call returns, the child is reaped (a zombie would still answer
// kill), and no descriptor of the call stays open. A child that ends before the reader has enough
// gives its own exit, and one that ends just as the reader has enough is reaped all the same.
// Each child prints its pid first.
TEST(Process, AReaderWithEnoughEndsTheChildAndReapsIt)
{
    constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
    constexpr std::size_t whole = 0; // all the child writes: its line and 100,000 bytes
    struct Case {
        const char* name;
        const char* script;
        std::size_t enough; // bytes after which the reader has enough
        bool stopped;
        std::vector<int> exitCodes; // any of these
    } cases[] = {
        {"writes without end", "echo $$; exec yes", 1'000'000, true, {128 + SIGKILL}},
        {"runs on after writing", "echo $$; echo more; exec sleep 60", 1, true, {128 + SIGKILL}},
        {"ends before", "echo $$; head -c 100000 /dev/zero; exit 3", never, false, {3}},
        {"ends as the reader has enough",
         "echo $$; exec head -c 100000 /dev/zero",
         whole,
         true,
         {0, 128 + SIGKILL}},
    };
    for (bool diesWithParent : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (diesWithParent ? ", fork and exec" : ", posix_spawn"));
            ProcessStart start;
            start.executable = "/bin/sh";
            start.arguments = {"-c", c.script};
            start.environment = {{"PATH", "/usr/bin:/bin"}};
            start.diesWithParent = diesWithParent;
            std::string head; // the first bytes, which hold the pid's line
            std::size_t total = 0;
            const std::size_t descriptors = openDescriptors();
            const ProcessOutput result = streamProcess(start, [&](std::string_view piece) {
                total += piece.size();
                head.append(piece.substr(0, 32 - std::min<std::size_t>(head.size(), 32)));
                const std::size_t line = head.find('\n');
                if (line == std::string::npos)
                    return true;
                return total < (c.enough == whole ? line + 1 + 100000 : c.enough);
            });
            const pid_t pid = std::atoi(head.c_str());
            ASSERT_GT(pid, 0) << head;
            EXPECT_EQ(result.stopped, c.stopped);
            EXPECT_THAT(c.exitCodes, ::testing::Contains(result.exitCode));
            EXPECT_TRUE(result.output.empty());
            EXPECT_EQ(::kill(pid, 0), -1) << "the child is still there";
            EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child was not reaped";
            EXPECT_EQ(openDescriptors(), descriptors);
        }
    }
}

// A reader that throws leaves no child behind either.
TEST(Process, AReaderThatThrowsLeavesNoChild)
{
    ProcessStart start;
    start.executable = "/bin/sh";
    start.arguments = {"-c", "echo $$; exec yes"};
    start.environment = {{"PATH", "/usr/bin:/bin"}};
    std::string firstLine;
    const std::size_t descriptors = openDescriptors();
    EXPECT_THROW(streamProcess(start,
                               [&](std::string_view piece) {
                                   firstLine.append(piece);
                                   if (firstLine.find('\n') != std::string::npos)
                                       throw std::runtime_error("no room");
                                   return true;
                               }),
                 std::runtime_error);
    const pid_t pid = std::atoi(firstLine.c_str());
    ASSERT_GT(pid, 0) << firstLine;
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is still there";
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child was not reaped";
    EXPECT_EQ(openDescriptors(), descriptors);
}

// Every shell runs the command as a login shell, csh and tcsh too, which refuse "-l" beside any
// other argument: there a run ended before its command began.
TEST(Process, LoginShellStartRunsTheCommandInALoginShell)
{
    test::TemporaryFolder home;
    // What each shell reads only as a login shell.
    for (const char* profile : {".profile", ".zprofile", ".login"})
        test::writeTestFile(home.path() / profile, "echo login\n");
    test::writeTestFile(home.path() / ".config/fish/config.fish",
                        "status is-login; and echo login\n");
    // Refuses what csh refuses; reads nothing.
    const std::string fake = (home.path() / "csh").string();
    test::writeTestFile(fake,
                        "#!/bin/sh\ncase \"$1\" in -*l*) echo \"Unknown option: $1\"; exit 1;; "
                        "-c) eval \"$2\";; *) exit 9;; esac\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> shells = {{fake, "ran\n"}};
    for (const char* real : {"/bin/sh", "/bin/bash", "/bin/zsh", "/usr/bin/zsh", "/bin/tcsh",
                             "/usr/bin/tcsh", "/usr/bin/fish"})
        if (::access(real, X_OK) == 0)
            shells.emplace_back(real, "login\nran\n");
    for (const auto& [shell, expected] : shells) {
        SCOPED_TRACE(shell);
        const LoginShellStart login = loginShellStart(shell, "echo ran", false);
        ProcessStart start;
        start.executable = shell;
        start.name = login.name;
        start.arguments = login.arguments;
        start.environment = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
        ProcessOutput result = runProcess(start, std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, 0) << result.output << result.error;
        EXPECT_THAT(result.output, ::testing::EndsWith(expected));
    }
}

TEST(Process, EnvironmentIsReadAndAMissingProgramIsASystemError)
{
    ScopedEnvironment variable("TOLLIN_PROCESS_TEST", "a=b");
    EXPECT_EQ(processEnvironment().at("TOLLIN_PROCESS_TEST"), "a=b");

    ProcessStart start;
    start.executable = "/no/such/program";
    try {
        runProcess(start);
        FAIL() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// The same start through posix_spawn and through fork and exec: the exact environment, the
// folder, the streams and a missing program behave alike.
TEST(Process, BothWaysOfStartingGiveTheSameChild)
{
    for (bool diesWithParent : {false, true}) {
        SCOPED_TRACE(diesWithParent ? "fork and exec" : "posix_spawn");
        test::TemporaryFolder folder;
        ScopedEnvironment leaked("TOLLIN_PROCESS_LEAK", "x");
        ProcessStart start;
        start.executable = "/bin/sh";
        start.arguments = {"-c", "pwd; env | sort; echo oops >&2; trap; exit 3"};
        start.environment = {{"A", "1=2"}, {"PATH", "/usr/bin:/bin"}};
        start.directory = folder.path();
        start.diesWithParent = diesWithParent;
        ProcessOutput result = runProcess(start);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.output, folder.path().string() + "\nA=1=2\nPATH=/usr/bin:/bin\nPWD=" +
                                     folder.path().string() + "\n");
        EXPECT_EQ(result.error, "oops\n");

        start.executable = "/no/such/program";
        try {
            runProcess(start);
            ADD_FAILURE() << "started";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), ENOENT);
        }
    }
}

// The child is given C strings: a NUL inside an argument, a variable or the folder would cut the
// text there and start a command other than the one asked for, so the start is refused.
TEST(Process, TextHoldingANulIsRefusedRatherThanCut)
{
    using namespace std::string_literals;
    test::TemporaryFolder folder;
    const std::function<void(ProcessStart&)> cases[] = {
        [](ProcessStart& start) {
            start.arguments = {"-c", "echo kept\0; echo cut"s};
        },
        [](ProcessStart& start) { start.environment["A"] = "1\0=2"s; },
        [](ProcessStart& start) { start.environment["A\0B"s] = "1"; },
        [&](ProcessStart& start) { start.directory = folder.path() / "x\0"s; },
    };
    for (bool diesWithParent : {false, true}) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::Message()
                         << (diesWithParent ? "fork and exec" : "posix_spawn") << ", case " << i);
            ProcessStart start;
            start.executable = "/bin/sh";
            start.arguments = {"-c", "echo started"};
            start.diesWithParent = diesWithParent;
            cases[i](start);
            try {
                ProcessOutput result = runProcess(start);
                ADD_FAILURE() << "started: " << result.output;
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), EINVAL);
            }
        }
    }
}

bool isGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

bool becomesGone(pid_t pid)
{
    for (int i = 0; i < 500; ++i) {
        if (isGone(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A child that must die with us is not killed when the thread that asked for it ends, and is
// killed when this process ends.
TEST(Process, ChildDiesWithItsParentOnly)
{
    ProcessStart start;
    start.executable = "/bin/sleep";
    start.arguments = {"30"};
    start.diesWithParent = true;
    pid_t pid = std::async(std::launch::async, [&] { return startProcess(start); }).get();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(isGone(pid)) << "the child died with the thread that started it";
    ::kill(pid, SIGKILL);
    EXPECT_EQ(waitForProcessExit(pid), 128 + SIGKILL);

}

TEST(Process, ChildDiesWhenItsParentEnds)
{
    // The death test runs in a fresh copy of this program, whose parent is this process.
    auto pidFile = [](pid_t parent) {
        return std::filesystem::temp_directory_path() /
               ("tollin-parent-death-" + std::to_string(parent));
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ProcessStart start;
            start.executable = "/bin/sleep";
            start.arguments = {"30"};
            start.diesWithParent = true;
            writeFileAtomically(pidFile(::getppid()), std::to_string(startProcess(start)));
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    auto text = readFile(pidFile(::getpid()));
    removeFileIfPresent(pidFile(::getpid()));
    ASSERT_TRUE(text);
    EXPECT_TRUE(becomesGone(std::stoi(*text))) << "the child outlived its parent";
}

TEST(Process, WatchReportsTheExitAndSignalsOnlyUntilTheReaping)
{
    ProcessStart start;
    start.executable = "/bin/sh";
    // The shell's child keeps the group alive; a signal to the group ends both.
    start.arguments = {"-c", "sleep 30 & wait"};
    start.grouping = ProcessGrouping::newProcessGroup;
    pid_t pid = startProcess(start);
    std::promise<int> exited;
    auto watch = ChildWatch::watch(pid, [&](int status) { exited.set_value(status); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(watch->exitStatus());
    EXPECT_TRUE(watch->signal(SIGTERM, true));
    EXPECT_EQ(exited.get_future().get(), 128 + SIGTERM);
    EXPECT_EQ(watch->exitStatus(), 128 + SIGTERM);
    EXPECT_FALSE(watch->signal(SIGTERM));
}

// A program started with standard descriptors closed (by a launcher, or `2>&-`) would hand their
// numbers to the first files and pipes it opens, and what it logs would land in them. Each closed
// one is opened on /dev/null; what was open stays as it was.
TEST(Process, ClosedStandardDescriptorsAreOpenedOnNull)
{
    struct Case {
        const char* name;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"none", {}},
        {"standard error", {2}},
        {"output and error", {1, 2}},
        {"all three", {0, 1, 2}},
        {"input only", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        // Far above the standard numbers, so that closing them leaves it open.
        ASSERT_EQ(::dup2(report[1], 100), 100);
        ::close(report[1]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            // The open ones are a pipe's ends, never /dev/null already.
            int own[2];
            if (::pipe(own) != 0)
                ::_exit(1);
            for (int fd = 0; fd <= 2; ++fd)
                ::dup2(own[fd == 0 ? 0 : 1], fd);
            for (int fd : c.closed)
                ::close(fd);
            openClosedStandardDescriptors();
            // What each standard number is now, then what the next pipe gets.
            std::string seen;
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat status {};
                const bool isNull = ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
                                    status.st_rdev == makedev(1, 3);
                const bool isPipe = ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
                seen += isNull ? 'n' : isPipe ? 'o' : 'x';
            }
            int next[2];
            seen += ::pipe(next) == 0 && next[0] > 2 ? " above" : " below";
            [[maybe_unused]] auto written = ::write(100, seen.data(), seen.size());
            ::_exit(0);
        }
        ::close(100);
        std::string seen(16, '\0');
        const ssize_t got = ::read(report[0], seen.data(), seen.size());
        ::close(report[0]);
        ::waitpid(child, nullptr, 0);
        ASSERT_GT(got, 0);
        seen.resize(static_cast<size_t>(got));
        std::string expected = "ooo above";
        for (int fd : c.closed)
            expected[static_cast<size_t>(fd)] = 'n';
        EXPECT_EQ(seen, expected);
    }
}

// Past a `ulimit -f` a write fails with EFBIG and the process lives on. The programs it starts
// without resetting its signals (as the desktop's opener of a folder or a link is started) still
// get SIGXFSZ at its default: an ignored signal would stay ignored in them and in all they start.
TEST(Process, AWritePastTheFileSizeLimitFailsAndWhatIsStartedKeepsTheSignal)
{
    test::TemporaryFolder folder;
    const std::string file = (folder / "large").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL); // as the shell's ulimit leaves it
        surviveFileSizeLimit();
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        char block[512] = {};
        ssize_t written = 0;
        for (int i = 0; i < 8 && written >= 0; ++i)
            written = ::write(fd, block, sizeof block);
        if (written >= 0 || errno != EFBIG)
            ::_exit(10);
        // 1 when SIGXFSZ (bit 24 of the mask) is ignored in the started program, 0 otherwise.
        ::execl("/bin/sh", "sh", "-c",
                "m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status);"
                " exit $(( (0x$m >> 24) & 1 ))",
                static_cast<char*>(nullptr));
        ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the write did not fail, 1: the signal is ignored";
}

} // namespace
} // namespace tollin
