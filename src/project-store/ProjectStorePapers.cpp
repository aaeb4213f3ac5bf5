// Saved papers and citations.

#include "ProjectStore.h"
#include "StoreRows.h"
#include "Time.h"

namespace tollin {

using namespace store_rows;

namespace {

// Text that is absent and JSON that paperFromJSON cannot read end the same way, as an empty
// result. The caller decides what that costs: readCitations gives up the whole citation, while
// readPapers passes the empty result on to readAll.
std::optional<Paper> paperColumn(const Row& row, std::string_view column)
{
    auto text = row.text(column);
    return text ? paperFromJSON(*text) : std::nullopt;
}

// The statement handed in must return the stored JSON under the column name "paper", since that is
// the one column the mapper looks at. Order and filter come from the statement alone.
std::vector<Paper> readPapers(Connection& db, std::string_view sql, const SqlArguments& arguments)
{
    return readAll<Paper>(db, sql, arguments,
                          [](const Row& row) { return paperColumn(row, "paper"); });
}

} // namespace

std::vector<Paper> ProjectStore::library()
{
    return m_database->read([](Connection& db) {
        // Newest save first. Two papers saved at the same time have equal saved_at, so rowid
        // settles their order and the list does not shuffle between reads.
        return readPapers(db, "SELECT paper FROM library_paper ORDER BY saved_at DESC, rowid DESC",
                          {});
    });
}

std::vector<Paper> ProjectStore::projectPapers(const std::string& projectID)
{
    return m_database->read([&](Connection& db) {
        // The JSON lives in library_paper and project_paper only links to it, so a link whose
        // paper has no library row is not listed. The order follows the link's own time: a paper
        // that entered the library at 100 and this project at 200 sorts here by 200.
        return readPapers(db,
                          "SELECT l.paper FROM project_paper AS p JOIN library_paper AS l ON l.id "
                          "= p.paper_id\nWHERE p.project_id = ? ORDER BY p.saved_at DESC, p.rowid "
                          "DESC",
                          {projectID});
    });
}

std::map<std::string, std::vector<std::string>> ProjectStore::paperProjects()
{
    return m_database->read([](Connection& db) {
        std::map<std::string, std::vector<std::string>> papers;
        // Rows of all projects come back in one newest-first sequence, and push_back keeps that
        // order inside each project's list. A project without saved papers gets no key.
        for (const Row& row : db.fetchAll("SELECT project_id, paper_id FROM project_paper ORDER "
                                          "BY saved_at DESC, rowid DESC")) {
            auto projectID = idColumn(row, "project_id");
            auto paperID = row.text("paper_id");
            if (projectID && paperID)
                papers[*projectID].push_back(*paperID);
        }
        return papers;
    });
}

void ProjectStore::savePaper(const Paper& paper, const std::optional<std::string>& projectID)
{
    const std::string json = paperJSON(paper);
    // Taken once, so that the library row and the project link written by the same save carry the
    // same time.
    const double time = now();
    m_database->write([&](Connection& db) {
        // An existing row is kept whole, so saving again neither refreshes the JSON nor moves the
        // paper up in library(). Saved at 100 and again at 200 for a project, the paper keeps 100
        // in the library while its new project link gets 200.
        db.execute("INSERT OR IGNORE INTO library_paper (id, paper, saved_at) VALUES (?, ?, ?)",
                   {paper.id, json, time});
        if (projectID) {
            db.execute("INSERT OR IGNORE INTO project_paper (project_id, paper_id, saved_at) "
                       "VALUES (?, ?, ?)",
                       {*projectID, paper.id, time});
        }
    });
}

void ProjectStore::removePaper(const std::string& paperID,
                               const std::optional<std::string>& projectID)
{
    m_database->write([&](Connection& db) {
        // With a project, only the link goes and the paper stays in the library. Without one, the
        // library row itself is deleted. An id that matches nothing changes nothing and raises no
        // error.
        if (projectID) {
            db.execute("DELETE FROM project_paper WHERE project_id = ? AND paper_id = ?",
                       {*projectID, paperID});
        } else {
            db.execute("DELETE FROM library_paper WHERE id = ?", {paperID});
        }
    });
}

void ProjectStore::cite(const Paper& paper, const std::string& experimentID,
                        const std::string& reason)
{
    const std::string json = paperJSON(paper);
    const double time = now();
    m_database->write([&](Connection& db) {
        // The citation carries its own copy of the paper, which readCitations uses without
        // consulting library_paper. Citing the same paper again for the same experiment replaces
        // only the reason: cited at 100 with "a" and at 200 with "b", the row holds "b" and still
        // 100, so it keeps its place in the list.
        db.execute("INSERT INTO citation (experiment_id, paper_id, paper, reason, created_at)\n"
                   "VALUES (?, ?, ?, ?, ?)\n"
                   "ON CONFLICT (experiment_id, paper_id) DO UPDATE SET reason = excluded.reason",
                   {experimentID, paper.id, json, reason, time});
        db.execute("INSERT OR IGNORE INTO library_paper (id, paper, saved_at) VALUES (?, ?, ?)",
                   {paper.id, json, time});
        // The caller passes no project, so the statement takes it from the experiment's row. When
        // no experiment has this id, the SELECT yields no row and no link is written.
        db.execute("INSERT OR IGNORE INTO project_paper (project_id, paper_id, saved_at)\n"
                   "SELECT project_id, ?, ? FROM experiment WHERE id = ?",
                   {paper.id, time, experimentID});
    });
}

// Undoes only the citation row. The library and project entries that cite() may have added remain,
// and removePaper is the way to drop those.
void ProjectStore::uncite(const std::string& paperID, const std::string& experimentID)
{
    m_database->write([&](Connection& db) {
        db.execute("DELETE FROM citation WHERE experiment_id = ? AND paper_id = ?",
                   {experimentID, paperID});
    });
}

std::vector<Citation> ProjectStore::readCitations(Connection& db, const std::string& projectID)
{
    // The project is known through the experiment, hence the join. Archived experiments are
    // included here, unlike in citingExperiments().
    return readAll<Citation>(
        db,
        "SELECT c.* FROM citation AS c JOIN experiment AS e ON e.id = c.experiment_id\n"
        "WHERE e.project_id = ? ORDER BY c.created_at, c.rowid",
        {projectID}, [](const Row& row) -> std::optional<Citation> {
            auto experimentID = idColumn(row, "experiment_id");
            auto paper = paperColumn(row, "paper");
            auto reason = row.text("reason");
            auto createdAt = row.real("created_at");
            // A citation needs all four values; one that is missing or unreadable makes the whole
            // row an empty result.
            if (!experimentID || !paper || !reason || !createdAt)
                return std::nullopt;
            return Citation{std::move(*experimentID), std::move(*paper), std::move(*reason),
                            *createdAt};
        });
}

std::vector<Citation> ProjectStore::citations(const std::string& projectID)
{
    return m_database->read([&](Connection& db) { return readCitations(db, projectID); });
}

std::map<std::string, std::vector<CitingExperiment>> ProjectStore::citingExperiments()
{
    return m_database->read([](Connection& db) {
        std::map<std::string, std::vector<CitingExperiment>> citing;
        // Keyed by the cited paper's id, each list oldest citation first. Papers cited only by
        // archived experiments have no entry.
        for (const Row& row :
             db.fetchAll("SELECT c.paper_id, c.reason, e.id, e.project_id, e.conversation_id, "
                         "e.title\nFROM citation AS c JOIN experiment AS e ON e.id = "
                         "c.experiment_id\nWHERE NOT e.archived ORDER BY c.created_at, c.rowid")) {
            auto experimentID = idColumn(row, "id");
            auto projectID = idColumn(row, "project_id");
            auto paperID = row.text("paper_id");
            auto title = row.text("title");
            auto reason = row.text("reason");
            if (!experimentID || !projectID || !paperID || !title || !reason)
                continue;
            // The conversation is passed on as an optional and is not among the values checked
            // above, so an experiment without one is still listed.
            citing[*paperID].push_back(CitingExperiment{
                *experimentID, *projectID, idColumn(row, "conversation_id"), *title, *reason});
        }
        return citing;
    });
}

} // namespace tollin
