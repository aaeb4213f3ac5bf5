#include "AgentProcess.h"

#include "Files.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Harness shell(const std::string& script)
{
    return Harness{"Shell", "sh", {"-c", script}, std::nullopt, std::nullopt, std::nullopt};
}

const std::map<std::string, std::string> kEnvironment{{"PATH", "/usr/bin:/bin"}};

TEST(AgentProcess, ExecutablesAreFoundOnTheGivenPathOnly)
{
    test::TemporaryFolder folder;
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    writeFileAtomically(folder / "a" / "npx", "not executable");
    writeFileAtomically(folder / "b" / "npx", "#!/bin/sh\n");
    fs::permissions(folder / "b" / "npx", fs::perms::owner_all);

    const std::string a = (folder / "a").string();
    const std::string b = (folder / "b").string();
    EXPECT_EQ(AgentProcess::resolveExecutable("npx", a + "::" + b), folder / "b" / "npx");
    EXPECT_EQ(AgentProcess::resolveExecutable((folder / "b" / "npx").string(), ""),
              folder / "b" / "npx");
    for (auto [name, path] : std::vector<std::pair<std::string, std::string>>{
             {"npx", ""}, {"npx", a}, {"./npx", b}, {(folder / "a" / "npx").string(), a}}) {
        try {
            AgentProcess::resolveExecutable(name, path);
            ADD_FAILURE() << name << " found on " << path;
        } catch (const AgentProcess::Failure& failure) {
            EXPECT_EQ(failure, AgentProcess::Failure::notFound(name));
        }
    }

    // Without "PATH" in the agent's environment nothing is found, whatever ours holds.
    try {
        AgentProcess::launch(Harness::claudeCode(), {{"HOME", "/"}}, folder.path());
        FAIL() << "launched";
    } catch (const AgentProcess::Failure& failure) {
        EXPECT_EQ(failure.name(), "npx");
    }
}

// A relative executable, named so or found through a relative folder of "PATH", is the one
// that was found beside us, not whatever lies at that path in the agent's folder.
TEST(AgentProcess, RelativeExecutablesStartWhatWasFoundNotWhatLiesInTheAgentsFolder)
{
    test::TemporaryFolder folder;
    for (const char* side : {"ours", "project"}) {
        fs::create_directories(folder / side / "bin");
        writeFileAtomically(folder / side / "bin" / "tool",
                            std::string("#!/bin/sh\necho ") + side + "\n");
        fs::permissions(folder / side / "bin" / "tool", fs::perms::owner_all);
    }
    struct InFolder {
        fs::path before = fs::current_path();
        explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(before); }
    } inOurs(folder / "ours");
    struct Case {
        std::string executable;
        std::string path;
    };
    for (const Case& c :
         {Case{"./bin/tool", ""}, Case{"bin/tool", "/nowhere"}, Case{"tool", "/nowhere:bin"}}) {
        SCOPED_TRACE(c.executable + " on " + c.path);
        Harness harness{"Tool", c.executable, {}, std::nullopt, std::nullopt, std::nullopt};
        auto process = AgentProcess::launch(harness, {{"PATH", c.path}}, folder / "project");
        EXPECT_EQ(process->transport()->lines()->next(), "ours");
        EXPECT_EQ(process->waitForExit(), 0);
    }
}

TEST(AgentProcess, ChildGetsExactlyItsEnvironmentFolderAndPipes)
{
    test::TemporaryFolder folder;
    auto process = AgentProcess::launch(
        shell("read line; echo \"$line|$PWD|$(env | sort | tr '\\n' ' ')\"; echo err >&2"),
        kEnvironment, folder.path());
    process->transport()->send("hello");
    auto line = process->transport()->lines()->next();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "hello|" + folder.path().string() +
                         "|PATH=/usr/bin:/bin PWD=" + folder.path().string() + " ");
    EXPECT_EQ(process->waitForExit(), 0);
    EXPECT_EQ(process->recentStderr(), "err\n");
}

TEST(AgentProcess, ErrorOutputKeepsItsLast64KiB)
{
    // 100,000 bytes counting up, then 10 more: the tail is the last 65,536 of the 100,010.
    std::string written;
    for (int i = 0; written.size() < 100000; ++i)
        written += std::to_string(i) + "\n";
    written.resize(100000);
    test::TemporaryFolder folder;
    writeFileAtomically(folder / "first", written);
    writeFileAtomically(folder / "second", "0123456789");
    auto process = AgentProcess::launch(shell("cat first >&2; sleep 0.2; cat second >&2"),
                                        kEnvironment, folder.path());
    EXPECT_EQ(process->waitForExit(), 0);
    std::string all = written + "0123456789";
    EXPECT_EQ(process->recentStderr(), all.substr(all.size() - AgentProcess::stderrLimit));

    // A tail cut inside a character begins with U+FFFD.
    std::string euros;
    for (std::size_t i = 0; i < AgentProcess::stderrLimit / 3 + 1; ++i)
        euros += "\u20ac";
    writeFileAtomically(folder / "euros", euros);
    auto cut = AgentProcess::launch(shell("cat euros >&2"), kEnvironment, folder.path());
    cut->waitForExit();
    EXPECT_TRUE(cut->recentStderr().starts_with("\ufffd"));
}

