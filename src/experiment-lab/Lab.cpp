#include "Lab.h"

#include <algorithm>
#include <charconv>
#include <cctype>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "FileLock.h"
#include "Ids.h"
#include "LabErrors.h"
#include "Log.h"
#include "Paths.h"
#include "Text.h"
#include "Time.h"

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLog("lab");

LabError experimentNotFound(const std::string& id)
{
    return LabError("experiment_not_found",
                    "No experiment " + id + " in this project. Call experiment_tree for the ids.");
}

// The base of a slug: the title lower-cased, every scalar that is not ASCII alphanumeric made a
// separator, runs of separators collapsed, at most 40 characters.
std::string slugBase(const std::string& title)
{
    std::string lowered;
    icu::UnicodeString::fromUTF8(title).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    std::string mapped;
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        bool alphanumeric = c >= 0 && c < 128 && std::isalnum(static_cast<unsigned char>(c));
        mapped.push_back(alphanumeric ? static_cast<char>(c) : '-');
    }
    std::string joined;
    for (char c : mapped) {
        if (c == '-' && (joined.empty() || joined.back() == '-'))
            continue;
        joined.push_back(c);
    }
    if (joined.size() > 40)
        joined.resize(40);
    while (!joined.empty() && joined.back() == '-')
        joined.pop_back();
    return joined.empty() ? "experiment" : joined;
}

// The line that keeps the project folder's .tollin folder out of git's view. The project folder
// may lie below the repository's top, from which the exclude file's patterns are read; its path
// is taken literally, so the characters that patterns treat as special are escaped. A line feed
// would end the pattern and make its first half one of its own, excluding another folder: no
// pattern can hold one, so a "?" stands for it, which matches it.
std::string tollinExcludeLine(const Git& git)
{
    std::string line = "/";
    for (char c : git.runGit({"rev-parse", "--show-prefix"}, std::nullopt, {}, Git::Output::data)) {
        if (c == '\n') {
            line += '?';
            continue;
        }
        if (c == '\\' || c == '*' || c == '?' || c == '[')
            line += '\\';
        line += c;
    }
    return line + ".tollin/";
}

// Takes back what a create that failed half way made: the worktree at `path` (given only when
// the create found that path free), then the branch, while it still points at the commit it was
// made at. What cannot be taken back is logged and left; the create's own error is what counts.
void undoCreate(const Git& git, const Experiment& node, const std::string& startCommit,
                const std::optional<fs::path>& path)
{
    if (path) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(*path, error))) {
            try {
                git.runGit({"worktree", "remove", "--force", path->string()});
            } catch (const std::exception& failure) {
                // A worktree left in place keeps its branch: git would not check out a branch
                // that is gone.
                kLog.error("could not remove the worktree {} of a create that failed: {}",
                           path->string(), failure.what());
                return;
            }
        }
    }
    try {
        git.runGit({"update-ref", "-d", "refs/heads/" + node.branch, startCommit});
    } catch (const std::exception& failure) {
        kLog.error("could not delete the branch {} of a create that failed: {}", node.branch,
                   failure.what());
    }
}

// HEAD names no commit: the repository has none yet, or the project folder has a branch checked
// out that has none (a new orphan branch) while others have. Committing "the project's code" is
// the advice only for the first: in the second it would land on the person's new branch.
LabError noCommitsError(const Git& git)
{
    std::string head, branchWithCommits;
    try {
        head = git.runGit({"symbolic-ref", "--quiet", "--short", "HEAD"});
        branchWithCommits =
            git.runGit({"for-each-ref", "--count=1", "--format=%(refname)", "refs/heads/"});
    } catch (const Git::Failure&) {
        // A detached HEAD names a commit; what else fails here is told as no commits.
    }
    if (!head.empty() && !branchWithCommits.empty())
        return LabError("no_commits",
                        "The project folder has " + head +
                            " checked out, a branch without commits yet, so nothing was made. "
                            "Check out the branch to start from there and create the baseline "
                            "again.");
    return LabError("no_commits",
                    "The repository has no commits. Commit the project's code first.");
}

} // namespace

LabError::LabError(std::string code, std::string message)
    : m_code(std::move(code)), m_message(std::move(message)),
      m_description(m_code + ": " + m_message)
{
}

LabError lostRepositoryError(const fs::path& folder)
{
    return LabError("not_a_repository",
                    "The project folder " + folder.string() +
                        " is no longer a git repository: its .git was removed or the folder was "
                        "replaced, and the experiments' branches went with it, so nothing was "
                        "done. Put the repository back at that path and try again.");
}

