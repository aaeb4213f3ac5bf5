/*
 * Defines the project database's schema as an ordered list of named SQL steps, plus one index kept
 * outside that list. The store gets the list through one shared migrator, compares the identifiers
 * recorded in a file with it, runs it, and then asks for the index. Later steps alter or reference
 * tables made by earlier ones, so the order is part of the schema. Two steps also fill their new
 * tables from rows the file already holds.
 */
#include "ProjectMigrations.h"

namespace tollin {

namespace {

// The full-text table holds one row per transcript item that carries what the person or the agent
// said; the triggers keep it in step with every write of a transcript. These statements are fixed
// text: files made by earlier builds carry the same triggers.
constexpr const char* kFullTextTableAndTriggers = R"(CREATE VIRTUAL TABLE conversation_text USING fts5(
  text, conversation_id UNINDEXED, item_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER conversation_text_insert AFTER INSERT ON conversation_transcript BEGIN
  INSERT INTO conversation_text (text, conversation_id, item_id)
SELECT coalesce(json_extract(j.value, '$.kind.user._0'), json_extract(j.value, '$.kind.agent._0')),
NEW.conversation_id, json_extract(j.value, '$.id') FROM json_each(CASE WHEN json_valid(CAST(NEW.items AS TEXT)) THEN CAST(NEW.items AS TEXT) ELSE '[]' END) AS j
WHERE json_extract(j.value, '$.kind.user._0') IS NOT NULL
OR json_extract(j.value, '$.kind.agent._0') IS NOT NULL;
END;
CREATE TRIGGER conversation_text_update AFTER UPDATE OF items ON conversation_transcript
BEGIN
  DELETE FROM conversation_text WHERE conversation_id = OLD.conversation_id;
  INSERT INTO conversation_text (text, conversation_id, item_id)
SELECT coalesce(json_extract(j.value, '$.kind.user._0'), json_extract(j.value, '$.kind.agent._0')),
NEW.conversation_id, json_extract(j.value, '$.id') FROM json_each(CASE WHEN json_valid(CAST(NEW.items AS TEXT)) THEN CAST(NEW.items AS TEXT) ELSE '[]' END) AS j
WHERE json_extract(j.value, '$.kind.user._0') IS NOT NULL
OR json_extract(j.value, '$.kind.agent._0') IS NOT NULL;
END;
CREATE TRIGGER conversation_text_delete AFTER DELETE ON conversation_transcript BEGIN
  DELETE FROM conversation_text WHERE conversation_id = OLD.conversation_id;
END;)";

// Triggers see only later writes, so this one pass indexes the transcripts already stored. An
// array with one user item, one agent item and one item of neither kind gives two rows. The cast
// is there because items is a BLOB column and the JSON functions work on text. Text that is not
// valid JSON is read as an empty array and gives no rows, where json_each would otherwise raise an
// error and stop the whole statement.
constexpr const char* kFullTextBackfill = R"(INSERT INTO conversation_text (text, conversation_id, item_id)
SELECT coalesce(json_extract(j.value, '$.kind.user._0'), json_extract(j.value, '$.kind.agent._0')),
t.conversation_id, json_extract(j.value, '$.id')
FROM conversation_transcript AS t, json_each(CASE WHEN json_valid(CAST(t.items AS TEXT)) THEN CAST(t.items AS TEXT) ELSE '[]' END) AS j
WHERE json_extract(j.value, '$.kind.user._0') IS NOT NULL
OR json_extract(j.value, '$.kind.agent._0') IS NOT NULL;)";

// Gives one row per project and paper, dated by the earliest citation: two experiments of one
// project citing a paper at 100 and 250 leave a single row with saved_at 100. The join to
// library_paper drops citations of papers not in the library. It is needed because project_paper
// references that table, and OR IGNORE does not cover foreign key violations.
constexpr const char* kLinkCitedPapers =
    "INSERT OR IGNORE INTO project_paper (project_id, paper_id, saved_at)\n"
    "SELECT e.project_id, c.paper_id, min(c.created_at)\n"
    "FROM citation AS c\n"
    "JOIN experiment AS e ON e.id = c.experiment_id\n"
    "JOIN library_paper AS l ON l.id = c.paper_id\n"
    "GROUP BY e.project_id, c.paper_id";

