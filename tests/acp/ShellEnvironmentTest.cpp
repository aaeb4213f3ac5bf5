#include "ShellEnvironment.h"

#include "Files.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Environment = ShellEnvironment::Environment;
using Failure = ShellEnvironment::Failure;

// Fake login shells: scripts run by /bin/sh that print what a shell would. Each one counts its
// runs in a file, so that the cache can be seen at work.
class FakeShells : public ::testing::Test {
protected:
    void SetUp() override { ShellEnvironment::forget(); }
    void TearDown() override { ShellEnvironment::forget(); }

    std::string shell(const std::string& name, const std::string& body)
    {
        fs::path path = m_folder / name;
        writeFileAtomically(path, "#!/bin/sh\necho run >> '" +
                                      (m_folder / (name + ".runs")).string() + "'\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    int runs(const std::string& name)
    {
        auto text = readFile(m_folder / (name + ".runs"));
        return text ? static_cast<int>(std::count(text->begin(), text->end(), '\n')) : 0;
    }

    test::TemporaryFolder m_folder;
};

// Does what a real shell does with the command: evaluates it.
const std::string kRunsCommand = "[ \"$1\" = -ilc ] || exit 9\neval \"$2\"\n";

TEST_F(FakeShells, GreetingsAndOddEntriesAreReadAsTheShellPrintsThem)
{
    std::string greeting = shell(
        "greeting",
        "echo 'Welcome back!'\n"
        // Entries that no real environment can hold, printed with the real ones.
        "env() { command env \"$@\"; printf 'MULTI=a=b\\nc\\0=empty name\\0DUP=1\\0DUP=2\\0'; }\n" +
            kRunsCommand + "echo 'Bye'\n");
    Environment given{{"HOME", "/home/person"}, {"PATH", "/usr/bin:/bin"}};
    auto environment = ShellEnvironment::resolve(greeting, given, 5s);
    EXPECT_EQ(environment.at("HOME"), "/home/person");
    EXPECT_EQ(environment.at("PATH"), "/usr/bin:/bin");
    EXPECT_EQ(environment.at("MULTI"), "a=b\nc");
    EXPECT_EQ(environment.at("DUP"), "2");
    EXPECT_FALSE(environment.contains(""));
    EXPECT_FALSE(environment.contains("Welcome back!\n"));

    // The same shell and environment, in any order: the cache answers; a change runs again.
    Environment reordered(given.rbegin(), given.rend());
    EXPECT_EQ(ShellEnvironment::resolve(greeting, reordered, 5s), environment);
    EXPECT_EQ(runs("greeting"), 1);
    given["HOME"] = "/home/other";
    ShellEnvironment::resolve(greeting, given, 5s);
    EXPECT_EQ(runs("greeting"), 2);
    ShellEnvironment::forget();
    ShellEnvironment::resolve(greeting, given, 5s);
    EXPECT_EQ(runs("greeting"), 3);
}

// A value is bytes, as a name of the file system is: a home or a folder of the search path
// named in another encoding reaches the agent as it is, or the agent would look in a folder that
// does not exist.
TEST_F(FakeShells, BytesThatAreNotUTF8AreKeptInValues)
{
    std::string plain = shell("plain", kRunsCommand);
    Environment given{{"HOME", "/home/jos\xe9"},
                      {"PATH", "/home/jos\xe9/bin:/usr/bin:/bin"},
                      {"ODD", "\xff\xfe\xed\xa0\x80"}};
    Environment found = ShellEnvironment::resolve(plain, given, 5s);
    for (const auto& [name, value] : given)
        EXPECT_EQ(found[name], value) << name;
}

TEST_F(FakeShells, FailuresAreReportedAndNotCached)
{
    struct Case {
        std::string name;
        std::string body;
        Failure::Kind failure;
    };
    const std::vector<Case> cases = {
        {"hangs", "exec sleep 30\n", Failure::Kind::timedOut},
        {"no-marker", "echo 'no environment here'\n", Failure::Kind::unreadable},
        {"fails", "exit 1\n", Failure::Kind::unreadable},
    };
    for (const auto& c : cases) {
        std::string path = shell(c.name, c.body);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            auto started = std::chrono::steady_clock::now();
            try {
                // 1.9 seconds count as one.
                ShellEnvironment::resolve(path, {}, 1900ms);
                ADD_FAILURE() << c.name << " gave an environment";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.kind(), c.failure) << c.name;
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms) << c.name;
        }
        EXPECT_EQ(runs(c.name), 2) << c.name;
    }

