// Starting, cancelling and reaping runs.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "FileLock.h"
#include "Ids.h"
#include "Lab.h"
#include "LabErrors.h"
#include "Process.h"
#include "ProcessGroup.h"
#include "Spawn.h"
#include "Supervisor.h"
#include "TelemetryLayout.h"
#include "Text.h"
#include "Time.h"
#include "UTF8.h"

namespace tollin {

namespace fs = std::filesystem;

namespace {

bool isActive(Run::Status status)
{
    return status == Run::Status::queued || status == Run::Status::running;
}

// telemetry.toml in the worktree: a missing or unreadable file lets the run start; one that does
// not validate refuses it before anything is stored.
void checkTelemetryLayout(const fs::path& worktree)
{
    try {
        TelemetryLayout::load(worktree);
    } catch (const TelemetryLayout::Invalid& invalid) {
        throw LabError("telemetry_invalid", "telemetry.toml " + invalid.message() +
                                                ". Fix it in the node's worktree and call "
                                                "run_experiment again.");
    }
}

// The first five paths, and how many more there are.
std::string namedPaths(const std::vector<std::string>& paths)
{
    std::string named;
    for (std::size_t i = 0; i < paths.size() && i < 5; ++i)
        named += (i == 0 ? "" : ", ") + paths[i];
    if (paths.size() > 5)
        named += " and " + std::to_string(paths.size() - 5) + " more";
    return named;
}

// A repository of its own inside the worktree (a submodule, or a project the agent cloned there)
// is recorded by the commit it has checked out, and the snapshot holds that commit's files: a
// tracked file changed there and not committed would be left out of the run without a word. What
// a build leaves there untracked is no such change. A submodule the person's configuration tells
// git to ignore is left to that.
void checkNestedWork(const Git& git, const fs::path& folder, const Experiment& node, bool committed)
{
    // This status looks into each of them; one that git cannot read there (a repository it
    // refuses) leaves the start as it would have gone without the look.
    std::string status;
    try {
        status = git.runGit({"status", "--porcelain=v2", "-z", "--untracked-files=no"}, folder, {},
                            Git::Output::data);
    } catch (const Git::Failure&) {
        return;
    }
    std::vector<std::string> paths;
    const std::vector<std::string_view> entries = split(status, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // "1 <XY> <sub> <mH> <mI> <mW> <hH> <hI> <path>"; a rename, "2", has its score before the
        // path, and its old path as the next entry. <sub> is "S<c><m><u>" for a repository of its
        // own, <m> "M" when tracked files in it are changed.
        const bool renamed = entries[i].starts_with("2 ");
        if (!renamed && !entries[i].starts_with("1 "))
            continue;
        const std::size_t fields = renamed ? 9 : 8;
        const std::vector<std::string_view> parts = split(entries[i], ' ', fields);
        i += renamed ? 1 : 0;
        if (parts.size() > fields && parts[2].size() == 4 && parts[2][0] == 'S' &&
            parts[2][2] == 'M')
            paths.push_back(decodedUTF8(parts[fields]));
    }
    if (!paths.empty())
        throw LabError("nested_changes",
                       "The worktree of " + node.title + " has changes inside " +
                           namedPaths(paths) +
                           (paths.size() == 1 ? ", a repository of its own, that its commit does "
                                                "not hold"
                                              : ", repositories of their own, that their commits "
                                                "do not hold") +
                           ": the run would take the commit checked out there and leave them "
                           "out, so it was not started. Commit them there (or undo them) and "
                           "call run_experiment again." +
                           (committed ? " The rest of the pending work was committed." : ""));
}

// Where git has the node's branch checked out, in a folder that is still there.
struct CheckedOut {
    fs::path folder;
    bool main = false; // the repository's main worktree, which cannot be moved
};

std::optional<CheckedOut> folderOfBranch(const Git& git, const Experiment& node)
{
    std::string list;
    try {
        list = git.runGit({"worktree", "list", "--porcelain", "-z"}, std::nullopt, {},
                          Git::Output::data);
    } catch (const Git::Failure&) {
        return std::nullopt;
    }
    // The main worktree comes first.
    const std::string branchLine = "branch refs/heads/" + node.branch;
    std::optional<CheckedOut> current;
    for (const std::string_view line : split(list, '\0')) {
        if (line.starts_with("worktree ")) {
            current = CheckedOut{fs::path(std::string(line.substr(9))), !current};
        } else if (line == branchLine && current) {
            std::error_code error;
            if (fs::exists(fs::symlink_status(current->folder, error)))
                return current;
        }
    }
    return std::nullopt;
}

// A worktree folder that is gone: removed by hand, pruned, or moved with `git worktree move`.
LabError missingWorktree(const Git& git, const fs::path& folder, const Experiment& node)
{
    const std::string makeAgain = "`git worktree prune` and `git worktree add " +
                                  shellWord(folder) + " " + node.branch +
                                  "`, and call run_experiment again.";
    const std::optional<CheckedOut> elsewhere = folderOfBranch(git, node);
    if (elsewhere && elsewhere->main)
        return LabError("worktree_missing",
                        "The worktree of " + node.title + " at " + folder.string() +
                            " is gone and " + node.branch + " is checked out at " +
                            elsewhere->folder.string() +
                            ", so nothing was committed. Check out another branch there, make "
                            "the worktree again with " +
                            makeAgain);
    if (elsewhere)
        return LabError("worktree_missing",
                        "The worktree of " + node.title + " is no longer at " + folder.string() +
                            ": git has it at " + elsewhere->folder.string() +
                            ", so nothing was committed. Move it back with `git worktree move " +
                            shellWord(elsewhere->folder) + " " + shellWord(folder) +
                            "` and call run_experiment again.");
    return LabError("worktree_missing",
                    "The worktree of " + node.title + " at " + folder.string() +
                        " is gone, so nothing was committed. Make it again from the project "
                        "folder with " +
                        makeAgain);
}

// The name the node's branch was given by `git branch -m`, in the worktree or elsewhere: git
// moves every worktree that has the branch checked out along to the new name, and records the
// rename in the reflog it moves with the branch. None when the worktree holds no such branch.
std::optional<std::string> renamedBranch(const Git& git, const fs::path& folder,
                                         const Experiment& node)
{
    const std::string_view branches = "refs/heads/";
    try {
        const std::string head = git.runGit({"symbolic-ref", "--quiet", "HEAD"}, folder);
        if (!head.starts_with(branches) || head == std::string(branches) + node.branch)
            return std::nullopt;
        const std::string rename = "Branch: renamed refs/heads/" + node.branch + " to " + head;
        const std::string log = git.runGit({"reflog", "show", "--format=%gs", head, "--"});
        for (const std::string_view entry : split(log, '\n')) {
            if (entry == rename)
                return head.substr(branches.size());
        }
    } catch (const Git::Failure&) {
        // A worktree that is gone or detached, or a branch without a reflog.
    }
    return std::nullopt;
}

// The folder must be the node's own worktree with the node's branch checked out before pending
// work is committed there. A folder that was removed and made again by hand lies inside the
// project's repository, and a worktree switched to another branch holds that branch: a commit
// would land there, and the run would execute the node's old code.
void checkWorktree(const Git& git, const fs::path& folder, const Experiment& node)
{
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found)
        throw missingWorktree(git, folder, node);
    const std::string top =
        git.runGit({"rev-parse", "--show-toplevel"}, folder, {}, Git::Output::data);
    if (!fs::equivalent(top, folder, error) ||
        !fs::equivalent(Git(folder).commonDirectory(), git.commonDirectory(), error))
        throw LabError("worktree_mismatch",
                       folder.string() + " is no longer the worktree of " + node.title +
                           " (git takes it as part of " + top + "), so nothing was committed. " +
                           "Move the changes aside, restore the worktree from the project folder "
                           "with `git worktree prune` and `git worktree add " +
                           shellWord(folder) + " " + node.branch +
                           "`, put the changes back and call run_experiment again.");
    // A merge, cherry-pick, revert, rebase or git am that stopped half way is the person's to
    // finish: a commit here would conclude a merge or a pick with whatever the index holds,
    // conflict markers and all, after which it could no longer be aborted.
    struct Operation {
        const char* file;
        const char* name;
        const char* abort;
    };
    static constexpr Operation operations[] = {
        {"MERGE_HEAD", "a merge", "git merge --abort"},
        {"CHERRY_PICK_HEAD", "a cherry-pick", "git cherry-pick --abort"},
        {"REVERT_HEAD", "a revert", "git revert --abort"},
        {"rebase-merge", "a rebase", "git rebase --abort"},
        // git am keeps its state where an older rebase keeps its own, and marks it as its own.
        {"rebase-apply/applying", "a git am", "git am --abort"},
        {"rebase-apply", "a rebase", "git rebase --abort"},
    };
    std::vector<std::string> arguments = {"rev-parse", "--path-format=absolute"};
    for (const Operation& operation : operations)
        arguments.insert(arguments.end(), {"--git-path", operation.file});
    const std::string paths = git.runGit(arguments, folder, {}, Git::Output::data);
    std::size_t start = 0;
    for (const Operation& operation : operations) {
        const std::size_t end = std::min(paths.find('\n', start), paths.size());
        const fs::path path = paths.substr(start, end - start);
        start = end + 1;
        if (fs::exists(fs::symlink_status(path, error)))
            throw LabError("worktree_busy",
                           "The worktree of " + node.title + " is in the middle of " +
                               operation.name + ", so nothing was committed. Finish it, or undo "
                               "it with `" + operation.abort + "` there, and call run_experiment "
                               "again.");
    }
    // Conflicts are also left by what keeps no such state, as a `git stash pop` that stopped:
    // staging would take each file as resolved, markers and all.
    const std::string unmerged =
        git.runGit({"ls-files", "--unmerged", "-z"}, folder, {}, Git::Output::data);
    if (!unmerged.empty()) {
        // Each file is listed once for each side it has: "<mode> <object> <stage>\t<path>".
        std::vector<std::string> paths;
        for (const std::string_view entry : split(unmerged, '\0')) {
            const std::size_t tab = entry.find('\t');
            if (tab == std::string_view::npos)
                continue;
            const std::string path = decodedUTF8(entry.substr(tab + 1));
            if (std::find(paths.begin(), paths.end(), path) == paths.end())
                paths.push_back(path);
        }
        throw LabError("worktree_busy",
                       "The worktree of " + node.title + " has conflicts left unresolved in " +
                           namedPaths(paths) +
                           ", so nothing was committed. Resolve them, mark them with "
                           "`git add` there, and call run_experiment again.");
    }
    // The full name: a short one is no longer the branch's name when a tag has that name too.
    std::string head;
    try {
        head = git.runGit({"symbolic-ref", "--quiet", "HEAD"}, folder);
    } catch (const Git::Failure&) {
        head = "a detached HEAD";
    }
    const std::string_view branches = "refs/heads/";
    if (head == std::string(branches) + node.branch)
        return;
    if (head.starts_with(branches))
        head.erase(0, branches.size());
    throw LabError("worktree_mismatch",
                   "The worktree of " + node.title + " has " + head + " checked out, not " +
                       node.branch + ", so nothing was committed. Check out " + node.branch +
                       " there (git stash keeps the changes) and call run_experiment again.");
}

// The start locks (FileLock), shared by every program that starts runs, are held while a start
// reads what is going and makes its run. For one node the file lies in the repository's git
// folder: a second start of the node waits, then finds the first run in flight. For the limit on
// live runs, which counts the runs of the whole database, it lies beside the database and is held
// only while the runs going are counted and the new one is stored: a second start waits, then
// counts the first start's run too.

// Said in the log of a run failed because nobody carried it to its end.
constexpr const char* kSupervisorGone =
    "Tollin: the run is failed because nothing watches it: its supervisor was killed or never "
    "started, or the machine stopped, before the run's end was recorded.";

// The dead runs whose commands this process is stopping: the reapers that come meanwhile (a tree
// being watched reaps every second) leave them to the stop under way.
std::mutex g_stoppingLock;
std::set<std::string> g_stopping;

// Said in the log of a run found dead after its cancel was asked for.
constexpr const char* kCancelledUnwatched =
    "Tollin: the run is cancelled as asked, though nothing watched it to its end: its supervisor "
    "was killed or never started, or the machine stopped.";

// Said in the log of a run whose supervisor died after its command had ended.
constexpr const char* kEndedUnrecorded =
    "Tollin: the run's end is recorded from its run folder: its supervisor was killed, or the "
    "machine stopped, after the command ended and before the run's end was recorded.";

// Ends a run found dead as its supervisor would have recorded it: cancelled when a cancel was
// asked for, else by the exit code the supervisor kept in the run folder once the command had
// ended, and failed when there is none. The flag is read afresh: a cancel may have come while
// what was left of the command was being stopped. Told once, by the reaper that ended it: a log
// that just stops (or none at all) reads as the command's own doing.
void endDeadRun(ProjectStore& store, const Run& run, bool stopped)
{
    const Run latest = store.run(run.id).value_or(run);
    const bool cancelled = latest.cancelRequested;
    // Only a command that was started can have ended; the supervisor has told the log already
    // what was wrong with its result.
    const std::optional<int> exitCode =
        latest.status == Run::Status::running ? Supervisor::readExitStatus(run) : std::nullopt;
    const std::optional<std::string> result =
        exitCode ? Supervisor::readResult(run, false) : std::nullopt;
    const Run::Status status = cancelled       ? Run::Status::cancelled
                               : exitCode == 0 ? Run::Status::succeeded
                                               : Run::Status::failed;
    const char* told = exitCode    ? kEndedUnrecorded
                       : cancelled ? kCancelledUnwatched
                                   : kSupervisorGone;
    if (store.finishRun(run.id, status, exitCode, result))
        Supervisor::appendLine(std::string(told) +
                                   (stopped ? " What was left of its command was stopped." : ""),
                               run.logURL());
}

std::string runCount(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " run is" : " runs are");
}

} // namespace

