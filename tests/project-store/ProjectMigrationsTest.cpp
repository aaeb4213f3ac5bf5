/*
 * Tests the schema that projectMigrator() builds by running plain SQL against a real SQLite file,
 * with no ProjectStore in between. Each test opens a database through the fixture, writes rows
 * with the small insert helpers inside a write block, then reads back what triggers, unique
 * constraints and foreign keys made of them. The insert helpers take the Connection of the write
 * in progress, so several related rows can be made in one block. Rows must go in with owners
 * first: a project before its conversations and experiments.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "Ids.h"
#include "ProjectMigrations.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using ::testing::UnorderedElementsAre;

// Googletest builds a new fixture for each test, so no rows pass from one test to another. The
// Database from open() is a local of the test body and is therefore destroyed before the folder
// that holds its file.
class Schema : public ::testing::Test {
protected:
    // A database migrated up to `identifier` (all ten when none).
    std::unique_ptr<Database> open(std::optional<std::string_view> upTo = std::nullopt)
    {
        DatabaseConfiguration configuration;
        // The hook has to be set before the next statement, which moves the configuration into the
        // Database.
        configuration.prepareConnection = [](Connection& c) {
            c.executeScript("PRAGMA journal_mode = WAL");
        };
        auto db = std::make_unique<Database>(folder / "tollin.sqlite", std::move(configuration));
        projectMigrator().migrate(*db, upTo);
        return db;
    }

    std::int64_t count(Database& db, const std::string& sql, const SqlArguments& arguments = {})
    {
        // Needs a query that yields a row whose first value is an integer, as count(*) does even
        // over an empty table. With any other type std::get throws.
        return db.read([&](Connection& c) { return std::get<std::int64_t>(*c.fetchValue(sql, arguments)); });
    }

    std::vector<std::string> names(Database& db, const std::string& type)
    {
        return db.read([&](Connection& c) {
            std::vector<std::string> names;
            // AND binds tighter than OR, so triggers are listed whatever type is asked for, and
            // names(db, "table") returns tables and triggers together. The second LIKE drops the
            // full-text table's own shadow tables; it would also drop the three conversation_text_
            // triggers, which the OR brings back. The table conversation_text stays, as the
            // pattern needs at least one character more.
            for (const Row& row : c.fetchAll("SELECT name FROM sqlite_master WHERE type = ? AND "
                                             "name NOT LIKE 'sqlite_%' AND name NOT LIKE "
                                             "'conversation_text_%' OR type = 'trigger'",
                                             {type}))
                names.push_back(*row.text("name"));
            return names;
        });
    }

    std::string project(Connection& c)
    {
        std::string id = newId();
        c.execute("INSERT INTO project (id, name, created_at) VALUES (?, 'p', 0)", {id});
        return id;
    }
    std::string conversation(Connection& c, const std::string& projectID)
    {
        std::string id = newId();
        c.execute("INSERT INTO conversation (id, project_id, title, harness, created_at) "
                  "VALUES (?, ?, 't', 'h', 0)",
                  {id, projectID});
        return id;
    }
    // The slug is left to the caller because it may not repeat within a project. Without a parent,
    // NULL is bound, which makes a root experiment.
    std::string experiment(Connection& c, const std::string& projectID, const std::string& slug,
                           std::optional<std::string> parent = std::nullopt)
    {
        std::string id = newId();
        c.execute("INSERT INTO experiment (id, project_id, parent_id, slug, branch, title, "
                  "run_command, created_at) VALUES (?, ?, ?, ?, 'b', 't', 'cmd', 0)",
                  {id, projectID, parent ? SqlValue(*parent) : SqlValue(nullptr), slug});
        return id;
    }

    TemporaryFolder folder;
};

TEST_F(Schema, FreshFileHasEveryTableTriggerAndIndex)
{
    auto db = open();
    // The last three names are triggers, not tables; they appear here because names() adds
    // triggers to every listing.
    EXPECT_THAT(names(*db, "table"),
                UnorderedElementsAre("applied_migration", "project", "project_folder",
                                     "conversation", "conversation_transcript", "experiment",
                                     "run", "question", "conversation_text", "library_paper",
                                     "citation", "project_paper", "conversation_text_insert",
                                     "conversation_text_update", "conversation_text_delete"));
    std::vector<std::string> indexes = db->read([](Connection& c) {
        std::vector<std::string> names;
        // SQLite makes sqlite_autoindex_ entries itself for primary keys and unique constraints,
        // so only the declared indexes are compared. run_on_status is not among them: it belongs
        // to no numbered migration, and only the migrator has run here.
        for (const Row& row : c.fetchAll("SELECT name FROM sqlite_master WHERE type = 'index' "
                                         "AND name NOT LIKE 'sqlite_autoindex_%'"))
            names.push_back(*row.text("name"));
        return names;
    });
    EXPECT_THAT(indexes, UnorderedElementsAre("conversation_on_project_id", "experiment_on_project_id",
                                              "run_on_experiment_id", "run_on_project_id",
                                              "question_on_conversation_id", "citation_on_paper_id",
                                              "project_paper_on_paper_id"));
}

TEST_F(Schema, FullTextRowsFollowTranscriptWrites)
{
    auto db = open();
    std::string projectID, a, b;
    db->write([&](Connection& c) {
        projectID = project(c);
        a = conversation(c, projectID);
        b = conversation(c, projectID);
        // Of the four items three are indexed: the tool item gives no row, and item 4, which has
        // both kinds, gives one row with its user text.
        c.execute("INSERT INTO conversation_transcript VALUES (?, ?)",
                  {a, Blob{R"([{"id":"1","kind":{"user":{"_0":"tune the learning rate"}}},
                               {"id":"2","kind":{"agent":{"_0":"raised it"}}},
                               {"id":"3","kind":{"tool":{"_0":"ignored"}}},
                               {"id":"4","kind":{"user":{"_0":"both kinds"},"agent":{"_0":"agent text"}}}])"}});
        // Not JSON: stored, nothing indexed.
        c.execute("INSERT INTO conversation_transcript VALUES (?, ?)", {b, Blob{"{not json"}});
    });
    auto rows = [&](const std::string& conversationID) {
        return db->read([&](Connection& c) {
            std::vector<std::string> found;
            for (const Row& row : c.fetchAll("SELECT item_id, text FROM conversation_text WHERE "
                                             "conversation_id = ? ORDER BY item_id",
                                             {conversationID}))
                found.push_back(*row.text("item_id") + "=" + *row.text("text"));
            return found;
        });
    };
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1=tune the learning rate", "2=raised it",
                                                 "4=both kinds"}));
    EXPECT_TRUE(rows(b).empty());

    db->write([&](Connection& c) {
        c.execute("UPDATE conversation_transcript SET items = ? WHERE conversation_id = ?",
                  {Blob{R"([{"id":"9","kind":{"agent":{"_0":"caf\u00e9 ready"}}}])"}, a});
    });
    // One row in all, so the update removed the three rows of the earlier transcript before it
    // added its own.
    EXPECT_EQ(rows(a), std::vector<std::string>{"9=caf\u00e9 ready"});
    // remove_diacritics: "cafe" finds "café".
    EXPECT_EQ(count(*db, "SELECT count(*) FROM conversation_text WHERE conversation_text MATCH 'cafe'"), 1);

    db->write([&](Connection& c) {
        c.execute("DELETE FROM conversation_transcript WHERE conversation_id = ?", {a});
    });
    EXPECT_TRUE(rows(a).empty());
}

TEST_F(Schema, V10LinksSavedCitedPapersOnceWithTheEarliestTime)
{
    // Stops before v10 so that the citations are already stored when that migration runs; on a
    // fully migrated file it would have nothing to link.
    auto db = open("v9");
    std::string projectID;
    db->write([&](Connection& c) {
        projectID = project(c);
        std::string one = experiment(c, projectID, "one"), two = experiment(c, projectID, "two");
        c.execute("INSERT INTO library_paper VALUES ('W1', '{}', 1)");
        // W1 is cited by two experiments of one project, at 20 and at 10, so v10 must merge them
        // into one link with saved_at 10. W2 has no library_paper row and must get no link.
        c.execute("INSERT INTO citation VALUES (?, 'W1', '{}', 'r', 20)", {one});
        c.execute("INSERT INTO citation VALUES (?, 'W1', '{}', 'r', 10)", {two});
        c.execute("INSERT INTO citation VALUES (?, 'W2', '{}', 'not saved', 5)", {one});
    });
    projectMigrator().migrate(*db);
    auto links = db->read([](Connection& c) { return c.fetchAll("SELECT * FROM project_paper"); });
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].text("project_id"), projectID);
    EXPECT_EQ(links[0].text("paper_id"), "W1");
    EXPECT_EQ(links[0].real("saved_at"), 10.0);
}

TEST_F(Schema, SlugsAreUniquePerProject)
{
    auto db = open();
    db->write([&](Connection& c) {
        std::string p = project(c), q = project(c);
        experiment(c, p, "baseline");
        experiment(c, q, "baseline");
    });
    // Caught by hand rather than with EXPECT_THROW, to compare the extended code: the primary code
    // would not tell a unique violation from a foreign key one.
    try {
        db->write([&](Connection& c) {
            // Either project will do, since both already have a "baseline" experiment.
            auto p = c.fetchOne("SELECT id FROM project LIMIT 1")->text("id");
            experiment(c, *p, "baseline");
        });
        FAIL() << "a repeated slug must fail";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
    }
}

TEST_F(Schema, DeletesCascadeAsDeclared)
{
    auto db = open();
    std::string keep, gone, conversationID, parent, child;
    db->write([&](Connection& c) {
        gone = project(c);
        keep = project(c);
        conversationID = conversation(c, gone);
        c.execute("INSERT INTO project_folder VALUES (?, 0, '/x')", {gone});
        c.execute("INSERT INTO conversation_transcript VALUES (?, ?)",
                  {conversationID, Blob{R"([{"id":"1","kind":{"user":{"_0":"hi"}}}])"}});
        c.execute("INSERT INTO question (id, conversation_id, questions, status, created_at) "
                  "VALUES (?, ?, '[]', 'open', 0)",
                  {newId(), conversationID});
        parent = experiment(c, gone, "a");
        child = experiment(c, gone, "b", parent);
        // The run and the citation hang on the child, not the parent, so they outlive the parent's
        // deletion and are still there to test the project's cascade.
        c.execute("INSERT INTO run (id, experiment_id, project_id, number, status, commit_sha, "
                  "command, directory, created_at) VALUES (?, ?, ?, 1, 'queued', 'x', 'c', '/r', 0)",
                  {newId(), child, gone});
        c.execute("INSERT INTO library_paper VALUES ('W1', '{}', 0)");
        c.execute("INSERT INTO citation VALUES (?, 'W1', '{}', 'r', 0)", {child});
        c.execute("INSERT INTO project_paper VALUES (?, 'W1', 0)", {gone});
        // The link of the project that is kept shows that the cascade takes only the deleted
        // project's rows.
        c.execute("INSERT INTO project_paper VALUES (?, 'W1', 0)", {keep});
    });

    // Deleting a node sets its children's parent to NULL.
    db->write([&](Connection& c) { c.execute("DELETE FROM experiment WHERE id = ?", {parent}); });
    // A count of 1 proves two things: the child was not deleted with its parent, and its parent_id
    // was cleared.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM experiment WHERE parent_id IS NULL AND id = ?", {child}), 1);

    db->write([&](Connection& c) { c.execute("DELETE FROM project WHERE id = ?", {gone}); });
    // Whole tables can be counted because `keep` has no rows in them. conversation_text is a
    // virtual table and can have no foreign key; its row goes only because the cascaded delete of
    // the transcript fires the delete trigger.
    for (const char* table : {"project_folder", "conversation", "conversation_transcript",
                              "conversation_text", "question", "experiment", "run", "citation"})
        EXPECT_EQ(count(*db, std::string("SELECT count(*) FROM ") + table), 0) << table;
    EXPECT_EQ(count(*db, "SELECT count(*) FROM project_paper"), 1);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM library_paper"), 1); // saved papers stay

    // Removing a saved paper takes its remaining links.
    db->write([&](Connection& c) { c.execute("DELETE FROM library_paper"); });
    EXPECT_EQ(count(*db, "SELECT count(*) FROM project_paper"), 0);
}

} // namespace
} // namespace tollin
