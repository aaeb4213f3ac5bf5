// Experiments and runs.

#include "ProjectStore.h"
#include "StoreRows.h"
#include "Time.h"

#include <sqlite3.h>

#include <limits>

namespace tollin {

using namespace store_rows;

namespace {

template <typename AnyRow>
std::optional<std::int32_t> int32Column(const AnyRow& row, std::string_view column)
{
    // SQLite integers are 64 bits wide. A value outside the 32-bit range gives none instead of
    // being cut down: 2147483648 would otherwise turn into -2147483648.
    auto value = row.integer(column);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// For a Row or a StatementRow.
template <typename AnyRow> std::optional<Experiment> experimentFromRow(const AnyRow& row)
{
    auto id = idColumn(row, "id");
    auto projectID = idColumn(row, "project_id");
    auto slug = row.text("slug");
    auto branch = row.text("branch");
    auto title = row.text("title");
    auto notes = row.text("notes");
    auto runCommand = row.text("run_command");
    auto archived = row.boolean("archived");
    auto createdAt = row.real("created_at");
    // The parent and the conversation are left out of this check because an experiment may lack
    // either; they are read straight into the result below.
    if (!id || !projectID || !slug || !branch || !title || !notes || !runCommand || !archived ||
        !createdAt)
        return std::nullopt;
    // Moved out: a large project lists tens of thousands of rows at every change.
    return Experiment{std::move(*id),
                      std::move(*projectID),
                      idColumn(row, "parent_id"),
                      std::move(*slug),
                      std::move(*branch),
                      std::move(*title),
                      std::move(*notes),
                      std::move(*runCommand),
                      *archived,
                      idColumn(row, "conversation_id"),
                      *createdAt};
}

template <typename AnyRow> std::optional<Run> runFromRow(const AnyRow& row)
{
    auto id = idColumn(row, "id");
    auto experimentID = idColumn(row, "experiment_id");
    auto projectID = idColumn(row, "project_id");
    auto statusWord = row.text("status");
    // A status word that runStatusFromText does not know leaves this empty, and the run is then
    // rejected below instead of being shown with a guessed status.
    auto status = statusWord ? runStatusFromText(*statusWord) : std::nullopt;
    auto number = row.integer("number");
    auto commit = row.text("commit_sha");
    auto command = row.text("command");
    auto directory = row.text("directory");
    auto cancelRequested = row.boolean("cancel_requested");
    auto createdAt = row.real("created_at");
    // Process id, exit code, result and end time are not required, since createRun writes none of
    // them and a queued run must still read.
    if (!id || !experimentID || !projectID || !status || !number || !commit || !command ||
        !directory || !cancelRequested || !createdAt)
        return std::nullopt;
    return Run{std::move(*id),
               std::move(*experimentID),
               std::move(*projectID),
               *number,
               *status,
               std::move(*commit),
               std::move(*command),
               std::filesystem::path(std::move(*directory)),
               int32Column(row, "pid"),
               int32Column(row, "exit_code"),
               row.text("result"),
               *cancelRequested,
               *createdAt,
               row.real("ended_at")};
}

// Widens to the 64-bit integer that SqlValue holds, and turns an empty optional into SQL NULL, so
// a missing exit code stays distinct from exit code 0.
SqlValue optionalValue(const std::optional<std::int32_t>& value)
{
    return value ? SqlValue(static_cast<std::int64_t>(*value)) : SqlValue(nullptr);
}

// The path text of a folder: no trailing separator.
std::string folderPathText(const std::filesystem::path& folder)
{
    std::string text = folder.string();
    // "/data/run1//" loses both separators and becomes "/data/run1". The size check stops at one
    // character, so the root "/" does not become an empty path.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

// These words are what the status column stores. The statements in activeRuns, createRun,
// markRunning and finishRun spell some of them out, so a changed word must change there too, and
// rows already stored keep the old one.
std::string_view statusText(Run::Status status)
{
    switch (status) {
    case Run::Status::queued:
        return "queued";
    case Run::Status::running:
        return "running";
    case Run::Status::succeeded:
        return "succeeded";
    case Run::Status::failed:
        return "failed";
    case Run::Status::cancelled:
        return "cancelled";
    }
    // Reached only by a value that is none of the enumerators, since each of them returns above.
    return "queued";
}

std::optional<Run::Status> runStatusFromText(std::string_view text)
{
    // Searches through statusText, so the spelling is kept in one place. A new status must be
    // added to this list as well, or its rows would no longer decode in runFromRow. The comparison
    // is exact, including case.
    for (auto status : {Run::Status::queued, Run::Status::running, Run::Status::succeeded,
                        Run::Status::failed, Run::Status::cancelled}) {
        if (statusText(status) == text)
            return status;
    }
    return std::nullopt;
}

// Takes the connection instead of opening a transaction, so that experiments() and
// experimentRecords() can each run it inside their own.
std::vector<Experiment> ProjectStore::readExperiments(Connection& db, const std::string& projectID)
{
    return readAll<Experiment>(
        db, "SELECT * FROM experiment WHERE project_id = ? ORDER BY created_at, rowid", {projectID},
        experimentFromRow<StatementRow>);
}

std::vector<Experiment> ProjectStore::experiments(const std::string& projectID)
{
    return m_database->read([&](Connection& db) { return readExperiments(db, projectID); });
}

std::optional<Experiment> ProjectStore::experiment(const std::string& experimentID)
{
    return m_database->read([&](Connection& db) -> std::optional<Experiment> {
        auto row = db.fetchOne("SELECT * FROM experiment WHERE id = ?", {experimentID});
        // None stands both for an unknown id and for a row with a required value missing.
        return row ? experimentFromRow(*row) : std::nullopt;
    });
}

void ProjectStore::insertExperiment(const Experiment& e)
{
    m_database->write([&](Connection& db) {
        // The values are bound by position and must follow the column list exactly. An absent
        // parent or conversation is stored as NULL, archived as 0 or 1, and the creation time is
        // the caller's, not the time of the insert.
        db.execute("INSERT INTO experiment\n"
                   "  (id, project_id, parent_id, slug, branch, title, notes, run_command, "
                   "archived,\n"
                   "   conversation_id, created_at)\n"
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {e.id, e.projectID, optionalValue(e.parentID), e.slug, e.branch, e.title,
                    e.notes, e.runCommand, static_cast<std::int64_t>(e.archived),
                    optionalValue(e.conversationID), e.createdAt});
    });
}

void ProjectStore::setExperimentNotes(const std::string& experimentID, const std::string& notes)
{
    m_database->write([&](Connection& db) {
        db.execute("UPDATE experiment SET notes = ? WHERE id = ?", {notes, experimentID});
        // SQLite counts a matched row as changed even when the new value equals the old one. Zero
        // therefore means that no experiment has this id, and saving identical notes does not
        // throw.
        if (db.changes() < 1)
            throw ExperimentStoreError::notFound(experimentID);
    });
}

void ProjectStore::setExperimentArchived(const std::string& experimentID, bool archived)
{
    m_database->write([&](Connection& db) {
        db.execute("UPDATE experiment SET archived = ? WHERE id = ?",
                   {static_cast<std::int64_t>(archived), experimentID});
        // Archiving an experiment that is already archived still counts one row, so only an
        // unknown id throws.
        if (db.changes() < 1)
            throw ExperimentStoreError::notFound(experimentID);
    });
}

std::vector<Run> ProjectStore::readRuns(Connection& db, const std::string& projectID)
{
    return readAll<Run>(db, "SELECT * FROM run WHERE project_id = ? ORDER BY number", {projectID},
                        runFromRow<StatementRow>);
}

std::vector<Run> ProjectStore::runs(const std::string& projectID)
{
    return m_database->read([&](Connection& db) { return readRuns(db, projectID); });
}

ProjectStore::ExperimentRecords ProjectStore::experimentRecords(const std::string& projectID)
{
    return m_reader->read([&](Connection& db) {
        // The first statement takes the snapshot that the others read too.
        ExperimentRecords records;
        // The shared readers run on this one connection and transaction. Calling experiments(),
        // runs() and citations() instead would take three transactions on the other connection,
        // and a write between them could yield a run whose experiment is not in the list.
        records.experiments = readExperiments(db, projectID);
        records.runs = readRuns(db, projectID);
        records.citations = readCitations(db, projectID);
        return records;
    });
}

std::vector<Run> ProjectStore::experimentRuns(const std::string& experimentID)
{
    return m_database->read([&](Connection& db) {
        return readAll<Run>(db, "SELECT * FROM run WHERE experiment_id = ? ORDER BY number",
                            {experimentID}, runFromRow<StatementRow>);
    });
}

std::vector<Run> ProjectStore::activeRuns()
{
    // Covers every project, since the statement has no project filter. Runs with the same creation
    // time come in no set order.
    return m_database->read([&](Connection& db) {
        return readAll<Run>(
            db, "SELECT * FROM run WHERE status IN ('queued', 'running') ORDER BY created_at", {},
            runFromRow<StatementRow>);
    });
}

std::pair<std::int64_t, std::int64_t> ProjectStore::changeStamp()
{
    return m_database->read([&](Connection& db) {
        // data_version moves with the commits of other connections only; the count of changes
        // covers this connection's own writes.
        auto version = db.fetchValue("PRAGMA data_version");
        const std::int64_t other = version ? std::get<std::int64_t>(*version) : 0;
        // sqlite3_total_changes64 counts up from the opening of the connection. With 50 rows
        // changed in all, 3 of them by transcript saves, this half is 47, and another transcript
        // save raises both numbers and leaves it at 47. Stamps are to be compared for equality,
        // not for order.
        return std::pair<std::int64_t, std::int64_t>(
            other, sqlite3_total_changes64(db.handle()) - m_transcriptChanges);
    });
}

std::optional<Run> ProjectStore::run(const std::string& runID)
{
    return m_database->read([&](Connection& db) -> std::optional<Run> {
        auto row = db.fetchOne("SELECT * FROM run WHERE id = ?", {runID});
        return row ? runFromRow(*row) : std::nullopt;
    });
}

std::optional<Run> ProjectStore::runByNumber(std::int64_t number, const std::string& projectID)
{
    return m_database->read([&](Connection& db) -> std::optional<Run> {
        // Numbers start again in each project, so the number alone would not identify a run.
        auto row = db.fetchOne("SELECT * FROM run WHERE project_id = ? AND number = ?",
                               {projectID, number});
        return row ? runFromRow(*row) : std::nullopt;
    });
}

Run ProjectStore::createRun(const std::string& runID, const Experiment& experiment,
                            const std::string& commit, const std::filesystem::path& directory)
{
    return m_database->write([&](Connection& db) {
        // Read and used inside one transaction that holds the write lock from its start, so no
        // two runs of a project ever share a number, whichever process creates them.
        auto next =
            db.fetchInteger("SELECT COALESCE(MAX(number), 0) + 1 FROM run WHERE project_id = ?",
                            {experiment.projectID});
        Run run;
        run.id = runID;
        run.experimentID = experiment.id;
        run.projectID = experiment.projectID;
        // With runs 1, 2 and 5 the highest is 5 and the new run gets 6; gaps are not filled. A
        // project without runs has no maximum, COALESCE makes it 0, and the first run gets 1.
        run.number = next.value_or(1);
        run.status = Run::Status::queued;
        run.commit = commit;
        // Copied into the run, so the record keeps the command it was created with, whatever the
        // experiment's row holds later.
        run.command = experiment.runCommand;
        run.directory = folderPathText(directory);
        run.createdAt = now();
        // The process id, exit code, result, end time and cancel flag are not named here, so the
        // table's defaults fill them, while the returned run has the defaults of its type.
        db.execute("INSERT INTO run\n"
                   "  (id, experiment_id, project_id, number, status, commit_sha, command, "
                   "directory,\n"
                   "   created_at)\n"
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {run.id, run.experimentID, run.projectID, run.number, std::string("queued"),
                    run.commit, run.command, run.directory.string(), run.createdAt});
        return run;
    });
}

bool ProjectStore::markRunning(const std::string& runID, std::int32_t pid)
{
    return m_database->write([&](Connection& db) {
        // The status condition makes the check and the change one step. A run that was finished
        // while still queued, or is already running, matches no row, keeps its state and process
        // id, and gives false.
        db.execute("UPDATE run SET status = 'running', pid = ? WHERE id = ? AND status = 'queued'",
                   {static_cast<std::int64_t>(pid), runID});
        return db.changes() > 0;
    });
}

bool ProjectStore::finishRun(const std::string& runID, Run::Status status,
                             std::optional<std::int32_t> exitCode,
                             const std::optional<std::string>& result)
{
    return m_database->write([&](Connection& db) {
        // Queued counts as unfinished too, so a run can be cancelled before it ever starts. After
        // one call wrote "cancelled", a later one with "succeeded" matches no row and returns
        // false, leaving the first exit code, result and end time. The status passed is written
        // unchecked, so it must be a final one, or the run would get an end time and still count
        // as active.
        db.execute("UPDATE run SET status = ?, exit_code = ?, result = ?, ended_at = ?\n"
                   "WHERE id = ? AND status IN ('queued', 'running')",
                   {std::string(statusText(status)), optionalValue(exitCode), optionalValue(result),
                    now(), runID});
        return db.changes() > 0;
    });
}

void ProjectStore::requestCancel(const std::string& runID)
{
    m_database->write([&](Connection& db) {
        // Only raises the flag that readers see as cancelRequested; the status stays until
        // finishRun writes a final one. Repeating the request is harmless, and an unknown id
        // changes nothing and raises no error.
        db.execute("UPDATE run SET cancel_requested = 1 WHERE id = ?", {runID});
    });
}

} // namespace tollin