void throwIfRepositoryLost(const Git& git)
{
    bool inside = true;
    try {
        inside = git.isInsideWorkTree();
    } catch (const Git::Failure& failure) {
        // A repository git refuses to use: git's reason is what the person must mend, and what
        // failed after it (a branch that could not be read) only follows from it.
        throw gitFailedError(failure);
    } catch (const std::exception&) {
        // Git that cannot be started: the caller's error stands.
        return;
    }
    if (!inside)
        throw lostRepositoryError(git.directory());
}

fs::path Lab::defaultRunsFolder() { return applicationDataFolder() / "Runs"; }

fs::path Lab::repository() const
{
    if (project.folders.empty())
        throw LabError("not_a_repository", "The project has no folder. Add the project's folder "
                                           "in the application first.");
    return fs::path(project.folders.front());
}

fs::path Lab::presentRepository() const
{
    fs::path folder = repository();
    std::error_code error;
    if (fs::status(folder, error).type() == fs::file_type::not_found)
        throw LabError("project_folder_missing",
                       "The project folder " + folder.string() +
                           " is gone: it was moved or deleted, so nothing was done. Put it back "
                           "at that path and try again.");
    return folder;
}

fs::path Lab::worktree(const Experiment& experiment) const
{
    return repository() / ".tollin" / "worktrees" / experiment.slug;
}

Experiment Lab::experiment(const std::string& id) const
{
    auto parsed = parseId(id);
    if (!parsed)
        throw experimentNotFound(id);
    auto found = store->experiment(*parsed);
    if (!found || found->projectID != project.id)
        throw experimentNotFound(id);
    return *found;
}

Run Lab::findRun(const std::string& reference) const
{
    size_t first = reference.find_first_not_of('#');
    size_t last = reference.find_last_not_of('#');
    std::string number = first == std::string::npos ? "" : reference.substr(first, last - first + 1);

    std::optional<Run> run;
    std::int64_t value = 0;
    // An optional sign, then ASCII digits only.
    const char* begin = number.data();
    const char* end = number.data() + number.size();
    if (!number.empty() && (*begin == '+' || *begin == '-') && number.size() > 1 &&
        std::isdigit(static_cast<unsigned char>(begin[1])))
        begin += *begin == '+' ? 1 : 0;
    auto [parsedEnd, error] = std::from_chars(begin, end, value);
    if (!number.empty() && error == std::errc() && parsedEnd == end &&
        std::isdigit(static_cast<unsigned char>(number.back()))) {
        run = store->runByNumber(value, project.id);
    } else if (auto id = parseId(reference)) {
        run = store->run(*id);
        if (run && run->projectID != project.id)
            run.reset();
    }
    if (!run)
        throw LabError("run_not_found", "No run " + reference + " in this project.");
    return *run;
}

std::string Lab::uniqueSlug(const std::string& title) const
{
    const std::string base = slugBase(title);
    std::vector<std::string> taken;
    for (const Experiment& node : store->experiments(project.id))
        taken.push_back(node.slug);
    const fs::path folder = repository();
    Git git(folder);
    for (int n = 1;; ++n) {
        std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        if (std::find(taken.begin(), taken.end(), candidate) != taken.end())
            continue;
        bool branchExists = true;
        try {
            git.runGit({"rev-parse", "--verify", "--quiet",
                        "refs/heads/tollin/" + candidate + "^{commit}"});
        } catch (const std::exception&) {
            branchExists = false;
        }
        if (branchExists)
            continue;
        // A branch below the name (tollin/<candidate>/...) keeps git from making one with it.
        try {
            if (!git.runGit({"for-each-ref", "--count=1", "--format=%(refname)",
                             "refs/heads/tollin/" + candidate + "/"})
                     .empty())
                continue;
        } catch (const Git::Failure&) {
            // The branch command that follows tells what is wrong with the repository.
        }
        // Anything at the path holds the name, a link that points nowhere too: git would not
        // make a worktree there. A path that cannot be looked at fails for every name alike.
        const fs::path path = folder / ".tollin" / "worktrees" / candidate;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error && status.type() != fs::file_type::not_found)
            throw fs::filesystem_error("could not look for a worktree folder", path, error);
        if (fs::exists(status))
            continue;
        return candidate;
    }
}

