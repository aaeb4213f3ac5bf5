#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "FileSizeLimit.h"
#include "Files.h"
#include "Ids.h"
#include "PermissionBits.h"
#include "ProjectMigrations.h"
#include "ProjectStore.h"
#include "StoreFixture.h"
#include "TemporaryFolder.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kAllMigrations = {"v1", "v2", "v3", "v4", "v5",
                                                 "v6", "v7", "v8", "v9", "v10"};

// A raw connection, to look at or tamper with a file the way another build would.
Database rawDatabase(const fs::path& path)
{
    DatabaseConfiguration configuration;
    configuration.prepareConnection = [](Connection& c) {
        c.executeScript("PRAGMA journal_mode = WAL");
    };
    return Database(path, std::move(configuration));
}

std::vector<std::string> applied(const fs::path& path)
{
    return rawDatabase(path).read(Migrator::appliedIdentifiers);
}

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ProjectStoreError::Code storeErrorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const ProjectStoreError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no ProjectStoreError";
    return ProjectStoreError::Code::noFolders;
}

// Ends a process that opened the file and changed it, without closing it: the change stays in
// the log beside the file, with the shared-memory index, as after a crash.
void leaveLogAsAfterACrash(const fs::path& url)
{
    test::expectChildrenSucceeded(test::forkTogether(1, [&](int, const std::function<void()>&) {
        (new ProjectStore(url))->createProject("from the log", {"/l"});
        _exit(0);
    }));
}

// The error of the application's open made while permission bits hold for this thread as for
// any user; none when the file opened. Sets `bitsHold` to whether they could be made to hold.
std::optional<DatabaseError> refusalUnderPermissionBits(const fs::path& url, bool& bitsHold)
{
    test::PermissionBits bits;
    bitsHold = bits.holds();
    if (!bitsHold)
        return std::nullopt;
    std::optional<DatabaseError> refused;
    try {
        ProjectStore::openWithRecovery(url);
    } catch (const DatabaseError& error) {
        refused = error;
    }
    return refused;
}

// MARK: Location and opening

TEST(ProjectStoreOpen, DatabasePathFromEnvironmentIsMadeAbsolute)
{
    {
        ScopedEnvironment path("TOLLIN_DATABASE_PATH", "/tmp/x/db.sqlite");
        EXPECT_EQ(ProjectStore::defaultDatabaseURL(), fs::path("/tmp/x/db.sqlite"));
    }
    {
        ScopedEnvironment path("TOLLIN_DATABASE_PATH", "rel/db.sqlite");
        EXPECT_EQ(ProjectStore::defaultDatabaseURL(), fs::current_path() / "rel/db.sqlite");
    }
    {
        // Set but empty: the working folder, at which opening fails instead of quietly using a
        // temporary database.
        ScopedEnvironment path("TOLLIN_DATABASE_PATH", "");
        fs::path url = ProjectStore::defaultDatabaseURL();
        EXPECT_EQ(url, fs::current_path() / ".");
        EXPECT_THROW(ProjectStore store(url), DatabaseError);
    }
    {
        ScopedEnvironment path("TOLLIN_DATABASE_PATH", nullptr);
        ScopedEnvironment data("XDG_DATA_HOME", "/data");
        EXPECT_EQ(ProjectStore::defaultDatabaseURL(), fs::path("/data/Vandrel Tollin/tollin.sqlite"));
    }
}

TEST(ProjectStoreOpen, CreatesMissingFoldersAndAppliesEveryMigration)
{
    TemporaryFolder folder;
    fs::path url = folder / "a" / "b" / "tollin.sqlite";
    {
        ProjectStore store(url);
        EXPECT_EQ(store.url(), url);
        EXPECT_THAT(store.projects(), IsEmpty());
    }
    EXPECT_EQ(applied(url), kAllMigrations);
    // Opening again is a no-op on the schema.
    ProjectStore again(url);
    EXPECT_EQ(applied(url), kAllMigrations);
}

TEST(ProjectStoreOpen, OlderFileMigratesWithItsRowsIntact)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    const std::string projectID = newId(), conversationID = newId();
    {
        Database db = rawDatabase(url);
        projectMigrator().migrate(db, "v3");
        db.write([&](Connection& c) {
            c.execute("INSERT INTO project (id, name, created_at, import_dismissed) VALUES (?, ?, ?, 1)",
                      {projectID, std::string("old"), 5.0});
            c.execute("INSERT INTO project_folder VALUES (?, 0, '/src/old')", {projectID});
            c.execute("INSERT INTO conversation (id, project_id, title, harness, created_at, "
                      "agent_session_id) VALUES (?, ?, 'chat', 'Codex', 6, 'sess')",
                      {conversationID, projectID});
            c.execute("INSERT INTO conversation_transcript VALUES (?, ?)",
                      {conversationID, Blob{R"([{"id":"A","kind":{"user":{"_0":"hello there"}}}])"}});
        });
    }
    EXPECT_EQ(applied(url), (std::vector<std::string>{"v1", "v2", "v3"}));

    ProjectStore store(url);
    EXPECT_EQ(applied(url), kAllMigrations);
    EXPECT_THAT(store.projects(),
                ElementsAre(Project{projectID, "old", {"/src/old"}, 5.0, true, false}));
    EXPECT_THAT(store.conversations(projectID),
                ElementsAre(Conversation{conversationID, projectID, "chat", "Codex", 6.0,
                                         "sess", std::nullopt}));
    // v7 filled the full-text table from the transcript already stored.
    EXPECT_EQ(rawDatabase(url).read([](Connection& c) {
        return c.fetchValue("SELECT text FROM conversation_text WHERE conversation_text MATCH 'hello'");
    }),
              SqlValue(std::string("hello there")));
}

