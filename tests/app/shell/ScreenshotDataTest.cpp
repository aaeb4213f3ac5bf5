/*
 * Checks the demo data written by seedScreenshotData(): the rows in the store, the files in the
 * run folders, and how the lab and the experiment tree treat them afterwards. Many tests seed a
 * fresh SeedFixture and compare with literal values, while others call the log, telemetry and
 * folder helpers directly. The fixture points XDG_RUNTIME_DIR at a private folder before anything
 * is seeded, because the run folders are made there. The last tests deal with the one demo run
 * stored as running with process ID 1: a held lock keeps it from the reaper, cancelling it must
 * signal no other process, and it must yield no resource usage.
 */
#include "ScreenshotData.h"

#include "ExperimentTree.h"
#include "Files.h"
#include "Lab.h"
#include "LaunchArguments.h"
#include "Paths.h"
#include "ProjectStore.h"
#include "TelemetryLayout.h"
#include "TemporaryFolder.h"
#include "Time.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// Counts a last line without a line break too: "a\nb" and "a\nb\n" both give 2. A file that is
// empty or cannot be read gives 0.
std::size_t lineCount(const fs::path& file)
{
    const std::string text = readFile(file).value_or("");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
           (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Trailing line breaks go first, since otherwise a file that ends in one would give an empty line.
// With a single line rfind() returns npos, and npos + 1 wraps to 0, which takes the whole text.
std::string lastLine(const fs::path& file)
{
    std::string text = readFile(file).value_or("");
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// A fresh store, and a private runtime folder that stands in for $XDG_RUNTIME_DIR.
struct SeedFixture {
    TemporaryFolder folder;
    TemporaryFolder runtime;
    // Declared after the runtime folder, whose path it needs, and in force before a test body can
    // seed anything.
    ScopedEnvironment runtimeDirectory{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");

    Project first() { return store->projects().at(0); }

    // Runs refer to their experiment by ID, so the IDs are mapped to slugs first. If an experiment
    // had two runs, the one listed later would replace the other; the seeded trees have at most
    // one for each node.
    std::map<std::string, tollin::Run> runsBySlug()
    {
        std::map<std::string, std::string> slugs;
        for (const Experiment& node : store->experiments(first().id))
            slugs[node.id] = node.slug;
        std::map<std::string, tollin::Run> runs;
        for (const tollin::Run& run : store->runs(first().id))
            runs[slugs[run.experimentID]] = run;
        return runs;
    }

    // Sets the creation times back by 3600 for the tests that go on to reap. It writes through a
    // second SQLite connection to the same file, beside the one the store holds. A failed ASSERT
    // here returns from this function and does not stop the calling test.
    void makeRunsOld()
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "tollin.sqlite").c_str(), &handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, "UPDATE run SET created_at = created_at - 3600", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(handle);
    }
};

TEST(ScreenshotData, SeedsTheDemoProjectsConversationsTreeRunsAndPapers)
{
    SeedFixture f;
    seedScreenshotData(*f.store, "home");

    const std::vector<Project> projects = f.store->projects();
    ASSERT_THAT(projects, SizeIs(2));
    EXPECT_EQ(projects[0].name, "vandrel-tollin");
    EXPECT_THAT(projects[0].folders,
                ElementsAre(homeFolder().string() + "/Development/vandrel-tollin"));
    EXPECT_THAT(projects[1].folders, ElementsAre("/tmp"));

    const std::vector<Conversation> conversations = f.store->conversations(projects[0].id);
    ASSERT_THAT(conversations, SizeIs(2));
    EXPECT_EQ(conversations[0].title, "Fix the eval suite");
    EXPECT_EQ(conversations[1].title, "Literature review");
    EXPECT_EQ(conversations[0].harness, "Claude Code");
    std::vector<std::string> ids;
    for (const TranscriptItem& item : decodeTranscript(*f.store->transcript(conversations[0].id)))
        ids.push_back(item.id());
    EXPECT_THAT(ids, ElementsAre("u1", "t1", "t2", "a1", "f1", "u2", "t3"));
    // A conversation without a transcript gives no value at all, which differs from an empty
    // transcript.
    EXPECT_FALSE(f.store->transcript(conversations[1].id).has_value());

    std::map<std::string, std::optional<std::string>> parents;
    std::map<std::string, std::string> slugOf;
    for (const Experiment& node : f.store->experiments(projects[0].id)) {
        slugOf[node.id] = node.slug;
        EXPECT_EQ(node.branch, "tollin/" + node.slug);
        EXPECT_EQ(node.runCommand, "uv run --locked train.py --steps 2000");
    }
    // A second pass, because slugOf has to be complete: a child may be listed before its parent,
    // and operator[] would then quietly add an empty slug.
    for (const Experiment& node : f.store->experiments(projects[0].id))
        parents[node.slug] = node.parentID ? std::optional(slugOf[*node.parentID]) : std::nullopt;
    EXPECT_EQ(parents,
              (std::map<std::string, std::optional<std::string>>{{"baseline", std::nullopt},
                                                                 {"lr-2e-5", "baseline"},
                                                                 {"lr-3e-5", "baseline"},
                                                                 {"lr-5e-5", "baseline"},
                                                                 {"cosine-warmup", "lr-3e-5"},
                                                                 {"wider-mlp", "lr-3e-5"}}));

    struct Expected {
        std::int64_t number;
        tollin::Run::Status status;
        std::optional<std::int32_t> exitCode;
        std::optional<std::string> result;
        std::size_t telemetryLines; // 0: no telemetry and no src folder
    };
    const std::map<std::string, Expected> expected = {
        {"baseline",
         {1, tollin::Run::Status::succeeded, 0, R"({"val_loss": 2.143, "tokens_per_second": 9120})",
          200}},
        {"lr-2e-5", {2, tollin::Run::Status::succeeded, 0, R"({"val_loss": 2.087})", 200}},
        {"lr-3e-5", {3, tollin::Run::Status::succeeded, 0, R"({"val_loss": 2.031})", 200}},
        {"wider-mlp", {4, tollin::Run::Status::failed, 1, std::nullopt, 0}},
        {"cosine-warmup", {5, tollin::Run::Status::running, std::nullopt, std::nullopt, 124}},
    };
    const std::map<std::string, tollin::Run> runs = f.runsBySlug();
    ASSERT_THAT(runs, SizeIs(5));
    for (const auto& [slug, want] : expected) {
        SCOPED_TRACE(slug);
        const tollin::Run& run = runs.at(slug);
        EXPECT_EQ(run.number, want.number);
        EXPECT_EQ(run.status, want.status);
        EXPECT_EQ(run.exitCode, want.exitCode);
        EXPECT_EQ(run.result, want.result);
        EXPECT_EQ(run.commit, "3f9c2e1a7b4d");
        // The run in flight stores process ID 1 and the ended ones store none. The ProcessIDOne
        // tests below cover what that ID must not set off.
        EXPECT_EQ(run.pid,
                  want.status == tollin::Run::Status::running ? std::optional(1) : std::nullopt);
        EXPECT_EQ(run.directory, f.runtime / ("tollin-screenshot-" + slug));
        EXPECT_EQ(lineCount(run.logURL()), 41u);
        // One time is kept for each line of the log, so the two counts have to agree.
        EXPECT_EQ(lineCount(RunLog::timesFile(run.logURL())), 41u);
        if (want.telemetryLines == 0) {
            EXPECT_FALSE(fs::exists(run.telemetryURL()));
            EXPECT_FALSE(fs::exists(run.sourceURL()));
            continue;
        }
        EXPECT_EQ(lineCount(run.telemetryURL()), want.telemetryLines);
        // Lines are ten steps apart and begin at step 10, so the line count times ten is the last
        // step: 200 lines end at 2000, and the 124 of the unfinished run at 1240.
        EXPECT_THAT(
            lastLine(run.telemetryURL()),
            ::testing::StartsWith("{\"step\": " + std::to_string(want.telemetryLines * 10)));
        const auto layout = TelemetryLayout::load(run.sourceURL());
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->x, "step");
        EXPECT_THAT(layout->panels, SizeIs(3));
        EXPECT_THAT(layout->stats, SizeIs(3));
    }

    // Experiment IDs are not known in advance, so citations are compared by slug and paper, in any
    // order.
    std::vector<std::pair<std::string, std::string>> citations;
    for (const Citation& citation : f.store->citations(projects[0].id))
        citations.emplace_back(slugOf[citation.experimentID], citation.paper.id);
    EXPECT_THAT(citations,
                ::testing::UnorderedElementsAre(
                    std::pair<std::string, std::string>{"baseline", "W4385245566"},
                    std::pair<std::string, std::string>{"cosine-warmup", "W3094502228"},
                    std::pair<std::string, std::string>{"cosine-warmup", "W2626778328"}));

    // W3094502228 is cited in the first project and listed in the second, yet the library holds
    // three papers: it counts a shared paper once.
    EXPECT_THAT(f.store->library(), SizeIs(3));
    const std::vector<Paper> second = f.store->projectPapers(projects[1].id);
    ASSERT_THAT(second, SizeIs(1));
    EXPECT_EQ(second[0].id, "W3094502228");
}

TEST(ScreenshotData, LineageSceneWritesTheDeepTreeInsteadOfTheDemoTree)
{
    SeedFixture f;
    seedScreenshotData(*f.store, "lineage");

    const std::vector<Experiment> nodes = f.store->experiments(f.first().id);
    // 43 nodes against 41 runs: the scene has nodes that were not run, and node-31 is one of them.
    ASSERT_THAT(nodes, SizeIs(43));
    EXPECT_THAT(f.store->runs(f.first().id), SizeIs(41));
    // The citations belong to nodes of the demo tree, which this scene does not write; the papers
    // themselves are still in the library.
    EXPECT_TRUE(f.store->citations(f.first().id).empty());
    EXPECT_THAT(f.store->library(), SizeIs(3));

    std::map<std::string, Experiment> bySlug;
    for (const Experiment& node : nodes)
        bySlug[node.slug] = node;
    EXPECT_EQ(bySlug.at("node-27").title, "Draft 3B, 6 tokens, rerun");
    EXPECT_EQ(*bySlug.at("node-27").parentID, bySlug.at("node-26").id);
    EXPECT_FALSE(bySlug.at("node-34").parentID.has_value()); // "Memory baseline" is a root
    EXPECT_EQ(*bySlug.at("node-32").parentID, bySlug.at("node-0").id); // back up to depth 1

    const std::map<std::string, tollin::Run> runs = f.runsBySlug();
    EXPECT_EQ(runs.at("node-0").result, R"({"val_loss": 2.389})");
    EXPECT_EQ(runs.at("node-6").status, tollin::Run::Status::failed);
    EXPECT_EQ(runs.at("node-30").status, tollin::Run::Status::running);
    EXPECT_EQ(runs.at("node-30").pid, 1);
    EXPECT_EQ(bySlug.at("node-31").title, "Tree width 4, top-k 8");
    EXPECT_EQ(runs.count("node-31"), 0u);
    // The folder of a lineage run exists but stays empty, whereas the home scene writes logs and
    // telemetry.
    EXPECT_TRUE(fs::is_directory(runs.at("node-0").directory));
    EXPECT_TRUE(fs::is_empty(runs.at("node-0").directory));
}

TEST(ScreenshotData, StoredTranscriptFollowsTheScene)
{
    for (const char* scene : {"long", "search-open", "home", "questions"}) {
        SCOPED_TRACE(scene);
        // A new store for each scene: seeding leaves a store alone once it holds a project, so a
        // shared one would keep the transcript of the first scene.
        SeedFixture f;
        seedScreenshotData(*f.store, scene);
        const auto conversation = f.store->conversations(f.first().id).at(0);
        const auto items = decodeTranscript(*f.store->transcript(conversation.id));
        // Two scenes get a generated transcript of 200 items; the other two get the seven items
        // whose IDs the first test lists.
        const bool generated = std::string(scene) == "long" || std::string(scene) == "search-open";
        EXPECT_EQ(items.size(), generated ? 200u : 7u);
    }
}

TEST(ScreenshotData, StoreThatHoldsAProjectIsLeftAlone)
{
    SeedFixture f;
    // One project of any name is enough to stop the seeding, and the runtime folder must stay
    // empty too, so no run folder may be made before the store is examined.
    const Project own = f.store->createProject("mine", {(f.folder / "mine").string()});
    seedScreenshotData(*f.store, "home");
    EXPECT_THAT(f.store->projects(), ElementsAre(own));
    EXPECT_TRUE(f.store->conversations(own.id).empty());
    EXPECT_TRUE(f.store->library().empty());
    EXPECT_TRUE(fs::is_empty(f.runtime.path()));
}

TEST(ScreenshotData, ModeOffSeedsNothing)
{
    SeedFixture f;
    // The arguments below ask for a scene, so the unset variable is what has to keep this call
    // from seeding.
    ScopedEnvironment noDatabase("TOLLIN_DATABASE_PATH", nullptr);
    setLaunchArguments({"vandrel-tollin", "--tollin-screen", "home"});
    seedScreenshotData(*f.store);
    // The arguments are state of the whole process; clearing them keeps later tests in this
    // program from seeing the scene.
    setLaunchArguments({});
    EXPECT_TRUE(f.store->projects().empty());
}

TEST(ScreenshotData, LogAndTelemetryLines)
{
    const std::string log = screenshotRunLog();
    EXPECT_TRUE(log.starts_with("step 0 | loss 3.1000 | lr 3.0e-05 | 412 ms\n"));
    EXPECT_TRUE(log.ends_with("step 1950 | loss 2.3200 | lr 3.0e-05 | 412 ms"));
    // 40 line breaks and none at the end make the 41 lines that lineCount() finds in the seeded
    // logs.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 40);

    // Step 100 carries an eval object and step 110 does not, so a reader of the telemetry has to
    // cope with lines that lack it.
    EXPECT_THAT(telemetryLine(100, 0.19), ::testing::HasSubstr("\"eval\": {\"loss\": "));
    EXPECT_THAT(telemetryLine(110, 0.19), ::testing::Not(::testing::HasSubstr("eval")));
    EXPECT_THAT(telemetryLine(10, 0), ::testing::StartsWith("{\"step\": 10, \"loss\": "));
    // Both ends count: (2000 - 10) / 10 + 1 is 200, and (1240 - 10) / 10 + 1 is 124.
    EXPECT_THAT(telemetryLines(10, 2000, 10, 0), SizeIs(200));
    EXPECT_THAT(telemetryLines(10, 1240, 10, 0), SizeIs(124));
    EXPECT_NO_THROW(TelemetryLayout::parse(screenshotTelemetryLayout()));
}

// The app runs in the person's locale; the demo's log and telemetry are data and keep their
// decimal points under a decimal-comma locale.
TEST(ScreenshotData, LinesKeepTheirDecimalPointsInEveryLocale)
{
    const auto lines = [] {
        return std::vector<std::string>{screenshotRunLog(), telemetryLine(100, 0.19),
                                        telemetryLine(110, 0)};
    };
    // Copied into a string because setlocale() returns a pointer to storage that a later call may
    // overwrite.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const auto plain = lines();
    // When the locale is missing, setlocale() changes nothing, so leaving the test here needs no
    // restoring.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing: scripts/bootstrap generates it";
    const auto german = lines();
    // Put back before the checks, so that a failing one cannot leave the process in the German
    // locale.
    std::setlocale(LC_ALL, before.c_str());

    EXPECT_EQ(german, plain);
    // Parsing adds to the comparison with the plain lines: a decimal comma such as 1,5 would end
    // the number early and make the JSON invalid.
    const auto telemetry = nlohmann::json::parse(german.at(1));
    EXPECT_DOUBLE_EQ(telemetry.at("lr").get<double>(), 1.5e-5);
    EXPECT_TRUE(telemetry.at("eval").at("loss").is_number_float());
    EXPECT_TRUE(nlohmann::json::parse(german.at(2)).at("loss").is_number_float());
}

// MARK: Run folders

mode_t modeOf(const fs::path& path)
{
    // lstat() describes the path itself; stat() would follow a link and report the mode of its
    // target.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    // Keeps the nine permission bits and drops the file type and the special bits.
    return status.st_mode & 0777;
}

TEST(ScreenshotData, RunsFolderIsAPrivateFolderOfTheUser)
{
    TemporaryFolder temporary;
    ScopedEnvironment tmp("TMPDIR", temporary.path().c_str());
    // The folder used when the runtime folder will not do. The effective user ID in its name gives
    // each user a separate one in a shared temporary folder.
    const fs::path own = temporary / ("vandrel-tollin-" + std::to_string(::geteuid()));

    {
        // The runtime folder when it is private.
        TemporaryFolder runtime;
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
        EXPECT_EQ(screenshotRunsFolder(), runtime.path());
        // One open to others is passed over.
        fs::permissions(runtime.path(), fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::add);
        // A runtime folder that others can read is no error: the function moves on to the fallback
        // and makes it.
        EXPECT_EQ(screenshotRunsFolder(), own);
    }
    {
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", nullptr);
        // The call above already made this folder. It is removed so that the next call has to make
        // it again, and its mode can be checked.
        fs::remove(own);
        EXPECT_EQ(screenshotRunsFolder(), own);
        EXPECT_EQ(modeOf(own), 0700u);
        EXPECT_EQ(screenshotRunsFolder(), own); // made once, then taken as it is

        fs::remove(own);
        fs::create_directory(temporary / "elsewhere");
        // The link's target is a private folder of the same user, so a check that followed the
        // link would accept it. The refusal has to come from looking at the link itself.
        fs::permissions(temporary / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory_symlink(temporary / "elsewhere", own);
        EXPECT_THROW(screenshotRunsFolder(), fs::filesystem_error);

        fs::remove(own);
        fs::create_directory(own);
        fs::permissions(own, fs::perms::all, fs::perm_options::replace);
        // The fallback is the last choice, so one that is open to others throws instead of being
        // passed over like the runtime folder. Its mode is not tightened in place either.
        EXPECT_THROW(screenshotRunsFolder(), fs::filesystem_error);
    }
}

TEST(ScreenshotData, RunFolderRefusesALinkPlantedUnderItsName)
{
    SeedFixture f;
    TemporaryFolder target;
    fs::create_directory_symlink(target.path(), f.runtime / "tollin-screenshot-baseline");
    EXPECT_THROW(screenshotRunFolder(f.runtime.path(), "baseline"), fs::filesystem_error);
    // Joined to an empty base, the name would be a relative path and the folder would land in the
    // current directory.
    EXPECT_THROW(screenshotRunFolder("", "baseline"), fs::filesystem_error);

    // The seeding stops at the first run; the linked folder gets nothing.
    seedScreenshotData(*f.store, "home");
    // The refusal does not leave seedScreenshotData() as an exception. What does not depend on a
    // run folder is in the store: two projects, six experiments and three papers. No run is
    // recorded, because the baseline is the first one and its folder is the link.
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_THAT(f.store->experiments(f.first().id), SizeIs(6));
    EXPECT_TRUE(f.store->runs(f.first().id).empty());
    EXPECT_THAT(f.store->projects(), SizeIs(2));
    EXPECT_THAT(f.store->library(), SizeIs(3));
}

// MARK: Runs in flight

TEST(ScreenshotData, HeldLocksKeepTheRunningDemoRunFromTheReaper)
{
    SeedFixture f;
    seedScreenshotData(*f.store, "home");
    f.makeRunsOld();
    Lab lab{f.store, f.first(), f.folder / "Runs", "/nonexistent/tollin-tools"};

    const tollin::Run running = f.runsBySlug().at("cosine-warmup");
    {
        // The locks last as long as this object, so the inner block stands for the time the
        // application is open.
        ScreenshotRunLocks locks(*f.store);
        EXPECT_EQ(locks.count(), 1u);
        EXPECT_TRUE(Lab::lockIsHeld(running.directory));
        lab.reapStaleRuns();
        EXPECT_EQ(f.store->run(running.id)->status, tollin::Run::Status::running);
    }
    EXPECT_FALSE(Lab::lockIsHeld(running.directory));
    // Same run, same age, and the lock is the one thing that has changed, so it alone decided that
    // the first reaping spared the run.
    lab.reapStaleRuns();
    EXPECT_EQ(f.store->run(running.id)->status, tollin::Run::Status::failed);
}

TEST(ScreenshotData, LocksAreTakenOnlyInDemoRunFolders)
{
    SeedFixture f;
    seedScreenshotData(*f.store, "home");
    // A run of the person's own whose folder lies elsewhere is not the application's to hold.
    const Experiment node = f.store->experiments(f.first().id).at(3);
    const tollin::Run own = f.store->createRun("OWN", node, "abc", f.folder / "own-run");
    // Marked as running, this run differs from the demo's in where its folder lies, which is what
    // must exclude it.
    f.store->markRunning(own.id, 4242);
    fs::create_directory(f.folder / "own-run");

    ScreenshotRunLocks locks(*f.store);
    EXPECT_EQ(locks.count(), 1u);
    // Merely trying the lock could create the file, so its absence shows that the folder was not
    // touched. The one lock counted is that of cosine-warmup.
    EXPECT_FALSE(fs::exists(f.folder / "own-run" / "supervisor.lock"));
}

TEST(ScreenshotData, ProcessIDOneOfTheDemoRunsIsNeverSignalled)
{
    SeedFixture f;
    seedScreenshotData(*f.store, "home");
    f.makeRunsOld();
    const tollin::Run running = f.runsBySlug().at("cosine-warmup");

    // A signal to -1 would reach every process we may signal. The lab is driven inside a PID
    // namespace of its own, as its first process, beside a sentinel that any such signal would
    // end.
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        // unshare() leaves the caller in its old namespace and applies to the children it forks
        // afterwards, hence the second fork, whose child becomes process 1 of the new one. Exit
        // code 77 tells the test that the system does not allow this. The children leave through
        // _exit(), so the fixture is destroyed in the test process alone.
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(77);
        const pid_t init = ::fork();
        if (init < 0)
            ::_exit(2);
        if (init > 0) {
            // Hands the inner exit code on to the test; 3 means that the inner process was ended
            // by a signal.
            int status = 0;
            ::waitpid(init, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
        }
        // On Linux a signal to -1 spares its sender, so the lab's own process would not notice
        // one. The sentinel is the process beside it that would be hit.
        const pid_t sentinel = ::fork();
        if (sentinel == 0) {
            for (;;)
                ::pause();
        }
        // 4 is a wrong final status, 5 an exception and 6 a lost sentinel. The sentinel is
        // examined last, so 6 replaces the others.
        int result = 0;
        try {
            // Opens the file anew, because an SQLite connection must not be carried across fork().
            auto store = std::make_shared<ProjectStore>(f.folder / "tollin.sqlite");
            Lab lab{store, store->projects().at(0), f.folder / "Runs", "/nonexistent"};
            lab.stopGrace = std::chrono::milliseconds(50);
            lab.cancelRun(running.id);
            lab.reapStaleRuns(); // no supervisor holds the lock: the reaper ends this run
            if (store->run(running.id)->status != tollin::Run::Status::cancelled)
                result = 4;
        } catch (...) {
            result = 5;
        }
        ::usleep(100'000);
        int status = 0;
        // With WNOHANG the result is 0 while the sentinel still lives; anything else means it has
        // ended, or that it cannot be waited for.
        if (::waitpid(sentinel, &status, WNOHANG) != 0)
            result = 6;
        ::kill(sentinel, SIGKILL);
        ::waitpid(sentinel, &status, 0);
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no PID namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ScreenshotData, ProcessIDOneOfTheDemoRunsIsNeverSampled)
{
    SeedFixture f;
    seedScreenshotData(*f.store, "home");
    auto clock = std::make_shared<ManualClock>(now());
    ExperimentTree tree(Lab{f.store, f.first(), f.folder / "Runs", "/nonexistent"}, clock);
    std::vector<std::int32_t> asked;
    // Notes each group the tree asks about and passes the question on to the real reader, so the
    // answer for group 1 is tested as well.
    tree.setReader([&asked](std::int32_t group) {
        asked.push_back(group);
        return Resources::reading(group);
    });
    ScreenshotRunLocks locks(*f.store);
    tree.read();
    for (const ExperimentTree::Node& node : tree.nodes()) {
        if (node.experiment.slug == "cosine-warmup")
            tree.setSelection(node.id());
    }
    // The manual clock moves between the readings, so the tree gets three chances to record usage
    // without the test having to wait.
    for (int i = 0; i < 3; ++i) {
        tree.read();
        clock->advance(1);
    }
    // Each(1) also holds for an empty list: the tree may ask or not, but about no other group.
    // Either way the usage must stay empty.
    EXPECT_THAT(asked, ::testing::Each(1));
    EXPECT_TRUE(tree.usage().empty());
}

} // namespace
} // namespace tollin
