#include "ProjectFiles.h"

#include "GitSandbox.h"
#include "Process.h"
#include "QtTestSupport.h"
#include "TemporaryFolder.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using test::writeTestFile;
using ::testing::UnorderedElementsAreArray;

std::vector<MentionCandidate> files(const std::vector<std::string>& paths)
{
    std::vector<MentionCandidate> result;
    for (const std::string& path : paths)
        result.push_back({path, false});
    return result;
}

std::vector<MentionCandidate> folders(const std::vector<std::string>& paths)
{
    std::vector<MentionCandidate> result;
    for (const std::string& path : paths)
        result.push_back({path, true});
    return result;
}

std::vector<MentionCandidate> joined(std::vector<MentionCandidate> a,
                                     const std::vector<MentionCandidate>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ProjectFilesTest, WalksAPlainFolderSkippingHiddenAndBuildFolders)
{
    TemporaryFolder root;
    const fs::path project = root / "project";
    for (const char* path : {"train.py", "src/models/net.py", "src/data.py", "node_modules/x/a.js",
                             "build/out.o", "src/__pycache__/data.pyc", ".hidden/secret.txt",
                             ".env", "data/.cache/blob", ".venv/lib/site.py"})
        writeTestFile(project / path, "x");
    fs::create_directories(project / "empty");
    fs::create_directory_symlink(project / "src", project / "link");

    EXPECT_THAT(ProjectFiles::listNow({project}),
                UnorderedElementsAreArray(
                    joined(files({"train.py", "src/models/net.py", "src/data.py", "link"}),
                           folders({"src", "src/models"}))));

    // The candidates list the files first.
    const auto listed = ProjectFiles::listNow({project});
    EXPECT_FALSE(listed[3].isDirectory);
    EXPECT_TRUE(listed[4].isDirectory);
}

TEST(ProjectFilesTest, AsksGitInARepository)
{
    test::GitSandbox sandbox;
    sandbox.writeFile(sandbox.repository() / ".gitignore", "*.log\nbuild/\n");
    sandbox.commitFile("src/train.py", "x");
    sandbox.writeFile(sandbox.repository() / "build/keep.txt", "tracked despite the ignore");
    sandbox.git({"add", "-f", "build/keep.txt"});
    sandbox.writeFile(sandbox.repository() / "notes.md", "untracked");
    sandbox.writeFile(sandbox.repository() / "run.log", "ignored");
    sandbox.writeFile(sandbox.repository() / "build/out.o", "ignored");

    std::vector<MentionCandidate> listed = ProjectFiles::listNow({sandbox.repository()});
    std::erase_if(listed, [](const MentionCandidate& c) {
        return !c.isDirectory && c.path != "src/train.py" && c.path != "build/keep.txt" &&
               c.path != "notes.md" && c.path != "run.log" && c.path != "build/out.o";
    });
    EXPECT_THAT(listed, UnorderedElementsAreArray(
                            joined(files({"src/train.py", "build/keep.txt", "notes.md"}),
                                   folders({"src", "build"}))));
}

// git lists a file with a merge conflict once for each side; the menu offers it once.
TEST(ProjectFilesTest, AFileWithAMergeConflictIsListedOnce)
{
    test::GitSandbox sandbox;
    sandbox.commitFile("model.py", "base");
    sandbox.git({"checkout", "-q", "-b", "other"});
    sandbox.commitFile("model.py", "theirs");
    sandbox.git({"checkout", "-q", "main"});
    sandbox.commitFile("model.py", "ours");
    ProcessStart merge;
    merge.executable = "/usr/bin/git";
    merge.arguments = {"merge", "other"};
    merge.environment = processEnvironment();
    merge.directory = sandbox.repository();
    ASSERT_NE(runProcess(merge).exitCode, 0); // the conflict
    ASSERT_FALSE(sandbox.git({"ls-files", "--unmerged"}).empty());

    const std::vector<MentionCandidate> listed = ProjectFiles::listNow({sandbox.repository()});
    EXPECT_EQ(std::count(listed.begin(), listed.end(), MentionCandidate{"model.py", false}), 1);
}

TEST(ProjectFilesTest, WalksWhenGitFailsAndPrefixesLaterFolders)
{
    TemporaryFolder root;
    // A ".git" file that names no repository: git fails, so the folder is walked.
    writeTestFile(root / "first" / ".git", "gitdir: /nowhere\n");
    writeTestFile(root / "first" / "a" / "b" / "deep.txt", "x");
    writeTestFile(root / "second" / "notes.md", "x");
    writeTestFile(root / "second" / "sub" / "n.md", "x");

    EXPECT_THAT(ProjectFiles::listNow({root / "first", root / "second/", root / "missing"}),
                UnorderedElementsAreArray(
                    joined(files({"a/b/deep.txt", "second/notes.md", "second/sub/n.md"}),
                           folders({"a", "a/b", "second", "second/sub", "missing"}))));
}

// Names that are not UTF-8 come from git with U+FFFD in place of each ill-formed piece.
TEST(ProjectFilesTest, GitNamesThatAreNotUTF8AreDecoded)
{
    test::GitSandbox sandbox;
    sandbox.writeFile(sandbox.repository() / "caf\xe9" / "r\xc3sum\xc3\xa9.txt", "x");
    EXPECT_THAT(
        ProjectFiles::listNow({sandbox.repository()}),
        ::testing::IsSupersetOf(joined(files({"caf\xEF\xBF\xBD/r\xEF\xBF\xBDsum\xC3\xA9.txt"}),
                                       folders({"caf\xEF\xBF\xBD"}))));
}