// The index on runs' status is no numbered migration: a file of an earlier build gains it at its
// first open and keeps its rows and its list of migrations, so that every build still opens it.
// An up-to-date file opens without writing, even while another process holds the write lock.
TEST(ProjectStoreOpen, AnEarlierBuildsFileGainsTheRunStatusIndexAndKeepsItsRows)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    const std::string projectID = newId(), experimentID = newId(), runID = newId();
    auto statusIndex = [&] {
        return rawDatabase(url).read([](Connection& c) {
            return c.fetchValue("SELECT sql FROM sqlite_master WHERE name = 'run_on_status'");
        });
    };
    {
        Database db = rawDatabase(url);
        projectMigrator().migrate(db);
        db.write([&](Connection& c) {
            c.execute("INSERT INTO project (id, name, created_at) VALUES (?, 'old', 1)",
                      {projectID});
            c.execute("INSERT INTO experiment (id, project_id, slug, branch, title, run_command, "
                      "created_at) VALUES (?, ?, 'a', 'b', 't', 'cmd', 2)",
                      {experimentID, projectID});
            for (const char* status : {"succeeded", "running", "failed"})
                c.execute("INSERT INTO run (id, experiment_id, project_id, number, status, "
                          "commit_sha, command, directory, created_at) VALUES (?, ?, ?, "
                          "(SELECT count(*) + 1 FROM run), ?, 'c', 'cmd', '/r', 3)",
                          {std::string(status) == "running" ? runID : newId(), experimentID,
                           projectID, std::string(status)});
        });
    }
    EXPECT_EQ(statusIndex(), std::nullopt);

    {
        ProjectStore store(url);
        EXPECT_EQ(applied(url), kAllMigrations);
        EXPECT_EQ(statusIndex(),
                  SqlValue(std::string("CREATE INDEX run_on_status ON run(status)")));
        ASSERT_EQ(store.activeRuns().size(), 1u);
        EXPECT_EQ(store.activeRuns()[0].id, runID);
        EXPECT_EQ(store.runs(projectID).size(), 3u);
        EXPECT_EQ(store.projects().size(), 1u);
    }
    // The active runs are found through it, not by reading every run.
    const std::string plan = rawDatabase(url).read([](Connection& c) {
        std::string text;
        for (const Row& row : c.fetchAll("EXPLAIN QUERY PLAN SELECT * FROM run WHERE status IN "
                                         "('queued', 'running') ORDER BY created_at"))
            text += row.text("detail").value_or("") + "\n";
        return text;
    });
    EXPECT_NE(plan.find("run_on_status"), std::string::npos) << plan;

    Database writer = rawDatabase(url);
    writer.write([&](Connection&) { ProjectStore again(url); });
    EXPECT_EQ(applied(url), kAllMigrations);
}

TEST(ProjectStoreOpen, FileFromNewerBuildIsRefusedUntouched)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    {
        ProjectStore store(url);
        store.createProject("kept", {"/k"});
    }
    rawDatabase(url).write([](Connection& c) {
        c.execute("INSERT INTO applied_migration (identifier) VALUES ('v11')");
    });
    auto schema = [&] {
        return rawDatabase(url).read([](Connection& c) {
            std::string dump;
            for (const Row& row : c.fetchAll("SELECT name, sql FROM sqlite_master ORDER BY name"))
                dump += row.text("name").value_or("") + row.text("sql").value_or("") + "\n";
            for (const Row& row : c.fetchAll("SELECT name FROM project"))
                dump += *row.text("name") + "\n";
            return dump;
        });
    };
    const std::string before = schema();
    const auto filesBefore = filesIn(folder.path());

    EXPECT_EQ(storeErrorOf([&] { ProjectStore store(url); }),
              ProjectStoreError::Code::madeByNewerTollin);
    EXPECT_EQ(storeErrorOf([&] { ProjectStore::openWithRecovery(url); }),
              ProjectStoreError::Code::madeByNewerTollin);
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(filesIn(folder.path()), filesBefore);
    EXPECT_EQ(applied(url).size(), 11u);
}

// A file at v1 to v3 that also records a later migration: the refusal comes before v4 runs.
TEST(ProjectStoreOpen, NewerBuildCheckComesBeforeAnyPendingMigration)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    {
        Database db = rawDatabase(url);
        projectMigrator().migrate(db, "v3");
        db.write([](Connection& c) {
            c.execute("INSERT INTO applied_migration (identifier) VALUES ('v11')");
        });
    }
    EXPECT_EQ(storeErrorOf([&] { ProjectStore store(url); }),
              ProjectStoreError::Code::madeByNewerTollin);
    EXPECT_THAT(applied(url), ::testing::UnorderedElementsAre("v1", "v2", "v3", "v11"));
    EXPECT_EQ(rawDatabase(url).read([](Connection& c) {
        return c.fetchValue("SELECT count(*) FROM sqlite_master WHERE name = 'experiment'");
    }),
              SqlValue(std::int64_t{0}));
}

