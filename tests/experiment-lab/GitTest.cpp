#include "Git.h"

#include "FileSizeLimit.h"
#include "Files.h"
#include "GitSandbox.h"
#include "Process.h"
#include "TemporaryFolder.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;

// A repository with one commit, in a folder whose name has a space, with git reading no
// configuration of this machine or person: only the global file the test writes.
class GitTest : public ::testing::Test {
protected:
    GitTest()
    {
        test::writeTestFile(m_temporary / "home" / ".keep", "");
        test::writeTestFile(globalConfig(), "");
        Git(m_temporary.path())
            .runGit({"init", "--quiet", "--initial-branch=main", m_repo.string()});
        test::writeTestFile(m_repo / "README", "first\n");
        commitAll("first commit");
    }

    fs::path globalConfig() const { return m_isolation.globalConfig(); }

    void commitAll(const std::string& message)
    {
        m_git.runGit({"add", "--all"});
        m_git.runGit({"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit",
                      "--quiet", "-m", message});
    }

    TemporaryFolder m_temporary;
    test::IsolatedGit m_isolation{m_temporary / "home"};
    fs::path m_repo = m_temporary / "project folder";
    Git m_git{m_repo};
};

TEST_F(GitTest, OutputIsTrimmedUnlessItIsData)
{
    test::writeTestFile(m_repo / "data.txt", "  indented  \n\n");
    commitAll("data");
    EXPECT_EQ(m_git.runGit({"show", "HEAD:data.txt"}), "indented");
    EXPECT_EQ(m_git.runGit({"show", "HEAD:data.txt"}, std::nullopt, {}, Git::Output::data),
              "  indented  \n");
    // Another folder and the caller's environment, which wins over the process's.
    fs::create_directories(m_repo / "sub");
    EXPECT_EQ(m_git.runGit({"rev-parse", "--show-prefix"}, m_repo / "sub"), "sub/");
    ScopedEnvironment prompt("GIT_TERMINAL_PROMPT", "1");
    EXPECT_EQ(m_git
                  .runGit({"var", "GIT_AUTHOR_IDENT"}, std::nullopt,
                          {{"GIT_AUTHOR_NAME", "A B"}, {"GIT_AUTHOR_EMAIL", "a@b"}})
                  .substr(0, 10),
              "A B <a@b> ");
}

TEST_F(GitTest, FailureCarriesCommandTextAndOutput)
{
    try {
        m_git.runGit({"cat-file", "-p", "no such object"});
        FAIL() << "no failure";
    } catch (const Git::Failure& failure) {
        EXPECT_EQ(failure.command, "git cat-file -p no such object");
        EXPECT_EQ(failure.output, "fatal: Not a valid object name no such object");
        EXPECT_STREQ(failure.what(), "Failure(command: \"git cat-file -p no such object\", "
                                     "output: \"fatal: Not a valid object name no such object\")");
    }
    Git::Failure quoted("git x", "say \"hi\"\n\\");
    EXPECT_STREQ(quoted.what(), R"(Failure(command: "git x", output: "say \"hi\"\n\\"))");
}

TEST_F(GitTest, ResolvesCommitsAndTellsWorkTrees)
{
    std::string head = m_git.runGit({"rev-parse", "HEAD"});
    EXPECT_EQ(head.size(), 40u);
    EXPECT_EQ(m_git.resolveCommit("main"), head);
    m_git.runGit({"-c", "user.name=T", "-c", "user.email=t@e", "tag", "-a", "-m", "t", "v1"});
    EXPECT_EQ(m_git.resolveCommit("v1"), head); // the commit, not the tag object
    EXPECT_EQ(m_git.resolveCommit("deleted-branch"), std::nullopt);
    EXPECT_EQ(m_git.resolveCommit("HEAD:README"), std::nullopt); // a blob is no commit

    EXPECT_TRUE(m_git.isInsideWorkTree());
    fs::create_directories(m_temporary / "outside");
    EXPECT_FALSE(Git(m_temporary / "outside").isInsideWorkTree());
    EXPECT_FALSE(Git(m_temporary / "missing").isInsideWorkTree());
    EXPECT_FALSE(Git(m_repo / ".git").isInsideWorkTree());
}

