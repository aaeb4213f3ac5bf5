#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Changes.h"
#include "ProcessGroup.h"
#include "ProjectStore.h"

namespace tollin {

// The error of every lab operation: a fixed code for programs and a message for the agent that
// says what to do next. Prints as "<code>: <message>".
class LabError : public std::exception {
public:
    LabError(std::string code, std::string message);

    const std::string& code() const { return m_code; }
    const std::string& message() const { return m_message; }
    const char* what() const noexcept override { return m_description.c_str(); }
    bool operator==(const LabError& other) const
    {
        return m_code == other.m_code && m_message == other.m_message;
    }

private:
    std::string m_code;
    std::string m_message;
    std::string m_description;
};

// The experiment tree of one project. A node is an experiment row together with a branch
// `tollin/<slug>` and a worktree at `<first folder>/.tollin/worktrees/<slug>`. Holds no cache:
// every operation reads the store afresh. Operations block on the database and on git.
struct Lab {
    // One changed file as the name and count summaries of a diff describe it.
    struct Entry {
        std::string path;
        std::optional<std::string> oldPath;
        Changes::Kind kind = Changes::Kind::modified;
        std::optional<std::int64_t> added;
        std::optional<std::int64_t> removed;

        bool operator==(const Entry&) const = default;
    };

    // Runs are alive while stamped at most this far from the clock, or while their supervisor
    // holds the lock.
    static constexpr double kGraceSeconds = 10;

    std::shared_ptr<ProjectStore> store;
    Project project;
    std::filesystem::path runsFolder; // where run folders are made
    std::filesystem::path tools;      // the tollin-tools executable, started as supervisor
    // How long a run's process group may take to end after SIGTERM before it gets SIGKILL.
    std::chrono::milliseconds stopGrace{10'000};

    // "Runs" in the application's data folder; nothing is created by asking.
    static std::filesystem::path defaultRunsFolder();

    // Whether a process holds the exclusive lock on <run folder>/supervisor.lock.
    static bool lockIsHeld(const std::filesystem::path& runFolder);
    // Whether a queued or running run is in flight at `now`: stamped within the grace of `now`
    // (either side: the clock may move back a little as a run starts), or its supervisor holds
    // the lock. One that is not is dead and waits to be reaped.
    static bool isAlive(const Run& run, double now);

    // The node with that id text, in this project; throws "experiment_not_found".
    Experiment experiment(const std::string& id) const;
    // A run by "7", "#7" or its id, in this project; throws "run_not_found".
    Run findRun(const std::string& reference) const;
    std::filesystem::path worktree(const Experiment& experiment) const;

    Experiment createExperiment(const std::string& title, const std::string& notes,
                                const std::optional<std::string>& parent,
                                const std::optional<std::string>& runCommand,
                                const std::optional<std::string>& conversationID) const;
    // A slug not used by the project's nodes, branches or worktree folders.
    std::string uniqueSlug(const std::string& title) const;

    std::vector<Run> runs() const;
    std::vector<Experiment> experiments() const;
    bool isFrozen(const std::string& experimentID) const;
    void setNotes(const std::string& experimentID, const std::string& notes) const;
    void setArchived(const std::string& experimentID, bool archived) const;

    // Commits the node's pending work, stores a queued run, copies the commit into the run
    // folder and starts the supervisor; returns without waiting for the run. `maximumRuns` of 0
    // or less means no limit on live runs. Tracked files changed inside a repository of its own in
    // the worktree, which no commit of the node can hold, refuse the start ("nested_changes").
    Run startRun(const std::string& experimentID, std::int64_t maximumRuns) const;
    // Asks a run to stop: sets its flag and stops its command's process group while it is the
    // one the supervisor recorded (SIGTERM, then SIGKILL after `stopGrace`), also when the
    // supervisor is gone. Returns the run as read when the signal went out.
    Run cancelRun(const std::string& reference) const;
    // A run found dead whose command still runs, with the command's process group.
    struct StaleRun {
        Run run;
        ProcessGroup group;
    };
    // Fails the project's queued or running runs that are past the grace and have no supervisor
    // (cancels those whose cancel was asked for), says so in their logs, and stops what is left
    // of their commands first.
    void reapStaleRuns() const;
    // The same without the stop, which waits up to `stopGrace` for a command that ignores
    // SIGTERM: fails at once the dead runs whose commands are gone, and returns those whose
    // commands still run, each to be given to stopStaleRun where the wait does no harm. They stay
    // in flight until then, so a process that ends halfway through the stop leaves them to the
    // next reaper. A run this process is stopping already is not returned again.
    std::vector<StaleRun> failStaleRuns() const;
    // Stops what is left of the run's command, then fails the run.
    void stopStaleRun(const StaleRun& stale) const;

    // What the node changed since it left its parent's line (a baseline: the repository's HEAD),
    // up to its worktree as it is now, untracked files included, or, once a run of it has a
    // result, up to that run's commit. Leaves the worktree and its index as they were.
    Changes changes(const Experiment& node) const;

    // The readings of git's diff outputs behind `changes`, taken as git wrote them.
    // Pairs `diff --name-status -z` with `diff --numstat -z` of the same diff.
    static std::vector<Entry> parseNameStatus(std::string_view names, std::string_view counts);
    // The hunks of each file section ("diff --git ...") of a unified diff, in order.
    static std::vector<std::vector<Changes::Hunk>> parseUnifiedDiff(std::string_view text);
    // A "@@ -a,b +c,d @@ heading" line; none when it is not one.
    static std::optional<Changes::Hunk> parseHunkHeader(std::string_view line);

    // The project's first folder: the git repository.
    std::filesystem::path repository() const;
    // The same for an operation on the repository: throws "project_folder_missing" when nothing
    // is at its path, so that a folder moved or deleted is not told as a missing repository or
    // branch.
    std::filesystem::path presentRepository() const;
};

} // namespace tollin
