/*
 * Starts real programs with Spawn::launchProcess and checks what they are given, by reading
 * /proc/<pid> while a child runs and the output file once it has ended. statField and statusLine
 * pull single values out of /proc for the parameterised test, which runs once per value of the
 * processGroup flag. Spawn::waitForExit reaps the children that started, and output is compared
 * only after it returns. Starts that cannot work must throw Spawn::Failure with an errno value.
 */
#include "Spawn.h"

#include "Files.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// Field `index` (from 1) of /proc/<pid>/stat, counted after the command name.
long statField(pid_t pid, int index)
{
    // The command name may itself hold spaces and ')', so fields are counted from the last ')'; +
    // 2 skips it and the space, leaving field 3 first.
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= index; ++i)
        fields >> field;
    return std::stol(field);
}

std::string statusLine(pid_t pid, const std::string& name)
{
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return "";
}

// The caller holds a descriptor open without close-on-exec and ignores and blocks signals; the
// child must see none of that.
class SpawnChildTest : public ::testing::TestWithParam<bool> {};

TEST_P(SpawnChildTest, ChildRunsDetachedWithOnlyItsStandardDescriptors)
{
    const bool processGroup = GetParam();
    TemporaryFolder temporary;
    fs::path output = temporary / "supervisor.log";
    int held = ::open((temporary / "held").c_str(), O_WRONLY | O_CREAT, 0644);
    // Below 3 the held descriptor would pass for a standard one and a leak would go unseen.
    ASSERT_GE(held, 3);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked;
    sigset_t previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    // An ignored signal and a blocked mask both survive exec, so launchProcess has to reset them
    // in the child. The caller's own state is restored only afterwards, or there would be nothing
    // to leak.
    pid_t pid =
        Spawn::launchProcess("/bin/sleep", {"30"}, {}, temporary.path(), output, processGroup);

    ::sigaction(SIGPIPE, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(held);

    std::string proc = "/proc/" + std::to_string(pid);
    // The dynamic loader of the new program opens libraries for a moment; a leaked descriptor
    // stays.
    std::set<std::string> descriptors;
    // Up to 100 looks 20 ms apart, about two seconds, well inside the 30 the child sleeps; the
    // last look is what gets compared.
    for (int attempt = 0; attempt < 100; ++attempt) {
        descriptors.clear();
        for (const fs::directory_entry& entry : fs::directory_iterator(proc + "/fd"))
            descriptors.insert(entry.path().filename().string());
        if (descriptors.size() == 3)
            break;
        ::usleep(20000);
    }
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fs::read_symlink(proc + "/fd/0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(proc + "/fd/1"), output);
    EXPECT_EQ(fs::read_symlink(proc + "/fd/2"), output);
    EXPECT_EQ(fs::read_symlink(proc + "/cwd"), temporary.path());
    // Signals 1-31; glibc keeps its own two above them ignored.
    EXPECT_EQ(std::stoull(statusLine(pid, "SigIgn"), nullptr, 16) & 0x7fffffff, 0u);
    EXPECT_EQ(statusLine(pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(statField(pid, 5), pid); // leads its process group
    if (processGroup)
        EXPECT_EQ(statField(pid, 6), ::getsid(0)); // in the caller's session
    else
        EXPECT_EQ(statField(pid, 6), pid); // leads a session of its own

    // The group is what a cancel signals.
    ASSERT_EQ(::kill(-pid, SIGTERM), 0);
    // 128 + 15, SIGTERM, as a shell reports a death by signal.
    EXPECT_EQ(Spawn::waitForExit(pid), 143);
    EXPECT_EQ(Spawn::waitForExit(pid), -1); // already reaped
}

INSTANTIATE_TEST_SUITE_P(GroupOrSession, SpawnChildTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "group" : "session"; });

TEST(Spawn, ChildSeesOnlyItsEnvironmentAndAppendsToTheOutput)
{
    TemporaryFolder temporary;
    fs::path output = temporary / "log";
    std::ofstream(output) << "before\n";
    // The first word after the script becomes $0, so $# is 1 and $1 keeps its spaces. `read` meets
    // the end of /dev/null at once and returns 1.
    pid_t pid = Spawn::launchProcess(
        "/bin/sh",
        {"-c", "echo \"$ONLY $#:$1\"; echo error >&2; read line; echo \"read $?\"; exit 3", "sh",
         "argument with spaces"},
        {{"ONLY", "this"}}, temporary.path(), output, true);
    EXPECT_EQ(Spawn::waitForExit(pid), 3);
    EXPECT_EQ(readFile(output), "before\nthis 1:argument with spaces\nerror\nread 1\n");

    // env prints its environment as it got it, while a shell may add variables of its own, so an
    // inherited one would show here.
    pid = Spawn::launchProcess("/usr/bin/env", {}, {{"A", "1"}, {"B", "two words"}},
                               temporary.path(), temporary / "env", false);
    EXPECT_EQ(Spawn::waitForExit(pid), 0);
    EXPECT_EQ(readFile(temporary / "env"), "A=1\nB=two words\n");
}

TEST(Spawn, FailedStartsGiveTheErrorNumber)
{
    TemporaryFolder temporary;
    struct Case {
        std::string executable;
        fs::path directory;
        fs::path output;
        int code;
    };
    // The three ENOENT cases lack the program, the working directory and the folder of the output;
    // /dev/null exists but cannot be executed.
    const Case cases[] = {
        {"/no/such/zsh", temporary.path(), temporary / "log", ENOENT},
        {"/bin/sh", temporary / "missing", temporary / "log", ENOENT},
        {"/bin/sh", temporary.path(), temporary / "missing" / "log", ENOENT},
        {"/dev/null", temporary.path(), temporary / "log", EACCES},
    };
    for (const Case& c : cases) {
        try {
            Spawn::launchProcess(c.executable, {"-c", "touch started"}, {}, c.directory, c.output,
                                 true);
            ADD_FAILURE() << "started " << c.executable;
        } catch (const Spawn::Failure& failure) {
            // The failure names the executable even when the directory or the output is at fault.
            EXPECT_EQ(failure, Spawn::Failure(c.executable, c.code));
        }
    }
    EXPECT_FALSE(fs::exists(temporary / "started"));
    EXPECT_STREQ(Spawn::Failure("/bin/zsh", 2).what(),
                 "Failure(executable: \"/bin/zsh\", code: 2)");
}

} // namespace
} // namespace tollin