TEST(AgentProcess, WaitersAllLearnTheStatusAndTerminateReachesTheGroup)
{
    test::TemporaryFolder folder;
    // The shell's child holds the pipes; SIGTERM to the group ends both.
    auto process = AgentProcess::launch(shell("sleep 30 & wait"), kEnvironment, folder.path());
    EXPECT_FALSE(process->exitCode());
    // Shared with the waiters: the second one still holds the lock when it wakes the test.
    struct Heard {
        std::mutex mutex;
        std::vector<std::int32_t> order;
        std::promise<void> both;
    };
    auto heard = std::make_shared<Heard>();
    for (std::int32_t waiter : {1, 2})
        process->waitForExit([heard, waiter](std::int32_t status) {
            std::lock_guard lock(heard->mutex);
            heard->order.push_back(waiter);
            EXPECT_EQ(status, 128 + SIGTERM);
            if (heard->order.size() == 2)
                heard->both.set_value();
        });
    process->terminate();
    heard->both.get_future().get();
    {
        std::lock_guard lock(heard->mutex);
        EXPECT_EQ(heard->order, (std::vector<std::int32_t>{1, 2}));
    }
    EXPECT_EQ(process->waitForExit(), 128 + SIGTERM);
    EXPECT_EQ(process->exitCode(), 128 + SIGTERM);
    process->terminate(); // ended: nothing happens
    // The grandchild ended too: the output pipe reaches its end.
    EXPECT_FALSE(process->transport()->lines()->next());
}

// The exit status within the bound; none after killing the group when the agent is still there.
std::optional<std::int32_t> exitWithin(AgentProcess& process, std::chrono::seconds bound)
{
    auto done = std::make_shared<std::promise<std::int32_t>>();
    auto status = done->get_future();
    process.waitForExit([done](std::int32_t value) { done->set_value(value); });
    if (status.wait_for(bound) == std::future_status::ready)
        return status.get();
    ::kill(-process.pid(), SIGKILL);
    status.wait();
    return std::nullopt;
}

TEST(AgentProcess, TerminateEndsTheInputOfAnAgentThatIgnoresTheSignal)
{
    // An agent that ignores SIGTERM and ends when its input does, as agents on the SDK do.
    test::TemporaryFolder folder;
    {
        auto process = AgentProcess::launch(shell("trap '' TERM; echo ready; exec cat > got"),
                                            kEnvironment, folder.path());
        ASSERT_EQ(process->transport()->lines()->next(), "ready");
        process->transport()->send("first");
        process->terminate();
        EXPECT_EQ(exitWithin(*process, 10s), 0) << "the agent's input never ended";
        EXPECT_EQ(readFile(folder / "got"), "first\n");
        EXPECT_THROW(process->transport()->send("late"), std::system_error);
    }

    // A line still being written when the end comes (the agent reads nothing until it is told
    // to, so the pipe is full): terminate() does not wait for it, the line arrives whole, and the
    // input ends after it.
    auto process = AgentProcess::launch(
        shell("trap '' TERM; echo ready; while [ ! -e go ]; do sleep 0.05; done; exec cat > got"),
        kEnvironment, folder.path());
    ASSERT_EQ(process->transport()->lines()->next(), "ready");
    const std::string line(1 << 20, 'x');
    std::promise<void> sending;
    auto sent = std::async(std::launch::async, [&] {
        sending.set_value();
        process->transport()->send(line);
    });
    sending.get_future().wait();
    std::this_thread::sleep_for(200ms); // into the write, which waits for the agent
    auto terminated = std::async(std::launch::async, [&] { process->terminate(); });
    EXPECT_EQ(terminated.wait_for(10s), std::future_status::ready) << "terminate() waited";
    writeFileAtomically(folder / "go", "");
    EXPECT_EQ(exitWithin(*process, 10s), 0) << "the agent's input never ended";
    EXPECT_NO_THROW(sent.get());
    EXPECT_EQ(readFile(folder / "got"), line + "\n");
}

// An agent of an application started from a terminal: what it runs must not reach that
// terminal. A command that reads it (sudo asking for a password, ssh asking about a new host)
// would otherwise stop the whole agent for good, as a job in the background.
TEST(AgentProcess, AnAgentCannotReachTheTerminalTheApplicationWasStartedFrom)
{
    constexpr const char* kInner = "TOLLIN_TEST_AGENT_FOLDER";
    if (const char* inner = std::getenv(kInner)) {
        // The application's half, started afresh in a session with a terminal.
        auto process = AgentProcess::launch(
            shell("if read line < /dev/tty; then echo read; else echo refused; fi"), kEnvironment,
            inner);
        auto said = std::async(std::launch::async,
                               [&process] { return process->transport()->lines()->next(); });
        const bool answered = said.wait_for(10s) == std::future_status::ready;
        ::kill(-process->pid(), SIGKILL);
        ::_exit(answered && said.get() == "refused" ? 0 : 1);
    }

    test::TemporaryFolder folder;
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string terminalPath = ::ptsname(terminal);
    // This test alone, in a process of its own that leads a session with that terminal.
    std::string filter =
        "--gtest_filter=" +
        std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string self = "self";
    std::vector<char*> arguments{self.data(), filter.data(), nullptr};
    std::vector<std::string> variables{std::string(kInner) + "=" + folder.path().string()};
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);

    const pid_t application = ::fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
        if (::setsid() < 0 || ::open(terminalPath.c_str(), O_RDWR) < 0)
            ::_exit(2);
        ::execve("/proc/self/exe", arguments.data(), environment.data());
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(application, &status, 0), application);
    ::close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the agent read the terminal or stopped at it";
}

} // namespace
} // namespace tollin