bool Lab::lockIsHeld(const fs::path& runFolder)
{
    int fd = ::open((runFolder / "supervisor.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

bool Lab::isAlive(const Run& run, double now)
{
    // A stamp further ahead than the grace was taken before the clock was set back, and tells
    // nothing of the run's age: the lock alone speaks for it then. Counting it as young would
    // keep a dead run in flight until the clock caught up, hours later maybe.
    const double age = now - run.createdAt;
    return (age <= kGraceSeconds && age >= -kGraceSeconds) || lockIsHeld(run.directory);
}

Run Lab::startRun(const std::string& experimentID, std::int64_t maximumRuns) const
{
    const Experiment node = experiment(experimentID);
    // A run whose supervisor is gone stays queued or running in its row until it is reaped; the
    // node's check for a run in flight below must not take it for a live one.
    reapStaleRuns();

    // The limit is checked before anything is committed, and again, under its lock, just before
    // the row is made: the lock is not held over the commit and the export of the snapshot, which
    // take long for a large repository, so that the starts of other nodes do not wait for them.
    fs::path limitFile = store->url();
    limitFile += ".run-start.lock";
    const auto checkLimit = [&] {
        if (maximumRuns <= 0)
            return;
        const double time = now();
        std::size_t live = 0;
        for (const Run& run : store->activeRuns())
            live += isAlive(run, time) ? 1 : 0;
        if (static_cast<std::int64_t>(live) >= maximumRuns)
            throw LabError("too_many_runs",
                           runCount(live) + " going, and settings.toml allows " +
                               std::to_string(maximumRuns) +
                               " at once. Wait for one with wait_for_runs, or raise "
                               "experiments.max_runs.");
    };
    if (maximumRuns > 0) {
        FileLock limitLock(limitFile);
        checkLimit();
    }

    Git git(presentRepository());
    std::optional<FileLock> startLock;
    try {
        startLock.emplace(git.commonDirectory() / "tollin-locks" / ("start-" + node.id + ".lock"));
    } catch (const Git::Failure& failure) {
        throwIfRepositoryLost(git);
        throw gitFailedError(failure);
    }

    const std::vector<Run> nodeRuns = store->experimentRuns(node.id);
    for (auto it = nodeRuns.rbegin(); it != nodeRuns.rend(); ++it) {
        if (it->hasResult())
            throw LabError("frozen", "Run " + std::to_string(it->number) + " answered " +
                                         node.title + ", so its code is fixed. " +
                                         "Create a child with create_experiment to try something "
                                         "else.");
    }
    for (const Run& run : nodeRuns) {
        if (isActive(run.status))
            throw LabError("already_running", "Run " + std::to_string(run.number) + " of " +
                                                  node.title + " is still running. " +
                                                  "Wait for it with wait_for_runs, or stop it with "
                                                  "cancel_run.");
    }

    const fs::path nodeWorktree = worktree(node);
    std::string commit;
    try {
        // A worktree whose branch was deleted has it checked out still, unborn: a commit there
        // would make the branch again as a new history holding no commit of the node's line.
        if (!git.resolveCommit("refs/heads/" + node.branch)) {
            if (std::optional<std::string> renamed = renamedBranch(git, nodeWorktree, node))
                throw LabError("branch_missing",
                               "The branch " + node.branch + " of " + node.title +
                                   " was renamed to " + *renamed +
                                   ", so nothing was committed. Give it its name back with `git "
                                   "branch -m " +
                                   shellWord(*renamed) + " " + node.branch +
                                   "` and call run_experiment again.");
            std::string message = "The branch " + node.branch + " of " + node.title +
                                  " is gone from the repository, so nothing was committed. Make "
                                  "it again at the node's last commit with `git branch " +
                                  node.branch + " <commit>`";
            if (!nodeRuns.empty())
                message += " (run " + std::to_string(nodeRuns.back().number) + " ran " +
                           nodeRuns.back().commit + ")";
            throw LabError("branch_missing", message + " and call run_experiment again.");
        }
        checkWorktree(git, nodeWorktree, node);
        const bool pending = git.hasPendingChanges(nodeWorktree);
        if (pending)
            git.commitPending(nodeWorktree,
                              node.title + ": run " + std::to_string(nodeRuns.size() + 1));
        auto resolved = git.resolveCommit("refs/heads/" + node.branch);
        if (!resolved)
            throw LabError("branch_missing", "The branch " + node.branch + " is gone.");
        commit = *resolved;
        checkNestedWork(git, nodeWorktree, node, pending);
    } catch (const Git::Failure& failure) {
        throw gitFailedError(failure);
    }

    checkTelemetryLayout(nodeWorktree);

    // The snapshot is exported before the row exists: a row is reapable once it is older than
    // the grace, and a large export must never make a healthy run look dead.
    const std::string runID = newId();
    const fs::path runFolder = runsFolder / runID;
    std::string startFailure;
    try {
        git.exportSnapshot(commit, runFolder / "src");
    } catch (const std::exception& error) {
        startFailure = error.what();
    }

    Run run;
    try {
        std::optional<FileLock> limitLock;
        if (maximumRuns > 0) {
            limitLock.emplace(limitFile);
            // Another start may have taken the last place while this one exported.
            checkLimit();
        }
        // The row is counted from here on, by every start that waits for the lock, which is let
        // go at the end of this block.
        run = store->createRun(runID, node, commit, runFolder);
    } catch (...) {
        // Without its row nothing names the run folder: the snapshot goes with the start.
        std::error_code ignored;
        fs::remove_all(runFolder, ignored);
        throw;
    }
    if (startFailure.empty()) {
        try {
            pid_t supervisor = Spawn::launchProcess(
                tools.string(),
                {"supervise", "--db", store->url().string(), "--run", runID},
                processEnvironment(), runFolder, runFolder / "supervisor.log", false);
            reapInBackground(supervisor);
        } catch (const std::exception& error) {
            startFailure = error.what();
        }
    }
    if (!startFailure.empty()) {
        store->finishRun(runID, Run::Status::failed, std::nullopt, std::nullopt);
        throw LabError("launch_failed", "Run " + std::to_string(run.number) +
                                            " could not start: " + startFailure);
    }
    return run;
}

Run Lab::cancelRun(const std::string& reference) const
{
    const Run found = findRun(reference);
    if (isFinished(found.status))
        return found;
    store->requestCancel(found.id);
    // The pid is read after the flag is set: a supervisor that marks the run running in between
    // either sees the flag itself or has stored the pid we read here, so no cancel goes unsent.
    const Run latest = store->run(found.id).value_or(found);
    if (!latest.pid || *latest.pid <= 1)
        return latest;
    // The pid leads the command's process group. It is only signalled while it is the group the
    // supervisor recorded: once the command has ended, the pid may name an unrelated process.
    if (auto group = ProcessGroup::read(latest.directory / ProcessGroup::kFileName)) {
        if (group->id == *latest.pid)
            group->stop(stopGrace);
    } else if (lockIsHeld(latest.directory)) {
        // A supervisor that recorded no group: its pid is good while it lives.
        ::kill(-*latest.pid, SIGTERM);
    }
    return latest;
}

void Lab::reapStaleRuns() const
{
    // Every run returned is handed on, also after a failure: it is this process's to stop.
    std::exception_ptr failure;
    for (const StaleRun& stale : failStaleRuns()) {
        try {
            stopStaleRun(stale);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::vector<Lab::StaleRun> Lab::failStaleRuns() const
{
    const double time = now();
    std::vector<StaleRun> leftovers;
    // A reap that fails part way hands back none of what it found, so it lets go of their
    // stops: the next reaper of this process takes them up rather than taking them for stops
    // under way.
    struct Claims {
        std::vector<StaleRun>& leftovers;
        bool kept = false;
        ~Claims()
        {
            if (kept)
                return;
            std::lock_guard lock(g_stoppingLock);
            for (const StaleRun& stale : leftovers)
                g_stopping.erase(stale.run.id);
        }
    } claims{leftovers};
    // Only the live runs are read: a tree being watched reaps on every read.
    for (const Run& run : store->activeRuns()) {
        if (run.projectID != project.id || !isActive(run.status) || isAlive(run, time))
            continue;
        // A supervisor that died leaves its command running unwatched. Its run is failed only
        // once that is stopped: a failed run is looked at by no reaper and reached by no cancel.
        const auto group = ProcessGroup::read(run.directory / ProcessGroup::kFileName);
        if (group && group->isCurrent() && group->hasLiveMembers()) {
            std::lock_guard lock(g_stoppingLock);
            if (g_stopping.insert(run.id).second)
                leftovers.push_back({run, *group});
            continue;
        }
        endDeadRun(*store, run, false);
    }
    claims.kept = true;
    return leftovers;
}

void Lab::stopStaleRun(const StaleRun& stale) const
{
    struct Stopped {
        const std::string& runID;
        ~Stopped()
        {
            std::lock_guard lock(g_stoppingLock);
            g_stopping.erase(runID);
        }
    } stopped{stale.run.id};
    stale.group.stop(stopGrace);
    endDeadRun(*store, stale.run, true);
}

} // namespace tollin