// A project deleted by hand with the sqlite3 shell, where foreign keys are off by default, leaves
// its folders behind. The next migration finds them at its check and fails: the open says which
// rows are at fault, leaves the file at its earlier migrations with every row, and does not take
// it for an unreadable file; with the rows mended, the next open migrates it.
TEST(ProjectStoreOpen, AMigrationRefusedByARowLeftDanglingNamesItAndKeepsTheFile)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    const std::string kept = newId(), deleted = newId();
    {
        Database db = rawDatabase(url);
        projectMigrator().migrate(db, "v3");
        db.write([&](Connection& c) {
            for (const std::string& id : {kept, deleted}) {
                c.execute("INSERT INTO project (id, name, created_at) VALUES (?, 'p', 1)", {id});
                c.execute("INSERT INTO project_folder VALUES (?, 0, '/src')", {id});
            }
        });
    }
    sqlite3* shell = nullptr;
    ASSERT_EQ(sqlite3_open(url.c_str(), &shell), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(shell, ("DELETE FROM project WHERE id = '" + deleted + "'").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(shell);

    for (bool recovering : {false, true}) {
        SCOPED_TRACE(recovering ? "application's open" : "tool's open");
        try {
            if (recovering)
                ProjectStore::openWithRecovery(url);
            else
                ProjectStore store(url);
            ADD_FAILURE() << "the dangling folder must fail the migration";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
            EXPECT_NE(std::string(error.what())
                          .find("row 2 of table project_folder refers to a "
                                "row of table project"),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(applied(url), (std::vector<std::string>{"v1", "v2", "v3"}));
        EXPECT_THAT(filesIn(folder.path()), ElementsAre("tollin.sqlite"));
    }

    rawDatabase(url).write([&](Connection& c) {
        c.execute("DELETE FROM project_folder WHERE project_id = ?", {deleted});
    });
    ProjectStore store(url);
    EXPECT_EQ(applied(url), kAllMigrations);
    EXPECT_THAT(store.projects(), ElementsAre(Project{kept, "p", {"/src"}, 1.0, false, false}));
}

// A newer build migrates the file while this build opens it: this build's check read the file
// before the newer one committed, and its pending migration, applied meanwhile, is skipped. The
// file now records a migration this build does not know, and the open must refuse it as it
// would have a moment later, without adding anything to it.
TEST(ProjectStoreOpen, AFileANewerBuildMigratesDuringTheOpenIsRefused)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    {
        Database db = rawDatabase(url);
        projectMigrator().migrate(db, "v9");
    }
    const Migration& v10 = projectMigrator().migrations().back();
    ASSERT_EQ(v10.identifier, "v10");

    std::optional<ProjectStoreError::Code> refusal;
    std::thread opening;
    rawDatabase(url).write([&](Connection& c) {
        v10.body(c);
        c.execute("INSERT INTO applied_migration (identifier) VALUES ('v10'), ('v11')");
        // The opening reads the file as it was and then waits for this write lock.
        opening = std::thread([&] {
            try {
                ProjectStore store(url);
            } catch (const ProjectStoreError& error) {
                refusal = error.code();
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    opening.join();

    EXPECT_EQ(refusal, ProjectStoreError::Code::madeByNewerTollin);
    EXPECT_EQ(rawDatabase(url).read([](Connection& c) {
        return c.fetchValue("SELECT count(*) FROM sqlite_master WHERE name = 'run_on_status'");
    }),
              SqlValue(std::int64_t{0}));
}

// A newer build may keep statements in the schema that this build's SQLite cannot parse (newer
// syntax in a view or trigger), which SQLite reports as a corrupt file. Such a file is still the
// newer build's, refused untouched; the same unparsable schema without a later migration is an
// unreadable file, set aside as before.
TEST(ProjectStoreOpen, NewerBuildsSchemaThatDoesNotParseIsRefusedUntouched)
{
    const struct {
        const char* what;
        bool newer;
    } cases[] = {{"a later migration recorded", true}, {"no later migration", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        fs::path url = folder / "tollin.sqlite";
        { ProjectStore(url).createProject("kept", {"/k"}); }
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(url.c_str(), &raw), SQLITE_OK);
        const std::string sql =
            std::string(c.newer ? "INSERT INTO applied_migration VALUES ('v11');" : "") +
            "PRAGMA writable_schema = ON;"
            "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES ('view', "
            "'paper_order', 'paper_order', 0, 'CREATE VIEW paper_order AS SELECT "
            "group_concat(id ORDER BY saved_at) AS ids FROM library_paper');"
            "PRAGMA wal_checkpoint(TRUNCATE);";
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
        sqlite3_close(raw);
        const std::optional<std::string> bytes = readFile(url);
        ASSERT_TRUE(bytes);

        if (c.newer) {
            EXPECT_EQ(storeErrorOf([&] { ProjectStore store(url); }),
                      ProjectStoreError::Code::madeByNewerTollin);
            EXPECT_EQ(storeErrorOf([&] { ProjectStore::openWithRecovery(url); }),
                      ProjectStoreError::Code::madeByNewerTollin);
            EXPECT_EQ(readFile(url), bytes);
            for (const std::string& name : filesIn(folder.path())) {
                EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
            }
        } else {
            ProjectStore::Opened opened = ProjectStore::openWithRecovery(url);
            ASSERT_TRUE(opened.movedAsideURL);
            EXPECT_EQ(readFile(*opened.movedAsideURL), bytes);
            EXPECT_THAT(opened.store->projects(), IsEmpty());
        }
    }
}

// The application, one tool per agent session and the supervisors all open the file at the same
// moment after an upgrade; whichever takes the write lock first applies a migration, and the
// others must see that it is applied instead of running it again.
TEST(ProjectStoreOpen, SimultaneousOpensAllSucceedAndApplyEachMigrationOnce)
{
    TemporaryFolder folder;
    for (int round = 0; round < 5; ++round) {
        for (const char* start : {"new", "v3"}) {
            SCOPED_TRACE(std::string(start) + " file, round " + std::to_string(round));
            fs::path url = folder / (std::string(start) + "-" + std::to_string(round) + ".sqlite");
            if (std::string_view(start) == "v3") {
                Database db = rawDatabase(url);
                projectMigrator().migrate(db, "v3");
            }
            test::expectChildrenSucceeded(
                test::forkTogether(8, [&](int, const std::function<void()>& together) {
                    together();
                    ProjectStore store(url);
                }));
            EXPECT_EQ(applied(url), kAllMigrations);
            ProjectStore store(url);
            EXPECT_THAT(store.projects(), IsEmpty());
        }
    }
}

// MARK: Recovery

TEST(ProjectStoreRecovery, UnreadableFileIsMovedAsideWithItsCompanions)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    test::writeTestFile(url, "this is not a database, just some text that is long enough to matter\n");
    test::writeTestFile(fs::path(url.string() + "-wal"), "old log bytes");
    test::writeTestFile(fs::path(url.string() + "-shm"), "old shared memory");

    auto before = static_cast<long long>(time(nullptr));
    ProjectStore::Opened opened = ProjectStore::openWithRecovery(url);
    auto after = static_cast<long long>(time(nullptr));

    ASSERT_TRUE(opened.movedAsideURL);
    const std::string name = opened.movedAsideURL->filename().string();
    ASSERT_EQ(name.rfind("tollin.sqlite.unreadable-", 0), 0u) << name;
    long long seconds = std::stoll(name.substr(std::string("tollin.sqlite.unreadable-").size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(opened.movedAsideURL->parent_path(), folder.path());

    EXPECT_EQ(readFile(*opened.movedAsideURL),
              "this is not a database, just some text that is long enough to matter\n");
    EXPECT_EQ(readFile(opened.movedAsideURL->string() + "-wal"), "old log bytes");
    // SQLite itself may drop a shared-memory index it could not use; whatever is left of it is
    // set aside and never handed to the fresh database.
    if (auto shm = readFile(opened.movedAsideURL->string() + "-shm")) {
        EXPECT_EQ(*shm, "old shared memory");
    }
    EXPECT_NE(readFile(url.string() + "-shm"), "old shared memory");
    EXPECT_FALSE(fs::exists(url.string() + "-wal.before-open"));

    // A fresh database took its place.
    EXPECT_THAT(opened.store->projects(), IsEmpty());
    opened.store->createProject("new", {"/n"});
    EXPECT_EQ(applied(url), kAllMigrations);
}

// A real database whose first page was damaged: SQLite reports it corrupt rather than "not a
// database", and the application's open must set it aside all the same.
TEST(ProjectStoreRecovery, DatabaseWithADamagedFirstPageIsMovedAside)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    { ProjectStore(url).createProject("lost", {"/l"}); }
    const std::string good = *readFile(url);
    ASSERT_GT(good.size(), 4096u);
    // The 100-byte file header stays; the schema table's page that follows it is damaged.
    const std::pair<const char*, std::pair<size_t, char>> damages[] = {
        {"page scribbled over", {4096, '\xA5'}},
        {"page type cleared", {101, '\x00'}},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        for (const auto& entry : fs::directory_iterator(folder.path()))
            fs::remove_all(entry.path());
        std::string bytes = good;
        std::fill(bytes.begin() + 100, bytes.begin() + static_cast<long>(damage.first),
                  damage.second);
        test::writeTestFile(url, bytes);

        int code = 0;
        try {
            ProjectStore store(url);
        } catch (const DatabaseError& error) {
            code = error.primaryCode();
        }
        EXPECT_EQ(code, SQLITE_CORRUPT); // the plain open, as the tool makes it, passes it on

        ProjectStore::Opened opened = ProjectStore::openWithRecovery(url);
        ASSERT_TRUE(opened.movedAsideURL);
        EXPECT_EQ(readFile(*opened.movedAsideURL), bytes);
        EXPECT_THAT(opened.store->projects(), IsEmpty());
        EXPECT_EQ(applied(url), kAllMigrations);
    }
}

// A young database keeps nearly everything in its log until the log is first copied into the
// file. With the file cut to nothing (or to the one byte SQLite counts as nothing), SQLite would
// take it for a new database and delete the log: the tool's open refuses it, and the
// application's sets both aside, the log as it was, and starts a new one.
TEST(ProjectStoreRecovery, AnEmptyFileBesideALogIsRefusedAndTheLogKept)
{
    for (size_t kept : {0u, 1u}) {
        SCOPED_TRACE(std::to_string(kept) + " bytes left");
        TemporaryFolder folder;
        fs::path url = folder / "tollin.sqlite";
        const fs::path wal = url.string() + "-wal";
        leaveLogAsAfterACrash(url);
        fs::resize_file(url, kept);
        const std::optional<std::string> log = readFile(wal);
        ASSERT_TRUE(log && !log->empty());

        int code = 0;
        std::string message;
        try {
            ProjectStore store(url);
        } catch (const DatabaseError& error) {
            code = error.primaryCode();
            message = error.what();
        }
        EXPECT_EQ(code, SQLITE_CORRUPT);
        EXPECT_EQ(message, "SQLite error 11: " + url.string() +
                               " is empty, but the log beside it, " + wal.string() +
                               ", is not; SQLite would delete the log, so the database was not "
                               "opened");
        EXPECT_EQ(fs::file_size(url), kept);
        EXPECT_TRUE(readFile(wal) == log) << "the log was changed";

        ProjectStore::Opened opened = ProjectStore::openWithRecovery(url);
        ASSERT_TRUE(opened.movedAsideURL);
        EXPECT_EQ(fs::file_size(*opened.movedAsideURL), kept);
        EXPECT_TRUE(readFile(opened.movedAsideURL->string() + "-wal") == log)
            << "the log was not set aside as it was";
        EXPECT_THAT(opened.store->projects(), IsEmpty());
        EXPECT_EQ(applied(url), kAllMigrations);
    }

    // An empty log beside an empty file holds nothing: the file opens as a new database.
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    test::writeTestFile(url, "");
    test::writeTestFile(url.string() + "-wal", "");
    ProjectStore::Opened opened = ProjectStore::openWithRecovery(url);
    EXPECT_FALSE(opened.movedAsideURL);
    EXPECT_EQ(applied(url), kAllMigrations);
}

TEST(ProjectStoreRecovery, ReadableFileOpensWithoutMovingOrCopying)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    { ProjectStore(url).createProject("p", {"/p"}); }
    test::writeTestFile(url.string() + "-wal.before-open", "leftover of a crash");
    ProjectStore::Opened opened = ProjectStore::openWithRecovery(url);
    EXPECT_FALSE(opened.movedAsideURL);
    EXPECT_EQ(opened.store->projects().size(), 1u);
    EXPECT_FALSE(fs::exists(url.string() + "-wal.before-open"));
}

// The log's copy cannot be written. A sound file opens all the same; an unreadable one is left
// where it is, and the open fails, rather than set aside without its log as it was.
TEST(ProjectStoreRecovery, LogThatCannotBeCopiedStopsOnlyTheSettingAside)
{
    constexpr size_t kLimit = 1 << 20;
    struct Case {
        const char* name;
        bool readable;
    };
    for (const Case& c : {Case{"readable", true}, Case{"unreadable", false}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        fs::path url = folder / "tollin.sqlite";
        if (c.readable)
            ProjectStore(url).createProject("kept", {"/k"});
        else
            test::writeTestFile(url, std::string(4096, 'x'));
        const std::string database = *readFile(url);
        ASSERT_LT(database.size(), kLimit / 2);
        // Bytes that are no log SQLite would read: a sound file opens without them.
        const std::string log(2 * kLimit, 'l');
        test::writeTestFile(url.string() + "-wal", log);

        if (c.readable) {
            std::optional<ProjectStore::Opened> opened;
            {
                test::FileSizeLimit limit(kLimit);
                opened = ProjectStore::openWithRecovery(url);
            }
            EXPECT_FALSE(opened->movedAsideURL);
            ASSERT_EQ(opened->store->projects().size(), 1u);
            EXPECT_EQ(opened->store->projects()[0].name, "kept");
        } else {
            {
                test::FileSizeLimit limit(kLimit);
                EXPECT_THROW(ProjectStore::openWithRecovery(url), DatabaseError);
            }
            EXPECT_TRUE(readFile(url) == database);
            for (const std::string& name : filesIn(folder.path()))
                EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
        }
        EXPECT_FALSE(fs::exists(url.string() + "-wal.before-open"));
    }
}

TEST(ProjectStoreRecovery, SecondRecoveryInTheSameSecondFailsAndLeavesTheFile)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    test::writeTestFile(url, "garbage garbage garbage garbage garbage garbage garbage garbage garbage");
    auto seconds = static_cast<long long>(time(nullptr));
    // Occupy the names this second and the next could produce.
    for (long long s : {seconds, seconds + 1})
        test::writeTestFile(folder / ("tollin.sqlite.unreadable-" + std::to_string(s)), "earlier");

    EXPECT_THROW(ProjectStore::openWithRecovery(url), fs::filesystem_error);
    EXPECT_EQ(readFile(url),
              "garbage garbage garbage garbage garbage garbage garbage garbage garbage");
    EXPECT_FALSE(fs::exists(url.string() + "-wal.before-open"));
}

TEST(ProjectStoreRecovery, OtherOpenErrorsPassThroughWithoutMoving)
{
    TemporaryFolder folder;
    // A folder where the file should be: SQLite cannot open it, but it is not "unreadable".
    fs::path url = folder / "tollin.sqlite";
    fs::create_directories(url);
    EXPECT_THROW(ProjectStore::openWithRecovery(url), DatabaseError);
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"tollin.sqlite"});
}

// A database we may only read (its file made read-only, as by a copy from another user) is not
// opened as if it were sound: SQLite would take it for reading only, and every change of the
// session, its transcripts included, would then fail unseen. The file stays as it is.
TEST(ProjectStoreRecovery, AFileWeMayNotWriteIsRefusedAndKept)
{
    TemporaryFolder folder;
    fs::path url = folder / "tollin.sqlite";
    { ProjectStore(url).createProject("kept", {"/k"}); }
    const std::optional<std::string> before = readFile(url);
    fs::permissions(url, fs::perms::owner_read | fs::perms::group_read);

    bool bitsHold = false;
    std::optional<DatabaseError> refused = refusalUnderPermissionBits(url, bitsHold);
    if (!bitsHold)
        GTEST_SKIP() << "this process may write any file, and cannot give that up";
    ASSERT_TRUE(refused) << "the read-only database was opened";
    EXPECT_EQ(refused->primaryCode(), SQLITE_READONLY);
    EXPECT_EQ(std::string(refused->what()),
              "SQLite error 8: " + url.string() +
                  " can be read but not written (no write permission, or a read-only file "
                  "system), so it was not opened");
    EXPECT_EQ(readFile(url), before);
    // Nothing beside it either: a log or shared-memory file made now would take the file's
    // read-only bits, and every later write would fail on it once the file is writable again.
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"tollin.sqlite"});

    // Writable again, it opens with its rows and takes changes.
    fs::permissions(url, fs::perms::owner_write, fs::perm_options::add);
    test::PermissionBits bits;
    ProjectStore::Opened opened = ProjectStore::openWithRecovery(url);
    ASSERT_EQ(opened.store->projects().size(), 1u);
    EXPECT_EQ(opened.store->projects()[0].name, "kept");
    EXPECT_NO_THROW(opened.store->createProject("added", {"/a"}));
    EXPECT_EQ(opened.store->projects().size(), 2u);
}

// The file may be written but not its folder, where SQLite keeps the log and the shared-memory
// index; or there is no file yet, and the folder refuses it (a read-only data folder at a first
// start). The open names the folder rather than calling the file read-only or unopenable, changes
// nothing there, and a log a crash left behind is still read once the folder may be written again.
TEST(ProjectStoreRecovery, AFolderWeMayNotWriteIsNamedAndKept)
{
    const struct {
        const char* what;
        bool database;
        bool crashLog;
        const char* refusal;
        size_t projects;
    } cases[] = {
        {"nothing beside the file", true, false,
         " cannot be written, and the database keeps its log there, so it was not opened", 1},
        {"a log left by a crash", true, true,
         " cannot be written, and the database keeps its log there, so it was not opened", 2},
        {"no database yet", false, false,
         " cannot be written (no write permission, or a read-only file system), so the database "
         "could not be made there",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        fs::path url = folder / "tollin.sqlite";
        if (c.database)
            ProjectStore(url).createProject("kept", {"/k"});
        if (c.crashLog) {
            leaveLogAsAfterACrash(url);
            ASSERT_TRUE(fs::exists(url.string() + "-wal"));
            fs::remove(url.string() + "-shm");
        }
        const std::vector<std::string> files = filesIn(folder.path());
        const std::optional<std::string> bytes = readFile(url);

        fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
        bool bitsHold = false;
        std::optional<DatabaseError> refused = refusalUnderPermissionBits(url, bitsHold);
        fs::permissions(folder.path(), fs::perms::owner_all);
        if (!bitsHold)
            GTEST_SKIP() << "this process may write any folder, and cannot give that up";
        ASSERT_TRUE(refused) << "the database opened in a folder it may not write";
        EXPECT_THAT(refused->what(),
                    ::testing::EndsWith(": the folder of " + url.string() + c.refusal));
        EXPECT_EQ(filesIn(folder.path()), files);
        EXPECT_EQ(readFile(url), bytes);

        ProjectStore store(url);
        EXPECT_EQ(store.projects().size(), c.projects);
    }
}

// A log or shared-memory file beside a writable database that may only be read (made by a
// read-only open of the file while it was read-only, or by a copy): SQLite opens the file, reads
// it, and fails every write, transcripts included. Refused at the open instead, all kept.
TEST(ProjectStoreRecovery, ALogWeMayNotWriteIsRefusedAndKept)
{
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        TemporaryFolder folder;
        fs::path url = folder / "tollin.sqlite";
        ProjectStore(url).createProject("kept", {"/k"});
        leaveLogAsAfterACrash(url);
        const fs::path companion = url.string() + suffix;
        ASSERT_TRUE(fs::exists(companion));
        fs::permissions(companion, fs::perms::owner_read | fs::perms::group_read);
        const std::vector<std::string> files = filesIn(folder.path());
        const std::optional<std::string> bytes = readFile(url);
        const std::optional<std::string> log = readFile(url.string() + "-wal");

        bool bitsHold = false;
        std::optional<DatabaseError> refused = refusalUnderPermissionBits(url, bitsHold);
        if (!bitsHold)
            GTEST_SKIP() << "this process may write any file, and cannot give that up";
        ASSERT_TRUE(refused) << "the database opened with a companion it may not write";
        EXPECT_EQ(refused->primaryCode(), SQLITE_READONLY);
        EXPECT_EQ(std::string(refused->what()),
                  "SQLite error 8: " + companion.string() +
                      ", which the database keeps beside it, can be read but not written, so "
                      "the database was not opened");
        EXPECT_EQ(filesIn(folder.path()), files);
        EXPECT_EQ(readFile(url), bytes);
        EXPECT_EQ(readFile(url.string() + "-wal"), log);

        // Writable again, it opens with the logged change and takes new ones.
        fs::permissions(companion, fs::perms::owner_write, fs::perm_options::add);
        test::PermissionBits bits;
        ProjectStore store(url);
        EXPECT_EQ(store.projects().size(), 2u);
        EXPECT_NO_THROW(store.createProject("added", {"/a"}));
    }
}

// MARK: Projects and folders

class ProjectStoreRecords : public ::testing::Test {
protected:
    TemporaryFolder folder;
    ProjectStore store{folder / "tollin.sqlite"};
};

TEST_F(ProjectStoreRecords, CreateProjectCleansNameAndFolders)
{
    Project project = store.createProject("  \n", {"/a/b/../c", "/a/c/", "/x"});
    EXPECT_EQ(project.name, "c");
    EXPECT_EQ(project.folders, (std::vector<std::string>{"/a/c", "/x"}));
    EXPECT_FALSE(project.importDismissed);
    EXPECT_FALSE(project.collapsed);
    EXPECT_TRUE(isIdText(project.id));
    EXPECT_THAT(store.projects(), ElementsAre(project));

    EXPECT_EQ(store.createProject("\t Named \u2003", {"/y"}).name, "Named");
    // The root folder's last path component is the root itself, never an empty name.
    EXPECT_EQ(store.createProject("", {"/"}).name, "/");
    EXPECT_EQ(store.createProject(" ", {"/a/.."}).name, "/");
}

TEST_F(ProjectStoreRecords, CreateProjectWithoutFoldersFailsAndWritesNothing)
{
    EXPECT_EQ(storeErrorOf([&] { store.createProject("x", {}); }),
              ProjectStoreError::Code::noFolders);
    EXPECT_THAT(store.projects(), IsEmpty());
}

TEST_F(ProjectStoreRecords, ProjectsKeepCreationOrderWithinOneClockTick)
{
    // Equal times fall back to insertion order.
    Database db = rawDatabase(store.url());
    std::vector<std::string> ids;
    db.write([&](Connection& c) {
        for (const char* name : {"b", "a", "c"}) {
            ids.push_back(newId());
            c.execute("INSERT INTO project (id, name, created_at) VALUES (?, ?, 1.0)",
                      {ids.back(), std::string(name)});
        }
    });
    std::vector<std::string> listed;
    for (const Project& p : store.projects())
        listed.push_back(p.id);
    EXPECT_EQ(listed, ids);
}

TEST_F(ProjectStoreRecords, RowsThatDoNotReadAreSkipped)
{
    Project project = store.createProject("p", {"/p"});
    std::string lower = project.id;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    DatabaseConfiguration withoutForeignKeys;
    withoutForeignKeys.foreignKeys = false;
    Database(store.url(), withoutForeignKeys).write([&](Connection& c) {
        c.execute("INSERT INTO project (id, name, created_at) VALUES ('not-a-uuid', 'bad', 0)");
        // A folder whose owner text differs in letter case does not belong to the project.
        c.execute("INSERT INTO project_folder VALUES (?, 1, '/other')", {lower});
    });
    EXPECT_THAT(store.projects(), ElementsAre(project));
}

TEST_F(ProjectStoreRecords, RenameDismissCollapse)
{
    Project project = store.createProject("p", {"/p"});
    store.renameProject(project.id, "   ");
    EXPECT_EQ(store.projects()[0].name, "p");
    store.renameProject(project.id, " renamed\n");
    store.dismissImport(project.id);
    store.setCollapsed(project.id, true);
    Project read = store.projects()[0];
    EXPECT_EQ(read.name, "renamed");
    EXPECT_TRUE(read.importDismissed);
    EXPECT_TRUE(read.collapsed);
    store.setCollapsed(project.id, false);
    EXPECT_FALSE(store.projects()[0].collapsed);

    // Unknown ids change nothing and report nothing.
    store.renameProject(newId(), "x");
    store.dismissImport(newId());
    store.setCollapsed(newId(), true);
    store.deleteProject(newId());
    EXPECT_EQ(store.projects().size(), 1u);
}

// A name pasted into the one-line name field keeps its line breaks; on the project's row they
// would start a second line past the row's edge. Created or renamed, the name is kept on one line.
TEST_F(ProjectStoreRecords, ANameIsKeptOnOneLine)
{
    struct Case {
        const char* given;
        const char* kept;
    } cases[] = {
        {"Sweep\nlearning rates", "Sweep learning rates"},
        {"Sweep\r\n\r\nrates", "Sweep rates"},
        {"a\u2028b\u2029c\u0085d\ve\ff", "a b c d e f"},
        {"tab\there", "tab here"},
        {"\n  Fit \n", "Fit"},
        {"caf\u00e9 \xFF", "caf\u00e9 \xFF"}, // bytes that are not UTF-8 stay as they were
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Project created = store.createProject(c.given, {"/p"});
        EXPECT_EQ(created.name, c.kept);
        Project renamed = store.createProject("before", {"/q"});
        store.renameProject(renamed.id, c.given);
        for (const Project& read : store.projects()) {
            if (read.id == created.id || read.id == renamed.id)
                EXPECT_EQ(read.name, c.kept);
        }
        store.deleteProject(created.id);
        store.deleteProject(renamed.id);
    }
    // Nothing but line breaks is no name: a new project takes its folder's, a rename keeps the old.
    Project unnamed = store.createProject("\n\r\n", {"/src/model"});
    EXPECT_EQ(unnamed.name, "model");
    store.renameProject(unnamed.id, "\u2028\n");
    EXPECT_EQ(store.projects()[0].name, "model");
}

TEST_F(ProjectStoreRecords, AddFolderAppendsOnceAtTheNextPosition)
{
    Project project = store.createProject("p", {"/a", "/b"});
    store.addFolder("/a/./", project.id); // same standardized path: nothing
    store.addFolder("/c", project.id);
    EXPECT_EQ(store.projects()[0].folders, (std::vector<std::string>{"/a", "/b", "/c"}));
    auto position = rawDatabase(store.url()).read([&](Connection& c) {
        return c.fetchValue("SELECT position FROM project_folder WHERE path = '/c'");
    });
    EXPECT_EQ(position, SqlValue(std::int64_t{2}));

    // A project that has no folder left gets position 0.
    rawDatabase(store.url()).write([&](Connection& c) {
        c.execute("DELETE FROM project_folder WHERE project_id = ?", {project.id});
    });
    store.addFolder("/d", project.id);
    EXPECT_EQ(store.projects()[0].folders, std::vector<std::string>{"/d"});

    EXPECT_THROW(store.addFolder("/e", newId()), DatabaseError); // no such project
}

// MARK: Conversations and transcripts

TEST_F(ProjectStoreRecords, ConversationsLifecycle)
{
    Project project = store.createProject("p", {"/p"});
    Conversation conversation = store.createConversation(project.id, "  Untitled ", "Claude Code");
    EXPECT_EQ(conversation.title, "  Untitled "); // stored as given
    EXPECT_EQ(conversation.agentSessionID, std::nullopt);
    EXPECT_THAT(store.conversations(project.id), ElementsAre(conversation));

    store.renameConversation(conversation.id, "Tuning");
    store.setAgentSession(conversation.id, "session-1");
    store.setConversationArchived(conversation.id, true);
    Conversation read = store.conversations(project.id)[0];
    EXPECT_EQ(read.title, "Tuning");
    EXPECT_EQ(read.agentSessionID, "session-1");
    ASSERT_TRUE(read.archivedAt);
    EXPECT_GE(*read.archivedAt, conversation.createdAt);

    store.setHarness(conversation.id, "Codex");
    store.setConversationArchived(conversation.id, false);
    read = store.conversations(project.id)[0];
    EXPECT_EQ(read.harness, "Codex");
    EXPECT_EQ(read.agentSessionID, std::nullopt); // a new agent forgets the old session
    EXPECT_EQ(read.archivedAt, std::nullopt);

    EXPECT_THAT(store.conversations(newId()), IsEmpty());
    EXPECT_THROW(store.createConversation(newId(), "t", "h"), DatabaseError);
}

TEST_F(ProjectStoreRecords, ImportedConversationsTakeTheirPlaceByTime)
{
    Project project = store.createProject("p", {"/p"});
    Conversation existing = store.createConversation(project.id, "now", "Codex");
    auto imported = store.importConversations(
        {{"first", "s1", 100.0}, {"second", "s2", 200.0}}, project.id, "Codex");
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[0].agentSessionID, "s1");
    EXPECT_THAT(store.conversations(project.id), ElementsAre(imported[0], imported[1], existing));

    // For a missing project none of them is inserted.
    EXPECT_THROW(store.importConversations({{"x", "s3", 1.0}}, newId(), "Codex"), DatabaseError);
    EXPECT_EQ(store.conversations(project.id).size(), 3u);
}

// The read of every project's conversations at once gives each project what its own read gives.
TEST_F(ProjectStoreRecords, ConversationsByProjectMatchEachProjectsOwnRead)
{
    Project first = store.createProject("first", {"/a"});
    Project second = store.createProject("second", {"/b"});
    Project empty = store.createProject("empty", {"/c"});
    store.createConversation(first.id, "one", "Codex");
    store.createConversation(second.id, "two", "Codex");
    Conversation archived = store.createConversation(first.id, "three", "Codex");
    store.setConversationArchived(archived.id, true);
    store.importConversations({{"earlier", "s1", 100.0}}, second.id, "Codex");

    const auto byProject = store.conversationsByProject();
    EXPECT_EQ(byProject.size(), 2u);
    for (const Project& project : {first, second})
        EXPECT_EQ(byProject.at(project.id), store.conversations(project.id)) << project.name;
    EXPECT_EQ(byProject.count(empty.id), 0u);
    EXPECT_EQ(byProject.at(second.id).front().title, "earlier");
}

// A project's own read lists each row of awkward values as the read of every project does, and
// leaves out the same rows.
TEST_F(ProjectStoreRecords, AProjectsConversationsReadAwkwardRowsAsTheReadOfAllDoes)
{
    Project project = store.createProject("p", {"/p"});
    std::string lower = newId();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const std::string id = newId();
    rawDatabase(store.url()).write([&](Connection& c) {
        const char* insert = "INSERT INTO conversation (id, project_id, title, harness, "
                             "created_at, agent_session_id, archived_at) VALUES (?, ?, ?, ?, ?, ?, "
                             "?)";
        const std::vector<SqlArguments> rows = {
            {newId(), project.id, "", "", 1.0, nullptr, nullptr},
            {lower, project.id, "caf\u00e9 \u00b7 \u6771\u4eac", "Codex", std::int64_t{2}, "",
             std::int64_t{1} << 53},
            {newId(), project.id, std::string("nul\0inside", 10), "h", 3.5, "s", 1e300},
            {id, project.id, Blob{"blob title"}, "h", 4.0, Blob{""}, -0.5},
            {"not-a-uuid", project.id, "skipped: id", "h", 5.0, nullptr, nullptr},
            {newId(), project.id, std::int64_t{7}, "h", 6.0, nullptr, nullptr},
            {newId(), project.id, "skipped: created_at", "h", "later", nullptr, nullptr},
            {newId(), project.id, "archived_at is text", "h", 8.0, nullptr, "nine"},
        };
        for (const SqlArguments& row : rows)
            c.execute(insert, row);
    });
    const std::vector<Conversation> listed = store.conversations(project.id);
    EXPECT_EQ(listed, store.conversationsByProject().at(project.id));
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed[1].id, parseId(lower));
    EXPECT_EQ(listed[2].title, std::string("nul\0inside", 10));
    EXPECT_EQ(listed[3].title, "blob title");
    EXPECT_EQ(listed[4].title, "7");
    EXPECT_EQ(listed[5].archivedAt, std::nullopt);
}