Experiment Lab::createExperiment(const std::string& title, const std::string& notes,
                                 const std::optional<std::string>& parent,
                                 const std::optional<std::string>& runCommand,
                                 const std::optional<std::string>& conversationID) const
{
    // A title names the node on one line: in the tree's listing, the run lines and the commit
    // subjects. A line break sent inside it would start a line of its own there, one that may read
    // as another node.
    const std::string trimmedTitle = trimmedWhitespace(onOneLine(title));
    if (trimmedTitle.empty())
        throw LabError("title_required", "Give the experiment a title: the idea it tests.");
    const fs::path folder = presentRepository();
    Git git(folder);
    // A repository git refuses to use is told with git's reason: only a folder that lies in no
    // repository is told to run git init.
    bool insideWorkTree = false;
    try {
        insideWorkTree = git.isInsideWorkTree();
    } catch (const Git::Failure& failure) {
        throw gitFailedError(failure);
    }
    // Once the project has nodes, a folder that lies in no repository has lost the one that
    // held their branches: a new history started there would hold none of them.
    if (!insideWorkTree && !store->experiments(project.id).empty())
        throw lostRepositoryError(folder);
    if (!insideWorkTree)
        throw LabError("not_a_repository", folder.string() + " is not a git repository. Run "
                                                             "`git init` and commit the code first.");

    std::optional<Experiment> parentNode;
    if (parent)
        parentNode = experiment(*parent);

    std::string command, startCommit;
    if (parentNode) {
        if (runCommand && *runCommand != parentNode->runCommand)
            throw LabError("run_command_inherited",
                           "A child runs its parent's command: " + parentNode->runCommand + ". " +
                               "Leave run_command out, and change the code on the child's branch "
                               "instead.");
        auto commit = git.resolveCommit("refs/heads/" + parentNode->branch);
        if (!commit)
            throw LabError("branch_missing", "The parent's branch " + parentNode->branch +
                                                 " is gone from the repository.");
        command = parentNode->runCommand;
        startCommit = *commit;
    } else {
        command = runCommand ? trimmedWhitespace(*runCommand) : "";
        if (command.empty())
            throw LabError("run_command_required", "A baseline names the run command every node "
                                                   "under it runs. Pass run_command.");
        if (command.find('\0') != std::string::npos)
            throw LabError("run_command_invalid", "The run command holds a NUL character, which "
                                                  "no shell can be given. Pass it without.");
        auto commit = git.resolveCommit("HEAD");
        if (!commit)
            throw noCommitsError(git);
        startCommit = *commit;
    }

    // From the choice of the slug until the node is stored, no other create of this repository
    // may choose: two agents creating one title at once would both pick the same free slug.
    std::optional<FileLock> createLock;
    try {
        createLock.emplace(git.commonDirectory() / "tollin-locks" / "create.lock");
    } catch (const Git::Failure& failure) {
        throw gitFailedError(failure);
    }
    const std::string slug = uniqueSlug(trimmedTitle);
    Experiment node{newId(),
                    project.id,
                    parentNode ? std::optional<std::string>(parentNode->id) : std::nullopt,
                    slug,
                    "tollin/" + slug,
                    trimmedTitle,
                    notes,
                    command,
                    false,
                    conversationID,
                    now()};
    const fs::path path = worktree(node);
    try {
        git.excludeTollinFolder(tollinExcludeLine(git));
        git.runGit({"branch", node.branch, startCommit});
    } catch (const Git::Failure& failure) {
        throw gitFailedError(failure);
    }
    // From here on a failure takes back the branch and the worktree this create made, so that
    // the repository keeps no branch without its node and the title keeps its name.
    std::error_code pathError;
    const bool pathWasFree = fs::symlink_status(path, pathError).type() == fs::file_type::not_found;
    try {
        try {
            git.runGit({"worktree", "add", "--quiet", path.string(), node.branch});
        } catch (const Git::Failure& failure) {
            throw gitFailedError(failure);
        }
        store->insertExperiment(node);
    } catch (...) {
        undoCreate(git, node, startCommit, pathWasFree ? std::optional(path) : std::nullopt);
        throw;
    }
    return node;
}

std::vector<Run> Lab::runs() const { return store->runs(project.id); }

std::vector<Experiment> Lab::experiments() const { return store->experiments(project.id); }

bool Lab::isFrozen(const std::string& experimentID) const
{
    const std::vector<Run> nodeRuns = store->experimentRuns(experimentID);
    return std::any_of(nodeRuns.begin(), nodeRuns.end(),
                       [](const Run& run) { return run.hasResult(); });
}

void Lab::setNotes(const std::string& experimentID, const std::string& notes) const
{
    store->setExperimentNotes(experiment(experimentID).id, notes);
}

void Lab::setArchived(const std::string& experimentID, bool archived) const
{
    store->setExperimentArchived(experiment(experimentID).id, archived);
}

} // namespace tollin