TEST_F(GitTest, ExcludeLineIsAddedOnce)
{
    const fs::path exclude = m_repo / ".git" / "info" / "exclude";
    struct Case {
        std::optional<std::string> before; // none: no file (nor info folder)
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, "/.tollin/\n"},
        {"", "/.tollin/\n"},
        {"*.o", "*.o\n/.tollin/\n"},
        {"*.o\n", "*.o\n/.tollin/\n"},
        {"/.tollin/ \n", "/.tollin/ \n/.tollin/\n"},
        {"a\n/.tollin/\nb", "a\n/.tollin/\nb"},
        {"\xff\xfe bytes\n", "\xff\xfe bytes\n/.tollin/\n"},
    };
    for (const Case& c : cases) {
        removeFileIfPresent(exclude.parent_path());
        if (c.before)
            test::writeTestFile(exclude, *c.before);
        m_git.excludeTollinFolder("/.tollin/");
        m_git.excludeTollinFolder("/.tollin/");
        EXPECT_EQ(readFile(exclude), c.after) << c.before.value_or("(missing)");
    }
}

TEST_F(GitTest, ExcludeFromLinkedWorktreeWritesTheSharedFile)
{
    fs::path worktree = m_repo / ".tollin" / "worktrees" / "idea";
    m_git.runGit({"branch", "tollin/idea"});
    m_git.runGit({"worktree", "add", "--quiet", worktree.string(), "tollin/idea"});
    fs::path exclude = m_repo / ".git" / "info" / "exclude";
    std::string before = readFile(exclude).value_or("");
    Git(worktree).excludeTollinFolder("/.tollin/");
    EXPECT_EQ(readFile(exclude), before + "/.tollin/\n");
    EXPECT_FALSE(m_git.hasPendingChanges(m_repo)); // the worktree folder is out of git's view
}