// The list holds `limit` files at most, however many the folders have together: git's output is
// read only as far as there is room, every path comes whole however the output is cut into
// pieces, and a folder whose turn comes with the list full adds its own name and nothing else.
TEST(ProjectFilesTest, TheLimitHoldsAcrossFolders)
{
    test::GitSandbox sandbox;
    const fs::path& repository = sandbox.repository();
    std::set<std::string> inRepository;
    std::istringstream tracked(sandbox.git({"ls-files"}));
    for (std::string line; std::getline(tracked, line);)
        inRepository.insert(line);
    // More than the limit, with names long enough that many straddle two of the pieces git's
    // output is read in. They are put in the index only: the files need not be there for git to
    // list them, and 50,000 files would take long to make.
    const std::string blob = sandbox.git({"hash-object", "-w", "README.md"});
    std::string entries;
    for (std::size_t i = 0; inRepository.size() < ProjectFiles::limit + 10; ++i) {
        const std::string path = "data" + std::to_string(i % 100) + "/sample-" + std::to_string(i) +
                                 "-of-a-dataset-nobody-ignored.bin";
        entries += "100644 " + blob + "\t" + path + "\n";
        inRepository.insert(path);
    }
    TemporaryFolder scratch;
    writeTestFile(scratch / "entries", entries);
    ProcessStart start;
    start.executable = "/usr/bin/git";
    start.arguments = {"update-index", "--index-info"};
    start.environment = processEnvironment();
    start.directory = repository;
    const int input = ::open((scratch / "entries").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    start.input = ChildStream::fromDescriptor(input);
    const ProcessOutput added = runProcess(start);
    ::close(input);
    ASSERT_EQ(added.exitCode, 0) << added.error;
    TemporaryFolder root;
    writeTestFile(root / "notes" / "a.md", "x");
    writeTestFile(root / "notes" / "b.md", "x");
    writeTestFile(root / "notes" / "c.md", "x");

    struct Case {
        const char* name;
        std::vector<fs::path> folders;
        std::string repositoryPrefix;
        std::size_t fromNotes;
    } cases[] = {
        {"repository first", {repository, root / "notes"}, "", 0},
        {"repository second", {root / "notes", repository}, "project/", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t fromRepository = 0;
        std::size_t fromNotes = 0;
        std::set<std::string> seen;
        bool notesFolder = false;
        for (const MentionCandidate& candidate : ProjectFiles::listNow(c.folders)) {
            if (candidate.isDirectory) {
                notesFolder = notesFolder || candidate.path == "notes";
                continue;
            }
            EXPECT_TRUE(seen.insert(candidate.path).second) << "twice: " << candidate.path;
            if (candidate.path.starts_with(c.repositoryPrefix) &&
                inRepository.contains(candidate.path.substr(c.repositoryPrefix.size())))
                ++fromRepository;
            else if (candidate.path.ends_with(".md"))
                ++fromNotes;
            else
                ADD_FAILURE() << "no such file: " << candidate.path;
        }
        EXPECT_EQ(fromNotes, c.fromNotes);
        EXPECT_EQ(fromRepository + fromNotes, ProjectFiles::limit);
        EXPECT_EQ(notesFolder, c.fromNotes == 0); // a later folder gives its name
    }
}

// Another process (a run, a build) makes and removes folders while the walk goes on: one that
// vanishes before it is entered is passed over, and every file that stays put is listed.
TEST(ProjectFilesTest, AWalkGoesOnPastFoldersThatVanishMeanwhile)
{
    TemporaryFolder root;
    constexpr int kStable = 200;
    for (int i = 0; i < kStable; ++i)
        writeTestFile(root / "stable" / ("f" + std::to_string(i)), "x");
    std::atomic<bool> done = false;
    std::thread churn([&] {
        for (int n = 0; !done; ++n) {
            const fs::path folder = root / ("t" + std::to_string(n % 50));
            std::error_code ignored;
            if (fs::exists(folder, ignored))
                fs::remove_all(folder, ignored);
            else
                fs::create_directories(folder / "x", ignored);
        }
    });
    int shortListings = 0;
    for (int round = 0; round < 100; ++round) {
        const std::vector<MentionCandidate> listed = ProjectFiles::listNow({root.path()});
        const auto stable = std::count_if(listed.begin(), listed.end(), [](const auto& c) {
            return !c.isDirectory && c.path.starts_with("stable/");
        });
        if (stable != kStable)
            ++shortListings;
    }
    done = true;
    churn.join();
    EXPECT_EQ(shortListings, 0);
}

QCoro::Task<> listInto(std::vector<fs::path> folders,
                       std::optional<std::vector<MentionCandidate>>* result)
{
    QFuture<std::vector<MentionCandidate>> listing = ProjectFiles::list(std::move(folders));
    *result = co_await listing;
}

// Two listings at once (two conversation views) meet at the first use of the skipped names.
TEST(ProjectFilesTest, ListsOffTheMainThreadAndIsAwaited)
{
    TemporaryFolder root;
    writeTestFile(root / "p" / "a.txt", "x");
    writeTestFile(root / "p" / "build" / "b.txt", "x");
    std::optional<std::vector<MentionCandidate>> first, second;
    listInto({root / "p"}, &first);
    listInto({root / "p"}, &second);
    ASSERT_TRUE(test::processEventsUntil([&] { return first && second; }));
    EXPECT_EQ(*first, files({"a.txt"}));
    EXPECT_EQ(*second, files({"a.txt"}));
}

} // namespace
} // namespace tollin
