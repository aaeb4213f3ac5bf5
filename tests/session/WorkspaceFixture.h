/*
 * Sets up a Workspace over a temporary database, with defaults that start no agent and a paper
 * search that finds nothing. A test usually fills the store through the helpers, then calls
 * make(), whose workspace reads the same store. The destructor closes the sessions and lets the
 * event loop run before the members go.
 */
#pragma once

#include "LogCapture.h"
#include "OpenAlex.h"
#include "ProjectStore.h"
#include "QtTestSupport.h"
#include "StoreSQL.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <memory>
#include <string>

namespace tollin::test {

// A paper search that is never reached in these tests.
class NoSearch : public PaperSearch {
public:
    PaperPage search(const std::string&, const CancelToken&) const override
    {
        throw PaperSearchError(PaperSearchError::Kind::unreachable);
    }
    std::optional<Paper> paper(const std::string&, const CancelToken&) const override
    {
        return std::nullopt;
    }
};

// A store in a temporary folder, a hand-moved clock, and a workspace over them made on demand.
struct WorkspaceFixture {
    WorkspaceFixture() { application(); }
    ~WorkspaceFixture()
    {
        // Null when the test never called make().
        if (workspace)
            workspace->closeAll();
        workspace.reset();
        // The condition is never true, so events run for the full limit, and deletions posted by
        // the closed sessions happen while store and folder still exist.
        processEventsUntil([] { return false; }, 50);
    }

    struct Options {
        bool startsAgents = false;
        std::optional<std::filesystem::path> tools;
        Harness harness = Harness::claudeCode();
        std::vector<Harness> harnesses = Harness::all();
        // No agent program is found on this path, so even with startsAgents set a session ends as
        // failed.
        SessionModel::Environment environment = {{"PATH", "/nonexistent"}};
    };

    Workspace& make(Options options)
    {
        // A second call replaces the workspace, so references from an earlier make() no longer
        // hold.
        workspace = std::make_unique<Workspace>(
            store, options.harnesses, options.harness,
            [environment = options.environment](auto done) {
                // Answers at once, from a copy captured by value because options is gone once
                // make() returns.
                done(Outcome<SessionModel::Environment>::success(environment));
            },
            options.startsAgents, options.tools, folder / "Runs", folder / "Projects",
            std::make_shared<NoSearch>(), clock);
        return *workspace;
    }
    Workspace& make() { return make(Options{}); }

    // A project over a new folder of that name.
    Project project(const std::string& name)
    {
        std::filesystem::create_directories(folder / name);
        // Goes straight to the store: a workspace made earlier lists the project only after
        // reload().
        return store->createProject(name, {(folder / name).string()});
    }
    Conversation conversation(const Project& project, const std::string& title = "Talk",
                              const std::string& harness = "Claude Code")
    {
        return store->createConversation(project.id, title, harness);
    }

    void execute(const std::string& sql) { executeSQL(folder / "tollin.sqlite", sql); }

    // Every write fails from now on, as on a database file that can only be read.
    void refuseWrites()
    {
        // Ten tables times three changes give 30 triggers, with names such as refuse_INSERT_run.
        // They fire per row, so a statement that touches no row still succeeds, as do reads. A
        // second call fails because the names are taken.
        std::string sql;
        for (const char* table :
             {"project", "project_folder", "conversation", "conversation_transcript",
              "experiment", "run", "question", "library_paper", "project_paper", "citation"})
            for (const char* change : {"INSERT", "UPDATE", "DELETE"})
                sql += std::string("CREATE TRIGGER refuse_") + change + "_" + table +
                       " BEFORE " + change + " ON " + table +
                       " BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); "
                       "END;";
        execute(sql);
    }

    // The folder is declared first so that it outlives the store and workspace using it.
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::unique_ptr<Workspace> workspace;
};

inline std::string logged()
{
    std::string text;
    for (const std::string& line : LogCapture::lines())
        text += line + "\n";
    return text;
}

} // namespace tollin::test
