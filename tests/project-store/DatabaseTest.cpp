/*
 * Runs the Database wrapper against real SQLite files and checks value conversion, the two ways of
 * reading rows, rollback, refusal to write into a file that has moved, migrations and lock
 * contention. Every test works in a TemporaryFolder and opens its databases through
 * walConfiguration. Work is passed to read and write as lambdas that receive a Connection; a
 * lambda that throws undoes its write. Failed statements surface as DatabaseError, whose primary
 * and extended codes are compared with SQLite's constants. The last test forks a child that uses
 * the SQLite C API directly, so the lock is held by a real second process.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Database.h"
#include "TemporaryFolder.h"

namespace tollin {
namespace {

using test::TemporaryFolder;

DatabaseConfiguration walConfiguration()
{
    DatabaseConfiguration configuration;
    configuration.prepareConnection = [](Connection& c) {
        c.executeScript("PRAGMA journal_mode = WAL");
    };
    return configuration;
}

TEST(Database, ValuesRoundTripAndRowsReadByName)
{
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", walConfiguration());
    db.write([](Connection& c) {
        c.executeScript("CREATE TABLE t (i INTEGER, r DOUBLE, s TEXT, b BLOB, n TEXT);"
                        "CREATE TABLE u (x INTEGER)");
        // 1 << 60 needs more than 32 bits, so a narrowing on either path would show. The blob
        // gives its length of 2 explicitly because its first byte is zero: a string built from the
        // literal alone would stop there and be empty.
        c.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                  {std::int64_t{1} << 60, 0.5, std::string("caf\u00e9"),
                   Blob{std::string("\0\xff", 2)}, nullptr});
        c.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                  {std::int64_t{2}, 3.0, std::string(""), Blob{""}, std::string("x")});
    });
    // Ordering by rowid gives insertion order, so rows[0] is the row with 1 << 60 and rows[1] the
    // row with 2. The rows are used after read has returned, so they must own their values.
    auto rows = db.read([](Connection& c) { return c.fetchAll("SELECT * FROM t ORDER BY rowid"); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integer("i"), std::int64_t{1} << 60);
    EXPECT_EQ(rows[0].real("r"), 0.5);
    EXPECT_EQ(rows[0].text("s"), "caf\u00e9");
    EXPECT_EQ(rows[0].blob("b"), std::string("\0\xff", 2));
    EXPECT_TRUE(rows[0].isNull("n"));
    EXPECT_EQ(rows[0].text("n"), std::nullopt);
    EXPECT_EQ(rows[1].integer("r"), 3); // a whole double reads as an integer
    // 0.5 has no whole value, so the integer reader gives nothing instead of truncating to 0.
    EXPECT_EQ(rows[0].integer("r"), std::nullopt);
    // An empty blob is stored as a blob, not as NULL.
    EXPECT_EQ(rows[1].blob("b"), "");
    // typeof asks SQLite for the storage class itself, which tells an empty blob from empty text
    // without relying on the row's own conversions.
    EXPECT_EQ(db.read([](Connection& c) { return c.fetchValue("SELECT typeof(b) FROM t WHERE i = 2"); }),
              SqlValue(std::string("blob")));
    // An unknown column name is an error, whereas a NULL in a known column reads as nullopt.
    EXPECT_THROW(rows[0].value("missing"), std::out_of_range);

    db.read([](Connection& c) {
        EXPECT_EQ(c.fetchValue("SELECT n FROM t WHERE i = 2"), SqlValue(std::string("x")));
        // A NULL in the found row gives nullopt, and the next check gets the same from a table
        // without rows, so a caller of fetchValue cannot tell the two apart.
        EXPECT_EQ(c.fetchValue("SELECT n FROM t WHERE i = ?", {std::int64_t{1} << 60}), std::nullopt);
        EXPECT_EQ(c.fetchValue("SELECT x FROM u"), std::nullopt);
        EXPECT_FALSE(c.fetchOne("SELECT x FROM u"));
    });
}

// Everything the readers of one row say about its column `v`, read from a Row or a StatementRow.
struct Reading {
    bool isNull = false;
    std::optional<std::string> text;
    std::optional<std::string> textView;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    std::optional<bool> boolean;
    std::optional<std::string> blob;
    SqlValue value;
    bool hasV = false;
    bool hasMissing = false;
    bool missingThrows = false;
    // The defaulted comparison covers each field, so a field added here takes part in the test as
    // soon as readingOf fills it.
    bool operator==(const Reading&) const = default;
};

// One template makes the same calls on both row types, so a difference between two readings comes
// from the row type and not from how it was asked.
template <typename AnyRow> Reading readingOf(const AnyRow& row)
{
    Reading reading;
    reading.isNull = row.isNull("v");
    reading.text = row.text("v");
    // The view is copied into a string of its own, because text read in place from a statement
    // need not outlive the step to the next row.
    if (auto view = row.textView("v"))
        reading.textView = std::string(*view);
    reading.integer = row.integer("v");
    reading.real = row.real("v");
    reading.boolean = row.boolean("v");
    reading.blob = row.blob("v");
    reading.value = row.value("v");
    reading.hasV = row.hasColumn("v");
    reading.hasMissing = row.hasColumn("missing");
    // The exception is turned into a flag so that the behaviour for an unknown name is compared
    // like the other fields, and the remaining rows are still read.
    try {
        row.value("missing");
    } catch (const std::out_of_range&) {
        reading.missingThrows = true;
    }
    return reading;
}

TEST(Database, RowsReadInPlaceReadAsCopiedRowsDo)
{
    // Stored without a declared type, so each value keeps the type it was given.
    const std::vector<SqlValue> values = {
        nullptr,
        std::int64_t{0},
        std::int64_t{-1},
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        (std::int64_t{1} << 53) + 1,
        3.0,
        3.5,
        -0.0,
        9.2233720368547758e18, // just past the largest integer
        -9.2233720368547758e18,
        1e-300,
        std::string(),
        std::string("42"),
        std::string("3.0"),
        std::string("caf\u00e9 \u00b7 \u6771\u4eac"),
        std::string("nul\0inside", 10),
        std::string("0b6f9a1e-3c2d-4e5f-8a7b-9c0d1e2f3a4b"),
        Blob{""},
        Blob{std::string("\0\xff", 2)},
        Blob{"7"},
    };
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", walConfiguration());
    db.write([&](Connection& c) {
        // The column under test sits between two others with fixed contents, so an index that is
        // off by one would read 1 or 'z' instead of the value.
        c.executeScript("CREATE TABLE t (a INTEGER, v, z TEXT)");
        for (const SqlValue& value : values)
            c.execute("INSERT INTO t (a, v, z) VALUES (1, ?, 'z')", {value});
    });

    const std::string sql = "SELECT a, v, z FROM t ORDER BY rowid";
    std::vector<Reading> copied;
    std::vector<Reading> inPlace;
    // Both passes use the same SQL inside one read, so index i stands for the same inserted value
    // in both vectors.
    db.read([&](Connection& c) {
        for (const Row& row : c.fetchAll(sql))
            copied.push_back(readingOf(row));
        // The reading is taken inside the callback, while the statement still stands on this row;
        // what is kept afterwards is a copy.
        c.forEachRow(sql, {}, [&](const StatementRow& row) { inPlace.push_back(readingOf(row)); });
    });
    // These sizes must hold before the loop, which indexes all three vectors with the same i.
    ASSERT_EQ(copied.size(), values.size());
    ASSERT_EQ(inPlace.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(inPlace[i], copied[i]) << "value " << i;
        // Comparing the two readers alone would pass if both were wrong in the same way, so the
        // copied value is also checked against what was inserted.
        EXPECT_EQ(copied[i].value, values[i]) << "value " << i;
    }
}

TEST(Database, WriteRollsBackWhenItsBodyThrows)
{
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", walConfiguration());
    db.write([](Connection& c) { c.executeScript("CREATE TABLE t (x INTEGER NOT NULL)"); });
    // The insert of 1 has succeeded by the time the body throws, and the exception still reaches
    // the caller of write as a std::runtime_error.
    EXPECT_THROW(db.write([](Connection& c) {
        c.execute("INSERT INTO t VALUES (1)");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    try {
        // The row with 2 is valid and goes in before the NULL is refused. The count of 0 below
        // shows that the whole body is undone, not just the failing statement.
        db.write([](Connection& c) {
            c.execute("INSERT INTO t VALUES (2)");
            c.execute("INSERT INTO t VALUES (NULL)");
        });
        FAIL() << "a NOT NULL violation must throw";
    } catch (const DatabaseError& error) {
        // An extended code carries its primary code in the low byte: SQLITE_CONSTRAINT_NOTNULL is
        // 1299, which is 5 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
        EXPECT_EQ(error.primaryCode(), SQLITE_CONSTRAINT);
        EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_NOTNULL);
    }
    EXPECT_EQ(db.read([](Connection& c) { return c.fetchValue("SELECT count(*) FROM t"); }),
              SqlValue(std::int64_t{0}));
    // The connection is usable again after both failures.
    db.write([](Connection& c) { c.execute("INSERT INTO t VALUES (?)", {std::int64_t{3}}); });
}

// The file is deleted, or another put in its place, while a process has it open: SQLite would
// go on writing into the file that no longer has the name, and every later open would never see
// those writes. A write fails instead.
TEST(Database, AWriteAfterTheFileLeftItsPlaceFails)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Runs while the database under test is open on `file`, after its table has been created.
        std::function<void(const fs::path& file, const fs::path& folder)> spoil;
    } cases[] = {
        {"deleted", [](const fs::path& file, const fs::path&) { fs::remove(file); }},
        {"replaced by a rename",
         [](const fs::path& file, const fs::path& folder) {
             {
                 // The inner scope closes this database before the rename, so its content is in
                 // the one file being moved and not partly in a log beside the old name.
                 Database other(folder / "other.sqlite", walConfiguration());
                 other.write([](Connection& c) {
                     c.executeScript("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7)");
                 });
             }
             fs::rename(folder / "other.sqlite", file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const fs::path file = folder / "db.sqlite";
        Database db(file, walConfiguration());
        db.write([](Connection& c) { c.executeScript("CREATE TABLE t (x INTEGER)"); });
        c.spoil(file, folder.path());
        try {
            // The replacement file has a table t of the same shape, so this insert would be valid
            // there too; the refusal comes from the file's identity, not from the schema.
            db.write([](Connection& c) { c.execute("INSERT INTO t VALUES (1)"); });
            ADD_FAILURE() << "the write went into the file that left its place";
        } catch (const DatabaseError& error) {
            // SQLITE_READONLY_DBMOVED is 1032, or 4 * 256 + 8; the message checked next shows the
            // primary code, 8.
            EXPECT_EQ(error.extendedCode(), SQLITE_READONLY_DBMOVED);
            EXPECT_EQ(std::string(error.what()),
                      "SQLite error 8: the database file " + file.string() +
                          " was deleted or replaced since it was opened, so nothing was written");
        }
    }

    // A file moved away and back is the one opened again: writes go on.
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", walConfiguration());
    db.write([](Connection& c) { c.executeScript("CREATE TABLE t (x INTEGER)"); });
    fs::rename(folder / "db.sqlite", folder / "aside.sqlite");
    EXPECT_THROW(db.write([](Connection& c) { c.execute("INSERT INTO t VALUES (1)"); }),
                 DatabaseError);
    fs::rename(folder / "aside.sqlite", folder / "db.sqlite");
    db.write([](Connection& c) { c.execute("INSERT INTO t VALUES (2)"); });
    // The refused insert carried 1 and the accepted one 2, so a sum of 2 proves that the first
    // left nothing behind; had both been stored it would be 3.
    EXPECT_EQ(db.read([](Connection& c) { return c.fetchInteger("SELECT sum(x) FROM t"); }), 2);
}

TEST(Database, StatementErrorsAreDatabaseErrors)
{
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", walConfiguration());
    EXPECT_THROW(db.read([](Connection& c) { c.fetchAll("SELECT * FROM missing"); }), DatabaseError);
    // A placeholder without an argument is refused, where SQLite itself would treat the unbound
    // parameter as NULL.
    EXPECT_THROW(db.read([](Connection& c) { c.fetchAll("SELECT ?", {}); }), DatabaseError);
    // execute takes a single statement; scripts with several go through executeScript, as in the
    // setup of the other tests.
    EXPECT_THROW(db.write([](Connection& c) { c.execute("SELECT 1; SELECT 2"); }), DatabaseError);
}

TEST(Migrator, RecordsEachMigrationAndChecksForeignKeysBeforeCommit)
{
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", walConfiguration());
    Migrator migrator;
    migrator.registerMigration("one", [](Connection& c) {
        c.executeScript("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id))");
    });
    migrator.registerMigration("two", [](Connection& c) {
        // Enforcement is off while the body runs, so this insert itself succeeds...
        c.execute("INSERT INTO child VALUES (42)");
    });
    // The empty body cannot fail by itself, so its absence from the applied list shows that
    // migrate stops at the first failure.
    migrator.registerMigration("three", [](Connection&) {});

    // appliedIdentifiers is itself the body of the read, and gives an empty list on a database
    // that was never migrated.
    EXPECT_EQ(db.read(Migrator::appliedIdentifiers), std::vector<std::string>{});
    try {
        migrator.migrate(db);
        FAIL() << "the dangling reference must fail the migration";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_CONSTRAINT);
    }
    // ...but the check before the commit refuses it: "one" stays applied, "two" and "three" not.
    EXPECT_EQ(db.read(Migrator::appliedIdentifiers), std::vector<std::string>{"one"});
    // The table can be queried because "one" was committed on its own; the count of 0 shows that
    // the row 42 went away with "two".
    EXPECT_EQ(db.read([](Connection& c) { return c.fetchValue("SELECT count(*) FROM child"); }),
              SqlValue(std::int64_t{0}));
    // Enforcement is back on afterwards.
    EXPECT_THROW(db.write([](Connection& c) { c.execute("INSERT INTO child VALUES (7)"); }),
                 DatabaseError);
}

// Another process holds the write lock: a write waits the whole busy timeout, then fails with
// SQLITE_BUSY; a read in WAL mode does not wait for that writer.
TEST(Database, BusyWriteTimesOutWhileReadsGoOn)
{
    TemporaryFolder folder;
    auto path = folder / "db.sqlite";
    {
        // This database is closed again before the fork, because an SQLite connection must not be
        // carried into a child process.
        Database db(path, walConfiguration());
        db.write([](Connection& c) { c.executeScript("CREATE TABLE t (x INTEGER)"); });
    }

    // Two one-way signals: the child writes to `locked` once it holds the write lock, and the
    // parent writes to `release` when the child may let go. Index 0 is the end to read from, index
    // 1 the end to write to.
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it neither returns into the test runner nor
    // runs cleanup that belongs to the parent. The codes 1, 2 and 3 tell which step failed.
    if (child == 0) {
        sqlite3* handle = nullptr;
        if (sqlite3_open(path.c_str(), &handle) != SQLITE_OK ||
            sqlite3_exec(handle, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            _exit(1);
        char byte = 1;
        if (write(locked[1], &byte, 1) != 1)
            _exit(2);
        // Hold the lock until told, or for at most 20 seconds.
        alarm(20);
        // The child inherited its own copy of the write end, so a parent that dies causes no
        // end-of-file here; the byte or the alarm ends the wait.
        if (read(release[0], &byte, 1) < 0)
            _exit(3);
        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        _exit(0);
    }
    char byte = 0;
    // Waits for the child's byte, so that nothing below starts before the lock is held.
    ASSERT_EQ(read(locked[0], &byte, 1), 1);

    Database db(path, walConfiguration());
    auto readStart = std::chrono::steady_clock::now();
    // The child's inserted row is not committed, so the count is still 0.
    EXPECT_EQ(db.read([](Connection& c) { return c.fetchValue("SELECT count(*) FROM t"); }),
              SqlValue(std::int64_t{0}));
    EXPECT_LT(std::chrono::steady_clock::now() - readStart, std::chrono::seconds(5));

    auto writeStart = std::chrono::steady_clock::now();
    // Stays 0, which is SQLITE_OK, if the write succeeds, and then the comparison with SQLITE_BUSY
    // fails.
    int code = 0;
    try {
        db.write([](Connection& c) { c.execute("INSERT INTO t VALUES (2)"); });
    } catch (const DatabaseError& error) {
        code = error.primaryCode();
    }
    auto waited = std::chrono::steady_clock::now() - writeStart;
    EXPECT_EQ(code, SQLITE_BUSY);
    // The lower bound tells a wait from an immediate refusal. The child's alarm sets the upper
    // one: a wait that outlasted it would find the lock free, and `code` would stay 0.
    EXPECT_GE(waited, std::chrono::milliseconds(9'500));

    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by the alarm dies from a signal, so WIFEXITED is false and the test reports
    // it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same Database object writes again, so a busy failure does not leave it stuck in a broken
    // transaction.
    db.write([](Connection& c) { c.execute("INSERT INTO t VALUES (3)"); });
}

} // namespace
} // namespace tollin