    try {
        ShellEnvironment::resolve((m_folder / "no-such-shell").string(), {}, 1s);
        FAIL() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// The deadline kills the shell, and the kill is reaped on another thread, which may end the run
// first: the run still reads as timed out, never as a shell that exited without an environment.
TEST_F(FakeShells, AShellKilledAtTheDeadlineTimesOutWhicheverThreadEndsIt)
{
    constexpr int shells = 24;
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::string> wrong;
    int count = 0;
    for (int i = 0; i < shells; ++i) {
        // Each its own shell, so that no run waits for another's.
        const std::string name = "hangs-" + std::to_string(i);
        ShellEnvironment::resolve(shell(name, "exec sleep 30\n"), {}, 1s,
                                  [&, name](Outcome<Environment> outcome) {
                                      std::string problem;
                                      try {
                                          outcome.value();
                                          problem = "gave an environment";
                                      } catch (const Failure& failure) {
                                          if (failure.kind() != Failure::Kind::timedOut)
                                              problem = failure.what();
                                      }
                                      const std::lock_guard lock(mutex);
                                      if (!problem.empty())
                                          wrong.push_back(name + ": " + problem);
                                      ++count;
                                      ended.notify_all();
                                  });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ended.wait_for(lock, 20s, [&] { return count == shells; }));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << shells << ", first " << wrong.front();
}

// Whether the process is still there and not merely waiting to be reaped by whoever adopted it.
bool isRunning(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A login script that waits on a command that never ends: the shell hangs in its child. A
// failure is not cached, so every agent start runs such a shell again; the deadline must end
// what the shell started with it, or each start leaves one more process behind for good.
TEST_F(FakeShells, TheDeadlineEndsWhatTheShellStartedToo)
{
    const fs::path children = m_folder / "children";
    const std::string waits =
        shell("waits", "sleep 300 &\necho $! >> '" + children.string() + "'\nwait\n");
    constexpr int starts = 3;
    for (int i = 0; i < starts; ++i)
        EXPECT_THROW(ShellEnvironment::resolve(waits, {}, 1s), Failure);
    std::vector<pid_t> started;
    std::ifstream list(children);
    for (pid_t pid; list >> pid;)
        started.push_back(pid);
    ASSERT_EQ(started.size(), static_cast<std::size_t>(starts));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t left = started.size();
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        left = std::count_if(started.begin(), started.end(), isRunning);
        if (left > 0)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(left, 0u) << "of " << starts << " commands the shells started";
    for (pid_t pid : started)
        if (isRunning(pid))
            ::kill(pid, SIGKILL);
}

TEST_F(FakeShells, AShellThatStaysAliveAnswersAsSoonAsTheMarkerArrives)
{
    // It outlives the assertion but not by long: the test may end before the deadline.
    std::string lingers = shell("lingers", kRunsCommand + "exec sleep 4\n");
    auto started = std::chrono::steady_clock::now();
    auto environment = ShellEnvironment::resolve(lingers, {{"A", "1"}}, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(environment.at("A"), "1");
}

// csh and tcsh take "-l" only as their one argument: asked with "-ilc" they end at once, and the
// person's environment was never read, whatever their start-up files and .login set.
TEST_F(FakeShells, ACshShellIsAskedInTheFormItTakes)
{
    // Refuses what tcsh refuses.
    const std::string fake =
        shell("tcsh", "case \"$1\" in -*l*) echo \"Unknown option: $1\" >&2; exit 1;; -ic) ;; "
                      "*) exit 9;; esac\neval \"$2\"\n");
    EXPECT_EQ(ShellEnvironment::resolve(fake, {{"A", "1"}}, 5s).at("A"), "1");

    const char* const places[] = {"/bin/tcsh", "/usr/bin/tcsh"};
    const auto real = std::find_if(std::begin(places), std::end(places),
                                   [](const char* path) { return ::access(path, X_OK) == 0; });
    if (real == std::end(places))
        GTEST_SKIP() << "no tcsh here to read a start-up file";
    const fs::path home = m_folder / "home";
    fs::create_directories(home);
    writeFileAtomically(home / ".tcshrc", "setenv FROM_TCSHRC yes\nset path = (" +
                                              (home / "bin").string() + " $path)\n");
    writeFileAtomically(home / ".login", "setenv FROM_LOGIN yes\n");
    Environment found =
        ShellEnvironment::resolve(*real, {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}, 5s);
    EXPECT_EQ(found["FROM_TCSHRC"], "yes");
    EXPECT_EQ(found["FROM_LOGIN"], "yes");
    EXPECT_EQ(found["PATH"], (home / "bin").string() + ":/usr/bin:/bin");
}

TEST(ShellEnvironment, FallbackPutsTheUsualFoldersFirst)
{
    auto fallback = ShellEnvironment::fallback({{"HOME", "/Users/person"}, {"LANG", "C"}});
    EXPECT_EQ(fallback.at("PATH"),
              "/opt/homebrew/bin:/usr/local/bin:/Users/person/.local/bin:/usr/bin:/bin");
    EXPECT_EQ(fallback.at("LANG"), "C");
    EXPECT_EQ(ShellEnvironment::fallback({{"HOME", "/h"}, {"PATH", "/usr/local/bin"}}).at("PATH"),
              "/opt/homebrew/bin:/usr/local/bin:/h/.local/bin:/usr/local/bin");
}

// The account's shell wins over $SHELL; an empty value at either place counts as none.
TEST(ShellEnvironment, LoginShellPrefersTheAccountEntry)
{
    struct Case {
        std::optional<std::string> account;
        const char* variable;
        std::string expected;
    };
    const Case cases[] = {
        {"/usr/bin/fish", "/bin/zsh", "/usr/bin/fish"},
        {std::nullopt, "/bin/zsh", "/bin/zsh"},
        {"", "/bin/zsh", "/bin/zsh"},
        {std::nullopt, "", "/bin/sh"},
        {std::nullopt, nullptr, "/bin/sh"},
        {"", nullptr, "/bin/sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account.value_or("(none)") + " / " + (c.variable ? c.variable : "(unset)"));
        EXPECT_EQ(ShellEnvironment::loginShell(c.account, c.variable), c.expected);
    }
}

} // namespace
} // namespace tollin