// The identifiers are stored in users' files: renaming one would make files that already record it
// look like a newer build's, and they would be refused.
Migrator makeMigrator()
{
    Migrator migrator;
    // deleteProject removes only the project row and leaves the rest to these cascades, which
    // SQLite runs only on connections with foreign keys turned on. Folder order is the position
    // column: addFolder takes the highest plus one, so 0 and 1 are followed by 2.
    migrator.registerMigration("v1", [](Connection& db) {
        db.executeScript(R"(
CREATE TABLE project (
    id TEXT NOT NULL PRIMARY KEY,
    name TEXT NOT NULL,
    created_at DOUBLE NOT NULL);
CREATE TABLE project_folder (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    path TEXT NOT NULL,
    PRIMARY KEY (project_id, position));
CREATE TABLE conversation (
    id TEXT NOT NULL PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    harness TEXT NOT NULL,
    created_at DOUBLE NOT NULL);
CREATE INDEX conversation_on_project_id ON conversation(project_id);
)");
    });
    // The primary key allows one transcript per conversation and is the conflict target that
    // saveTranscript's upsert needs.
    migrator.registerMigration("v2", [](Connection& db) {
        db.executeScript(R"(
ALTER TABLE conversation ADD COLUMN agent_session_id TEXT;
CREATE TABLE conversation_transcript (
    conversation_id TEXT NOT NULL PRIMARY KEY REFERENCES conversation(id) ON DELETE CASCADE,
    items BLOB NOT NULL);
)");
    });
    // SQLite adds a NOT NULL column only with a non-null default; existing projects then read as
    // 0.
    migrator.registerMigration("v3", [](Connection& db) {
        db.executeScript(
            "ALTER TABLE project ADD COLUMN import_dismissed BOOLEAN NOT NULL DEFAULT 0");
    });
    // Deleting a parent experiment keeps its children, with parent_id set to null. conversation_id
    // has no foreign key, so an experiment keeps that id after the conversation is deleted.
    migrator.registerMigration("v4", [](Connection& db) {
        db.executeScript(R"(
CREATE TABLE experiment (
    id TEXT NOT NULL PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    parent_id TEXT REFERENCES experiment(id) ON DELETE SET NULL,
    slug TEXT NOT NULL,
    branch TEXT NOT NULL,
    title TEXT NOT NULL,
    notes TEXT NOT NULL DEFAULT '',
    run_command TEXT NOT NULL,
    archived BOOLEAN NOT NULL DEFAULT 0,
    conversation_id TEXT,
    created_at DOUBLE NOT NULL,
    UNIQUE (project_id, slug));
CREATE INDEX experiment_on_project_id ON experiment(project_id);
CREATE TABLE run (
    id TEXT NOT NULL PRIMARY KEY,
    experiment_id TEXT NOT NULL REFERENCES experiment(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    number INTEGER NOT NULL,
    status TEXT NOT NULL,
    commit_sha TEXT NOT NULL,
    command TEXT NOT NULL,
    directory TEXT NOT NULL,
    pid INTEGER,
    exit_code INTEGER,
    result TEXT,
    cancel_requested BOOLEAN NOT NULL DEFAULT 0,
    created_at DOUBLE NOT NULL,
    ended_at DOUBLE);
CREATE INDEX run_on_experiment_id ON run(experiment_id);
CREATE INDEX run_on_project_id ON run(project_id);
)");
    });
    // A null archived_at means not archived, so existing conversations stay unarchived.
    migrator.registerMigration("v5", [](Connection& db) {
        db.executeScript(R"(
ALTER TABLE project ADD COLUMN collapsed BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE conversation ADD COLUMN archived_at DOUBLE;
)");
    });
    migrator.registerMigration("v6", [](Connection& db) {
        db.executeScript(R"(
CREATE TABLE question (
    id TEXT NOT NULL PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversation(id) ON DELETE CASCADE,
    questions TEXT NOT NULL,
    answers TEXT,
    status TEXT NOT NULL,
    created_at DOUBLE NOT NULL,
    answered_at DOUBLE);
CREATE INDEX question_on_conversation_id ON question(conversation_id);
)");
    });
    // The full-text table can have no foreign key. Deleting a conversation reaches it by cascading
    // to the transcript, whose delete trigger then clears the text. The backfill writes only to
    // the full-text table, so it fires none of these triggers and adds nothing twice.
    migrator.registerMigration("v7", [](Connection& db) {
        db.executeScript(kFullTextTableAndTriggers);
        db.executeScript(kFullTextBackfill);
    });
    migrator.registerMigration("v8", [](Connection& db) {
        db.executeScript(R"(
CREATE TABLE library_paper (
    id TEXT NOT NULL PRIMARY KEY,
    paper TEXT NOT NULL,
    saved_at DOUBLE NOT NULL);
)");
    });
    // paper_id has no foreign key and the row holds its own paper text, so a citation outlives the
    // paper's removal from the library. The primary key starts with experiment_id, so finding
    // citations by paper needs the separate index.
    migrator.registerMigration("v9", [](Connection& db) {
        db.executeScript(R"(
CREATE TABLE citation (
    experiment_id TEXT NOT NULL REFERENCES experiment(id) ON DELETE CASCADE,
    paper_id TEXT NOT NULL,
    paper TEXT NOT NULL,
    reason TEXT NOT NULL,
    created_at DOUBLE NOT NULL,
    PRIMARY KEY (experiment_id, paper_id));
CREATE INDEX citation_on_paper_id ON citation(paper_id);
)");
    });
    migrator.registerMigration("v10", [](Connection& db) {
        db.executeScript(R"(
CREATE TABLE project_paper (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    paper_id TEXT NOT NULL REFERENCES library_paper(id) ON DELETE CASCADE,
    saved_at DOUBLE NOT NULL,
    PRIMARY KEY (project_id, paper_id));
CREATE INDEX project_paper_on_paper_id ON project_paper(paper_id);
)");
        // Runs after the table exists, so that papers cited before this step are linked too.
        db.executeScript(kLinkCitedPapers);
    });
    return migrator;
}

} // namespace

const Migrator& projectMigrator()
{
    // Built on the first call, once even if threads race, and the reference stays valid until the
    // program exits.
    static const Migrator migrator = makeMigrator();
    return migrator;
}

// Must follow the migrations, since the run table exists only from "v4" on.
void addReadIndexes(Database& database)
{
    // Which runs are active is asked at every read of a watched tree; without it, the question
    // reads every run the file holds.
    constexpr std::string_view present =
        "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'run_on_status'";
    // A plain read comes first so that an ordinary open need not wait for the write lock.
    if (database.read([&](Connection& db) { return db.fetchValue(present).has_value(); }))
        return;
    database.write([](Connection& db) {
        // Another process may create the index between the read above and this write; IF NOT
        // EXISTS then makes the statement do nothing instead of failing.
        db.executeScript("CREATE INDEX IF NOT EXISTS run_on_status ON run(status)");
    });
}

} // namespace tollin