TEST_F(GitTest, CommitsPendingWorkWithTheFallbackOnlyWithoutAnAddress)
{
    struct Case {
        std::string globalConfig;
        std::string expectedAuthor;
        std::string title = "baseline";
    };
    const Case cases[] = {
        {"", "Vandrel Tollin <tollin@vandrellabs.xyz>"},
        {"[user]\n\tname = Person\n\temail =\n", "Vandrel Tollin <tollin@vandrellabs.xyz>"},
        {"[user]\n\tname = Person\n\temail = person@example.com\n", "Person <person@example.com>"},
        // A person who hides untracked files from `git status` still has a new file committed.
        {"[status]\n\tshowUntrackedFiles = no\n", "Vandrel Tollin <tollin@vandrellabs.xyz>"},
        // A person whose commits drop comment lines from their messages: a title that begins
        // like a comment is still the message, not an empty one that fails the commit.
        {"[commit]\n\tcleanup = strip\n", "Vandrel Tollin <tollin@vandrellabs.xyz>",
         "#2 wider layers"},
    };
    // A failing hook would stop the commit if hooks ran.
    test::writeTestFile(m_repo / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nexit 1\n");
    fs::permissions(m_repo / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    int run = 0;
    for (const Case& c : cases) {
        test::writeTestFile(globalConfig(), c.globalConfig);
        EXPECT_FALSE(m_git.hasPendingChanges(m_repo));
        ++run;
        test::writeTestFile(m_repo / ("untracked file " + std::to_string(run) + ".txt"), "new");
        EXPECT_TRUE(m_git.hasPendingChanges(m_repo));
        std::string message = c.title + ": run " + std::to_string(run);
        m_git.commitPending(m_repo, message);
        EXPECT_FALSE(m_git.hasPendingChanges(m_repo));
        EXPECT_EQ(m_git.runGit({"log", "-1", "--format=%an <%ae>|%s"}),
                  c.expectedAuthor + "|" + message)
            << c.globalConfig;
    }
}

// Configuration that comes in the environment (an agent's shell may set some) still holds beside
// the message setting the commit adds there.
TEST_F(GitTest, CommitKeepsTheConfigurationOfTheEnvironment)
{
    test::writeTestFile(globalConfig(), "[user]\n\tname = Person\n[commit]\n\tcleanup = strip\n");
    ScopedEnvironment count{"GIT_CONFIG_COUNT", "1"};
    ScopedEnvironment key{"GIT_CONFIG_KEY_0", "user.email"};
    ScopedEnvironment value{"GIT_CONFIG_VALUE_0", "env@example.com"};
    test::writeTestFile(m_repo / "new.txt", "new");
    m_git.commitPending(m_repo, "#1 idea: run 1");
    EXPECT_EQ(m_git.runGit({"log", "-1", "--format=%an <%ae>|%s"}),
              "Person <env@example.com>|#1 idea: run 1");
}

// The commit runs none of the person's hooks, from the repository's own folder or from the one
// core.hooksPath names (a project's tools set it): --no-verify alone would leave
// prepare-commit-msg, which may refuse the commit or rewrite its message, and post-commit.
TEST_F(GitTest, CommitRunsNoHookWhereverHooksAre)
{
    const fs::path ran = m_temporary / "ran";
    const fs::path shared = m_temporary / "shared hooks";
    struct Case {
        bool sharedFolder;
        std::string hook;
        std::string script;
    };
    const Case cases[] = {
        // A hook that asks the person for the message where nobody can answer.
        {false, "prepare-commit-msg", "exec < /dev/tty\nexit 1\n"},
        {true, "prepare-commit-msg", "exec < /dev/tty\nexit 1\n"},
        {false, "prepare-commit-msg", "echo \"[TICKET-1] $(cat \"$1\")\" > \"$1\"\n"},
        {false, "commit-msg", "exit 1\n"},
        {true, "post-commit", ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        const fs::path folder = c.sharedFolder ? shared : m_repo / ".git" / "hooks";
        test::writeTestFile(globalConfig(), c.sharedFolder
                                                ? "[core]\n\thooksPath = " + shared.string() + "\n"
                                                : "");
        const fs::path hook = folder / c.hook;
        test::writeTestFile(hook, "#!/bin/sh\nprintf ran > '" + ran.string() + "'\n" + c.script);
        fs::permissions(hook, fs::perms::owner_all);
        test::writeTestFile(m_repo / ("new " + std::to_string(++run) + ".txt"), "new");
        const std::string message = "idea: run " + std::to_string(run);
        EXPECT_NO_THROW(m_git.commitPending(m_repo, message)) << c.hook;
        EXPECT_EQ(m_git.runGit({"log", "-1", "--format=%s"}), message) << c.hook;
        EXPECT_FALSE(fs::exists(ran)) << c.hook << " ran";
        fs::remove(hook);
        fs::remove(ran);
    }
}

// Runs `body` in a child process with a terminal of its own as its controlling terminal, as the
// app has when it was started from one; nobody types anything there. Gives the child's exit
// status, or none when it had not ended within the time, after which it was killed.
std::optional<int> exitStatusAtATerminal(const std::function<int()>& body)
{
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no terminal: " << std::strerror(errno);
        return std::nullopt;
    }
    const std::string side = ::ptsname(terminal);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int own = ::open(side.c_str(), O_RDWR);
        if (own < 0 || ::ioctl(own, TIOCSCTTY, 0) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!status && std::chrono::steady_clock::now() < deadline) {
        // What is written at the terminal is read away, so that nothing waits for room there.
        char text[256];
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        while (::read(terminal, text, sizeof text) > 0) {
        }
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!status) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(terminal);
    return status;
}

// Signing a commit with a key that needs a passphrase: with no agent holding the key, ssh-keygen
// asks for it at the controlling terminal, where nobody answers when the app was started from
// one. The commit fails with the reason instead of waiting for ever.
TEST_F(GitTest, SigningThatWantsAPassphraseFailsRatherThanAskAtTheTerminal)
{
    if (!fs::exists("/usr/bin/ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen is not installed";
    const fs::path key = m_temporary / "signing key";
    ProcessStart start;
    start.executable = "/usr/bin/ssh-keygen";
    start.arguments = {"-q", "-t", "ed25519", "-N", "a passphrase", "-f", key.string()};
    start.environment = processEnvironment();
    ASSERT_EQ(runProcess(start).exitCode, 0);
    test::writeTestFile(globalConfig(),
                        "[user]\n\tname = Person\n\temail = person@example.com\n"
                        "\tsigningkey = " +
                            key.string() + "\n[gpg]\n\tformat = ssh\n[commit]\n\tgpgsign = true\n");
    // No agent and no window to ask in.
    ScopedEnvironment agent("SSH_AUTH_SOCK", nullptr);
    ScopedEnvironment display("DISPLAY", nullptr);
    ScopedEnvironment askpass("SSH_ASKPASS", nullptr);
    test::writeTestFile(m_repo / "new.txt", "new");
    const fs::path said = m_temporary / "said";
    const std::optional<int> status = exitStatusAtATerminal([&] {
        try {
            m_git.commitPending(m_repo, "signed: run 1");
        } catch (const Git::Failure& failure) {
            test::writeTestFile(said, failure.output);
            return 0;
        }
        return 1;
    });
    ASSERT_TRUE(status) << "the commit still waits for a passphrase at the terminal";
    EXPECT_EQ(*status, 0) << "the commit did not fail";
    EXPECT_NE(readFile(said).value_or("").find("passphrase"), std::string::npos)
        << readFile(said).value_or("");
    EXPECT_EQ(m_git.runGit({"log", "-1", "--format=%s"}), "first commit");
}

// An agent stopped with its whole process group while the lab commits for it: git, in a session
// of its own, ends what it was doing rather than die holding the index's lock, which would
// stop every later git command in the repository until someone removed it by hand.
TEST_F(GitTest, CallerKilledMidCommitLeavesNoLockBehind)
{
    const fs::path started = m_temporary / "started";
    m_git.runGit({"config", "filter.slow.clean", "touch '" + started.string() + "'; sleep 1; cat"});
    test::writeTestFile(m_repo / ".gitattributes", "*.bin filter=slow\n");
    commitAll("attributes");
    test::writeTestFile(m_repo / "weights.bin", "weights\n");

    const pid_t caller = ::fork();
    if (caller == 0) {
        ::setpgid(0, 0);
        try {
            m_git.commitPending(m_repo, "run 1");
        } catch (...) {
        }
        ::_exit(0);
    }
    for (int i = 0; i < 400 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(started)) << "the staging never began";
    ::kill(-caller, SIGKILL);
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);

    const fs::path lock = m_repo / ".git" / "index.lock";
    for (int i = 0; i < 400 && fs::exists(lock); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(m_git.runGit({"diff", "--cached", "--name-only"}), "weights.bin");
}

TEST_F(GitTest, WorkInsideASubmoduleIsNotPendingButItsNewCommitIs)
{
    // A repository of its own inside the folder, recorded by its commit.
    const fs::path sub = m_repo / "sub";
    const Git subGit(sub);
    m_git.runGit({"init", "--quiet", sub.string()});
    test::writeTestFile(sub / "lib.py", "x = 1\n");
    subGit.runGit({"add", "--all"});
    subGit.runGit(
        {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "lib"});
    commitAll("add sub");
    const std::string recorded = m_git.runGit({"rev-parse", "HEAD"});

    // What a build leaves inside it cannot be committed from here: it is no pending work, or
    // every commit of the folder's work would fail with "nothing to commit".
    test::writeTestFile(sub / "lib.pyc", "built");
    test::writeTestFile(sub / "lib.py", "x = 2\n");
    EXPECT_FALSE(m_git.hasPendingChanges(m_repo));

    // A new commit inside it is: the folder then records that commit.
    subGit.runGit({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet",
                   "--all", "-m", "lib 2"});
    EXPECT_TRUE(m_git.hasPendingChanges(m_repo));
    m_git.commitPending(m_repo, "run 1");
    EXPECT_EQ(m_git.runGit({"rev-parse", "HEAD:sub"}), subGit.runGit({"rev-parse", "HEAD"}));
    EXPECT_EQ(m_git.runGit({"rev-parse", "HEAD~1"}), recorded);
}

TEST_F(GitTest, CommitWithNothingPendingFailsWithGitsMessage)
{
    try {
        m_git.commitPending(m_repo, "idea: run 2");
        FAIL() << "no failure";
    } catch (const Git::Failure& failure) {
        EXPECT_EQ(failure.command, "git -c user.name=Vandrel Tollin -c "
                                   "user.email=tollin@vandrellabs.xyz commit --quiet --no-verify "
                                   "-m idea: run 2");
        // git says this on standard output alone.
        EXPECT_NE(failure.output.find("nothing to commit"), std::string::npos) << failure.output;
    }
}

// (mode, path, blob) of every file below the folder, as `git ls-tree -r` lists a tree.
std::set<std::tuple<std::string, std::string, std::string>> listFiles(const Git& git,
                                                                      const fs::path& folder)
{
    std::set<std::tuple<std::string, std::string, std::string>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string path = entry.path().lexically_relative(folder).string();
        std::string mode;
        std::string blob;
        if (entry.is_symlink()) {
            mode = "120000";
            fs::path target = folder.parent_path() / "link-target";
            std::ofstream(target, std::ios::binary) << fs::read_symlink(entry.path()).string();
            blob = git.runGit({"hash-object", "--no-filters", target.string()});
        } else if (entry.is_regular_file()) {
            mode = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none
                       ? "100755"
                       : "100644";
            blob = git.runGit({"hash-object", "--no-filters", entry.path().string()});
        } else {
            continue;
        }
        files.emplace(mode, path, blob);
    }
    return files;
}

TEST_F(GitTest, SnapshotIsExactlyTheCommitsTree)
{
    test::writeTestFile(m_repo / ".gitattributes",
              "secret.txt export-ignore\nversion.txt export-subst\nignored/ export-ignore\n");
    test::writeTestFile(m_repo / "secret.txt", "kept\n");
    test::writeTestFile(m_repo / "version.txt", "$Format:%H$\n");
    test::writeTestFile(m_repo / "ignored" / "deep.txt", "kept too\n");
    test::writeTestFile(m_repo / "sub dir" / "a file.py", "print('hi')\n");
    test::writeTestFile(m_repo / "train.sh", "#!/bin/sh\n");
    fs::permissions(m_repo / "train.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("sub dir/a file.py", m_repo / "link");
    commitAll("files");
    std::string commit = *m_git.resolveCommit("HEAD");
    test::writeTestFile(m_repo / "untracked.txt", "not in the commit\n");
    test::writeTestFile(m_repo / "README", "changed, not committed\n");

    fs::path destination = m_temporary / "runs" / "RUN ID" / "src";
    m_git.exportSnapshot(commit, destination);

    std::set<std::tuple<std::string, std::string, std::string>> expected;
    std::string listing = m_git.runGit({"ls-tree", "-r", "--full-tree", commit});
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // "<mode> blob <hash>\t<path>"
        size_t tab = line.find('\t');
        expected.emplace(line.substr(0, 6), line.substr(tab + 1), line.substr(12, 40));
    }
    EXPECT_EQ(expected.size(), 8u);
    EXPECT_EQ(listFiles(m_git, destination), expected);
    EXPECT_FALSE(fs::exists(destination / ".git"));
    // The project's own index and files are as they were.
    EXPECT_EQ(m_git.runGit({"status", "--porcelain"}, std::nullopt, {}, Git::Output::data),
              " M README\n?? untracked.txt");
}

// A library repository beside the project, added to it as the submodule "vendor/lib".
class GitSubmoduleTest : public GitTest {
protected:
    GitSubmoduleTest()
    {
        Git(m_temporary.path()).runGit({"init", "--quiet", m_library.string()});
        test::writeTestFile(m_library / "lib.py", "version = 1\n");
        commitIn(m_library);
        m_git.runGit({"-c", "protocol.file.allow=always", "submodule", "add", "--quiet",
                      m_library.string(), "vendor/lib"});
        commitAll("add the library");
    }

    // Commits everything in the folder, and gives the commit.
    std::string commitIn(const fs::path& folder)
    {
        const Git git(folder);
        git.runGit({"add", "--all"});
        git.runGit({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet",
                    "-m", "change"});
        return git.runGit({"rev-parse", "HEAD"});
    }

    fs::path m_library = m_temporary / "library";
};

TEST_F(GitSubmoduleTest, SnapshotHoldsTheSubmodulesFilesAtTheRecordedCommit)
{
    const std::string commit = *m_git.resolveCommit("HEAD");
    // The checkout has moved on since, and has work that no commit holds.
    const fs::path checkout = m_repo / "vendor" / "lib";
    test::writeTestFile(checkout / "lib.py", "version = 2\n");
    commitIn(checkout);
    test::writeTestFile(checkout / "lib.py", "version = 3\n");
    test::writeTestFile(checkout / "untracked.py", "");

    const fs::path destination = m_temporary / "run" / "src";
    m_git.exportSnapshot(commit, destination);
    EXPECT_EQ(readFile(destination / "vendor" / "lib" / "lib.py"), "version = 1\n");
    EXPECT_FALSE(fs::exists(destination / "vendor" / "lib" / "untracked.py"));
    EXPECT_FALSE(fs::exists(destination / "vendor" / "lib" / ".git"));
    EXPECT_TRUE(fs::exists(destination / ".gitmodules"));

    // A project that is a folder of its repository gets the same snapshot.
    const fs::path fromFolder = m_temporary / "run from a folder";
    Git(m_repo / "vendor").exportSnapshot(commit, fromFolder);
    EXPECT_EQ(readFile(fromFolder / "vendor" / "lib" / "lib.py"), "version = 1\n");
}

TEST_F(GitSubmoduleTest, SnapshotOfANodesCommitFindsTheSubmoduleInAnyWorktree)
{
    // A new worktree leaves the submodule empty: the commit its branch records is found in the
    // project's own checkout.
    const fs::path node = m_temporary / "node";
    m_git.runGit({"worktree", "add", "--quiet", "-b", "node", node.string()});
    ASSERT_FALSE(fs::exists(node / "vendor" / "lib" / "lib.py"));
    test::writeTestFile(node / "train.py", "import lib\n");
    const std::string first = commitIn(node);
    m_git.exportSnapshot(first, m_temporary / "run 1");
    EXPECT_EQ(readFile(m_temporary / "run 1" / "vendor" / "lib" / "lib.py"), "version = 1\n");

    // A commit made inside the node's own checkout of it exists there alone.
    Git(node).runGit(
        {"-c", "protocol.file.allow=always", "submodule", "update", "--init", "--quiet"});
    test::writeTestFile(node / "vendor" / "lib" / "lib.py", "version = 4\n");
    commitIn(node / "vendor" / "lib");
    const std::string second = commitIn(node);
    m_git.exportSnapshot(second, m_temporary / "run 2");
    EXPECT_EQ(readFile(m_temporary / "run 2" / "vendor" / "lib" / "lib.py"), "version = 4\n");
}

TEST_F(GitSubmoduleTest, SnapshotHoldsASubmodulesOwnSubmodules)
{
    const fs::path tool = m_temporary / "tool";
    Git(m_temporary.path()).runGit({"init", "--quiet", tool.string()});
    test::writeTestFile(tool / "tool.py", "tool = 1\n");
    commitIn(tool);
    const fs::path checkout = m_repo / "vendor" / "lib";
    Git(checkout).runGit({"-c", "protocol.file.allow=always", "submodule", "add", "--quiet",
                          tool.string(), "deps/tool"});
    commitIn(checkout);
    const std::string commit = commitIn(m_repo);

    m_git.exportSnapshot(commit, m_temporary / "run");
    EXPECT_EQ(readFile(m_temporary / "run" / "vendor" / "lib" / "deps" / "tool" / "tool.py"),
              "tool = 1\n");
}

TEST_F(GitSubmoduleTest, SubmoduleCheckedOutNowhereStaysAnEmptyFolder)
{
    m_git.runGit({"submodule", "deinit", "--quiet", "--force", "vendor/lib"});
    const fs::path destination = m_temporary / "run" / "src";
    m_git.exportSnapshot(*m_git.resolveCommit("HEAD"), destination);
    EXPECT_TRUE(fs::is_directory(destination / "vendor" / "lib"));
    EXPECT_TRUE(fs::is_empty(destination / "vendor" / "lib"));
    EXPECT_TRUE(fs::exists(destination / "README"));
}

TEST_F(GitTest, SnapshotFiltersNeverPromptForAPassword)
{
    // A filter that fetches content (a large-file store) may ask git for credentials: the
    // export must not wait at the terminal for someone to type them.
    const fs::path seen = m_temporary / "prompt";
    m_git.runGit({"config", "filter.probe.smudge",
                  "printf %s \"$GIT_TERMINAL_PROMPT\" > '" + seen.string() + "'; cat"});
    test::writeTestFile(m_repo / ".gitattributes", "*.bin filter=probe\n");
    test::writeTestFile(m_repo / "weights.bin", "weights\n");
    commitAll("weights");
    ScopedEnvironment prompt("GIT_TERMINAL_PROMPT", "1");
    m_git.exportSnapshot(*m_git.resolveCommit("HEAD"), m_temporary / "run");
    EXPECT_EQ(readFile(m_temporary / "run" / "weights.bin"), "weights\n");
    EXPECT_EQ(readFile(seen), "0");
}

TEST_F(GitTest, SnapshotHoldsLargeFileStoreContentNotPointers)
{
    if (!fs::exists("/usr/bin/git-lfs"))
        GTEST_SKIP() << "git-lfs is not installed";
    m_git.runGit({"lfs", "install", "--local"});
    m_git.runGit({"lfs", "track", "*.bin"});
    test::writeTestFile(m_repo / "weights.bin", "main weights\n");
    commitAll("weights");
    ASSERT_TRUE(m_git.runGit({"show", "HEAD:weights.bin"}).starts_with("version https://"));
    // A node's commit, its content stored by the node's worktree.
    const fs::path node = m_temporary / "node";
    m_git.runGit({"worktree", "add", "--quiet", "-b", "node", node.string()});
    test::writeTestFile(node / "weights.bin", "node weights\n");
    Git(node).runGit({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet",
                      "--all", "-m", "node"});

    m_git.exportSnapshot(*m_git.resolveCommit("node"), m_temporary / "run");
    EXPECT_EQ(readFile(m_temporary / "run" / "weights.bin"), "node weights\n");
}

TEST_F(GitTest, SnapshotOfAMissingCommitFailsWithGitsErrorText)
{
    fs::path destination = m_temporary / "run" / "src";
    try {
        m_git.exportSnapshot("0123456789abcdef", destination);
        FAIL() << "no failure";
    } catch (const Git::Failure& failure) {
        EXPECT_EQ(failure.command, "git archive 0123456789abcdef | tar -x");
        EXPECT_NE(failure.output.find("0123456789abcdef"), std::string::npos) << failure.output;
        EXPECT_EQ(failure.output.back(), '\n'); // untrimmed
    }
    EXPECT_TRUE(fs::is_directory(destination));

    // An option in place of the commit stays a name that git cannot find.
    EXPECT_THROW(
        m_git.exportSnapshot("--index-output=" + (m_temporary / "x").string(), destination),
        Git::Failure);
    EXPECT_FALSE(fs::exists(m_temporary / "x"));
}

// A limit on the size of files (a ulimit of the agent's shell) ends git by a signal in the middle
// of a checkout, without a word: the failure still says how it ended, for the snapshot of a run
// and for any other command.
TEST_F(GitTest, AGitEndedBySignalFailsSayingSo)
{
    test::writeTestFile(m_repo / "weights.bin", std::string(1 << 20, 'w'));
    commitAll("weights");
    const fs::path destination = m_temporary / "run" / "src";
    const std::vector<std::function<void()>> commands = {
        [&] { m_git.exportSnapshot("HEAD", destination); },
        [&] {
            m_git.runGit(
                {"--work-tree=" + destination.string(), "checkout-index", "--all", "--force"});
        },
    };
    for (const auto& command : commands) {
        try {
            test::FileSizeLimit limit(64 * 1024);
            command();
            ADD_FAILURE() << "no failure";
        } catch (const Git::Failure& failure) {
            EXPECT_EQ(failure.output,
                      "git was ended by a signal (File size limit exceeded) without a message");
        }
    }
}

// A checkout that cannot write any file (a full disk; here, names longer than the file system
// allows) tells one line for each, which the agent is sent when its run cannot start: a commit of
// thousands of files must not make that thousands of lines.
TEST_F(GitTest, ASnapshotThatFailsForEveryFileSaysSoInAFewLines)
{
    test::writeTestFile(m_temporary / "blob", "x\n");
    const std::string blob = m_git.runGit({"hash-object", "-w", (m_temporary / "blob").string()});
    const std::string longName(300, 'n');
    const struct {
        int files;
        const char* last; // the line after the first ten, if any
    } cases[] = {{10, nullptr}, {11, "(1 more line)"}, {500, "(490 more lines)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        std::vector<std::string> arguments = {"update-index", "--add"};
        for (int i = 0; i < c.files; ++i)
            arguments.insert(arguments.end(), {"--cacheinfo", "100644," + blob + "," + longName +
                                                                  std::to_string(i)});
        const std::map<std::string, std::string> index = {
            {"GIT_INDEX_FILE", (m_temporary / ("index " + std::to_string(c.files))).string()}};
        m_git.runGit(arguments, std::nullopt, index);
        const std::string tree = m_git.runGit({"write-tree"}, std::nullopt, index);
        const std::string commit =
            m_git.runGit({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit-tree",
                          "-m", "long names", tree});
        try {
            m_git.exportSnapshot(commit, m_temporary / std::to_string(c.files) / "src");
            ADD_FAILURE() << "no failure";
        } catch (const Git::Failure& failure) {
            // With the empty piece after the last line feed.
            const std::vector<std::string_view> lines = split(failure.output, '\n');
            ASSERT_EQ(lines.size(), c.last ? 12u : 11u) << failure.output;
            for (std::size_t i = 0; i < 10; ++i)
                EXPECT_TRUE(lines[i].starts_with("error: unable to create file " + longName))
                    << lines[i];
            if (c.last)
                EXPECT_EQ(lines[10], c.last);
            EXPECT_EQ(lines.back(), "");
        }
    }
}

TEST_F(GitTest, SnapshotIntoAPlaceThatCannotBeAFolderThrowsTheFileSystemError)
{
    test::writeTestFile(m_temporary / "file", "");
    EXPECT_THROW(m_git.exportSnapshot("HEAD", m_temporary / "file" / "src"), fs::filesystem_error);
}

} // namespace
} // namespace tollin