TEST_F(ProjectStoreRecords, TranscriptsRoundTripByteForByte)
{
    Project project = store.createProject("p", {"/p"});
    Conversation conversation = store.createConversation(project.id, "t", "Codex");
    EXPECT_EQ(store.transcript(conversation.id), std::nullopt);

    const std::string first = R"([{"id":"1","kind":{"user":{"_0":"caf\u00e9 \ud83d\ude00"}}}])";
    const char secondBytes[] = "[ ]\n\0\xff\xfe not json";
    const std::string second(secondBytes, sizeof secondBytes - 1);
    store.saveTranscript(conversation.id, first);
    EXPECT_EQ(store.transcript(conversation.id), first);
    store.saveTranscript(conversation.id, second);
    EXPECT_EQ(store.transcript(conversation.id), second);
    store.saveTranscript(conversation.id, "");
    EXPECT_EQ(store.transcript(conversation.id), "");
    EXPECT_EQ(rawDatabase(store.url()).read([](Connection& c) {
        return c.fetchValue("SELECT count(*) FROM conversation_transcript");
    }),
              SqlValue(std::int64_t{1}));

    // Once the project is gone, saving stores nothing and raises nothing.
    store.deleteProject(project.id);
    store.saveTranscript(conversation.id, first);
    EXPECT_EQ(store.transcript(conversation.id), std::nullopt);
}

TEST_F(ProjectStoreRecords, OperationsFromManyThreadsAreSerialized)
{
    Project project = store.createProject("p", {"/p"});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto c = store.createConversation(project.id, std::to_string(t), "h");
                store.saveTranscript(c.id, "[]");
                store.conversations(project.id);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(store.conversations(project.id).size(), 100u);
}

} // namespace
} // namespace tollin
