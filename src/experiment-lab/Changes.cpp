#include "Changes.h"

#include "Files.h"
#include "Git.h"
#include "Ids.h"
#include "Lab.h"
#include "LabErrors.h"
#include "Text.h"
#include "UTF8.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// Lines of one file beyond which its hunks are left out, and of all shown files together.
constexpr std::int64_t kFileLineLimit = 3000;
constexpr std::int64_t kLineBudget = 20000;
// Bytes of one file beyond which git neither stores it nor reads it to count its lines: a
// checkpoint left in a worktree would otherwise be copied into the repository's objects.
constexpr std::uintmax_t kFileByteLimit = 8 * 1024 * 1024;
// Bytes of paths handed to one git command: the system limits a command line's length.
constexpr std::size_t kPathBytesPerCommand = 256 * 1024;

// The whole text as a decimal integer with an optional sign; none for anything else.
std::optional<std::int64_t> decimalInteger(std::string_view text)
{
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [parsedEnd, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || parsedEnd != end)
        return std::nullopt;
    return value;
}

// The start of a hunk range such as "-12,7": the number after the marker, before any ",".
std::optional<std::int64_t> rangeStart(std::string_view range)
{
    if (range.empty())
        return std::nullopt;
    range.remove_prefix(1);
    return decimalInteger(range.substr(0, range.find(',')));
}

Changes::Kind kindOfStatus(std::string_view status)
{
    switch (status.front()) {
    case 'A':
        return Changes::Kind::added;
    case 'D':
        return Changes::Kind::deleted;
    case 'R':
        return Changes::Kind::renamed;
    case 'C':
        return Changes::Kind::copied;
    default:
        return Changes::Kind::modified;
    }
}

// The lines an entry would show, when both counts are there and fit in one file's limit.
std::optional<std::int64_t> shownLines(const Lab::Entry& entry)
{
    if (!entry.added || !entry.removed || *entry.added < 0 || *entry.removed < 0 ||
        *entry.added > kFileLineLimit || *entry.removed > kFileLineLimit)
        return std::nullopt;
    std::int64_t sum = *entry.added + *entry.removed;
    if (sum > kFileLineLimit)
        return std::nullopt;
    return sum;
}

// Runs the name, count and line forms of one diff and puts the files together. The outputs are
// read as git wrote them: a trimmed diff would lose a last context line that is blank. Paths stay
// git's bytes until the files are made, so that the line form is asked for a file by the very
// name git gave: a name that is not UTF-8 would otherwise match nothing, and every later file
// would take the hunks of the file after it.
std::vector<Changes::File> changedFiles(const Git& git, const std::vector<std::string>& diff,
                                        const fs::path& folder,
                                        const std::map<std::string, std::string>& environment)
{
    // A submodule is one section of one hunk, whatever diff.submodule says: its log or its
    // files' sections would match no entry. The lines are the files' own, as git counts them,
    // whatever text conversion is set up for reading diffs.
    auto runDiff = [&](const std::vector<std::string>& options,
                       const std::vector<std::string>& paths) {
        std::vector<std::string> arguments = {"--literal-pathspecs",
                                              "-c",
                                              "core.quotePath=false",
                                              "-c",
                                              "core.bigFileThreshold=" +
                                                  std::to_string(kFileByteLimit),
                                              "diff",
                                              "--no-color",
                                              "--no-ext-diff",
                                              "--no-textconv",
                                              "--submodule=short",
                                              "-M"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), diff.begin(), diff.end());
        arguments.push_back("--");
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        return git.runGit(arguments, folder, environment, Git::Output::data);
    };

    const std::string names = runDiff({"--name-status", "-z"}, {});
    const std::string counts = runDiff({"--numstat", "-z"}, {});
    const std::vector<Lab::Entry> entries = Lab::parseNameStatus(names, counts);

    // A file that does not fit is skipped without using budget, so a smaller one after it may.
    std::int64_t budget = kLineBudget;
    // A chosen file without changed lines (a rename, a mode change) has no hunks, so it is not
    // asked for. The other chosen paths go to git in batches of consecutive entries, so that no
    // command line overflows; git writes each batch's sections in the order of the entries.
    // Moved files are asked for apart from the others, which are asked for with no pairing: git
    // gives up pairing moved files when there are too many, and the fewer files that fit in the
    // budget could then be paired, so that none of them matches its entry.
    struct Batch {
        bool moves = false;
        std::vector<std::string> paths;
        std::size_t bytes = 0;
    };
    std::vector<bool> chosen(entries.size(), false);
    // The batch each file with lines is asked for in.
    std::vector<std::optional<std::size_t>> batchOf(entries.size());
    std::vector<Batch> batches;
    // The batch being filled, for moved files and for the others.
    std::optional<std::size_t> filling[2];
    for (size_t i = 0; i < entries.size(); ++i) {
        std::optional<std::int64_t> lines = shownLines(entries[i]);
        if (!lines || *lines > budget)
            continue;
        chosen[i] = true;
        budget -= *lines;
        if (*lines == 0)
            continue;
        const bool moved = entries[i].oldPath.has_value();
        const std::size_t bytes =
            entries[i].path.size() + (moved ? entries[i].oldPath->size() : 0) + 2;
        std::optional<std::size_t>& open = filling[moved ? 1 : 0];
        if (!open || batches[*open].bytes + bytes > kPathBytesPerCommand) {
            open = batches.size();
            batches.push_back({moved, {}, 0});
        }
        Batch& batch = batches[*open];
        batch.bytes += bytes;
        batchOf[i] = *open;
        if (moved)
            batch.paths.push_back(*entries[i].oldPath);
        batch.paths.push_back(entries[i].path);
    }
    // A path given to git names a folder of that name too, so a file made a folder (or the
    // reverse) brings the sections of the files in that folder along, and a file moved out of
    // it may come as its old side alone, in that path's place. So each batch's sections are
    // matched with the batch's own list of names, which git writes in the same order, and a
    // file keeps the section that has both its paths from the batch it was asked for in.
    std::vector<std::optional<std::vector<Changes::Hunk>>> sections(entries.size());
    for (std::size_t batch = 0; batch < batches.size(); ++batch) {
        const std::vector<std::string>& paths = batches[batch].paths;
        std::map<std::string_view, std::size_t> asked;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (batchOf[i] == batch)
                asked.emplace(entries[i].path, i);
        }
        const std::string pairing = batches[batch].moves ? "-M" : "--no-renames";
        const std::vector<Lab::Entry> listed =
            Lab::parseNameStatus(runDiff({"--name-status", "-z", pairing}, paths), {});
        std::vector<std::vector<Changes::Hunk>> parsed =
            Lab::parseUnifiedDiff(decodedUTF8(runDiff({"--unified=3", pairing}, paths)));
        for (std::size_t k = 0; k < listed.size() && k < parsed.size(); ++k) {
            auto found = asked.find(listed[k].path);
            if (found != asked.end() && entries[found->second].oldPath == listed[k].oldPath)
                sections[found->second] = std::move(parsed[k]);
        }
    }

    std::vector<Changes::File> files;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Lab::Entry& entry = entries[i];
        Changes::File file{decodedUTF8(entry.path),
                           std::nullopt,
                           entry.kind,
                           entry.added,
                           entry.removed,
                           Changes::File::Shown::lines,
                           {}};
        if (entry.oldPath)
            file.oldPath = decodedUTF8(*entry.oldPath);
        if (!entry.added) {
            file.shown = Changes::File::Shown::binary;
        } else if (!chosen[i]) {
            file.shown = Changes::File::Shown::tooLarge;
        } else if (sections[i]) {
            file.hunks = std::move(*sections[i]);
        }
        files.push_back(std::move(file));
    }
    return files;
}

// A file path that is removed, with whatever is there, when the holder goes.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : m_path(std::move(path)) {}
    ~TemporaryFile() { removeFileIfPresent(m_path); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The worktree as it is now, against the merge base: everything in it, untracked files too, is
// staged into a copy of its index, so neither its files nor its own index change.
std::vector<Changes::File> worktreeFiles(const Git& git, const std::string& base,
                                         const fs::path& worktree)
{
    TemporaryFile index(fs::temp_directory_path() / ("tollin-index-" + newId()));
    const fs::path ownIndex =
        git.runGit({"rev-parse", "--path-format=absolute", "--git-path", "index"}, worktree, {},
                   Git::Output::data);
    std::error_code error;
    if (fs::copy_file(ownIndex, index.path(), error)) {
        // The copy keeps the index's time, so git still re-reads files changed in its last
        // moment rather than trusting their recorded sizes and times.
        auto time = fs::last_write_time(ownIndex, error);
        if (!error)
            fs::last_write_time(index.path(), time, error);
    } else {
        // Staging then starts from no index rather than from a partial copy.
        removeFileIfPresent(index.path());
    }
    const std::map<std::string, std::string> environment = {
        {"GIT_INDEX_FILE", index.path().string()}};

    // Files above the byte limit are left out of the staging, so they never reach the object
    // store, and are listed as too large to show.
    std::vector<Changes::File> large;
    std::string pathspecs(".\0", 2);
    for (bool untracked : {true, false}) {
        const std::string listed =
            git.runGit({"-c", "core.quotePath=false", "ls-files", "-z",
                        untracked ? "--others" : "--modified", "--exclude-standard"},
                       worktree, environment, Git::Output::data);
        for (std::string_view path : split(listed, '\0')) {
            std::error_code error;
            const fs::path file = worktree / fs::path(std::string(path));
            if (path.empty() || !fs::is_regular_file(fs::symlink_status(file, error)) ||
                fs::file_size(file, error) <= kFileByteLimit || error)
                continue;
            large.push_back({decodedUTF8(path),
                             std::nullopt,
                             untracked ? Changes::Kind::added : Changes::Kind::modified,
                             std::nullopt,
                             std::nullopt,
                             Changes::File::Shown::tooLarge,
                             {}});
            pathspecs += ":(exclude,literal)" + std::string(path) + '\0';
        }
    }
    if (large.empty()) {
        git.runGit({"add", "--all"}, worktree, environment);
    } else {
        TemporaryFile list(fs::temp_directory_path() / ("tollin-pathspecs-" + newId()));
        writeFileAtomically(list.path(), pathspecs);
        git.runGit({"add", "--all", "--pathspec-from-file=" + list.path().string(),
                    "--pathspec-file-nul"},
                   worktree, environment);
    }
    std::vector<Changes::File> files =
        changedFiles(git, {"--cached", base}, worktree, environment);
    // A large file staged in the worktree's own index before it changed again is in the diff
    // already, as that staged state.
    for (Changes::File& file : large) {
        auto staged = std::find_if(files.begin(), files.end(),
                                   [&](const Changes::File& other) { return other.path == file.path; });
        if (staged == files.end())
            files.push_back(std::move(file));
        else
            *staged = {staged->path, staged->oldPath, staged->kind, std::nullopt, std::nullopt,
                       Changes::File::Shown::tooLarge, {}};
    }
    return files;
}

// What a baseline is compared with: the repository's branch, else HEAD's short hash.
std::string baselineLabel(const Git& git)
{
    try {
        return git.runGit({"symbolic-ref", "--short", "--quiet", "HEAD"});
    } catch (const std::exception&) {
        // Detached HEAD: named by its commit below.
    }
    if (std::optional<std::string> commit = git.resolveCommit("HEAD"))
        return commit->substr(0, 7);
    return "HEAD";
}

bool hasGitEntry(const fs::path& worktree)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(worktree / ".git", error));
}

// Whether the worktree still has the node's branch checked out. One the agent left on another
// branch or commit holds what is not the node's code, and a run would take none of it. A
// worktree git cannot read is left to the staging, which tells why.
bool holdsBranch(const Git& git, const fs::path& worktree, const std::string& branch)
{
    try {
        return git.runGit({"symbolic-ref", "--quiet", "HEAD"}, worktree) == "refs/heads/" + branch;
    } catch (const Git::Failure& failure) {
        // A detached HEAD fails without a word.
        return !failure.output.empty();
    }
}

} // namespace

std::int64_t Changes::added() const
{
    std::int64_t sum = 0;
    for (const File& file : files)
        sum += file.added.value_or(0);
    return sum;
}

std::int64_t Changes::removed() const
{
    std::int64_t sum = 0;
    for (const File& file : files)
        sum += file.removed.value_or(0);
    return sum;
}

std::string_view kindText(Changes::Kind kind)
{
    switch (kind) {
    case Changes::Kind::added:
        return "added";
    case Changes::Kind::deleted:
        return "deleted";
    case Changes::Kind::modified:
        return "modified";
    case Changes::Kind::renamed:
        return "renamed";
    case Changes::Kind::copied:
        return "copied";
    }
    return "modified";
}

std::vector<Lab::Entry> Lab::parseNameStatus(std::string_view names, std::string_view counts)
{
    const std::vector<std::string_view> namePieces = split(names, '\0');
    const std::vector<std::string_view> countPieces = split(counts, '\0');
    std::vector<Entry> entries;
    size_t cursor = 0;
    for (size_t i = 0; i < namePieces.size() && !namePieces[i].empty();) {
        Entry entry;
        entry.kind = kindOfStatus(namePieces[i]);
        bool twoPaths = entry.kind == Changes::Kind::renamed || entry.kind == Changes::Kind::copied;
        if (i + (twoPaths ? 2 : 1) >= namePieces.size())
            break;
        if (twoPaths)
            entry.oldPath = std::string(namePieces[++i]);
        entry.path = std::string(namePieces[++i]);
        ++i;

        if (cursor < countPieces.size()) {
            // Two splits: a name may itself begin with a tab, and the record then holds an
            // empty piece that is no rename's.
            const std::vector<std::string_view> parts = split(countPieces[cursor], '\t', 2);
            if (parts.size() >= 2) {
                entry.added = decimalInteger(parts[0]);
                entry.removed = decimalInteger(parts[1]);
            }
            // A rename's or copy's record ends in an empty path; its two paths follow.
            bool pathsFollow = parts.size() >= 3 && parts[2].empty();
            cursor = std::min(cursor + (pathsFollow ? 3 : 1), countPieces.size());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<Changes::Hunk> Lab::parseHunkHeader(std::string_view line)
{
    const std::vector<std::string_view> pieces = split(line, ' ', 4);
    if (pieces.size() < 4 || pieces[0] != "@@" || pieces[3] != "@@")
        return std::nullopt;
    std::optional<std::int64_t> oldStart = rangeStart(pieces[1]);
    std::optional<std::int64_t> newStart = rangeStart(pieces[2]);
    if (!oldStart || !newStart)
        return std::nullopt;
    return Changes::Hunk{
        *oldStart, *newStart, pieces.size() > 4 ? std::string(pieces[4]) : std::string(), {}};
}

std::vector<std::vector<Changes::Hunk>> Lab::parseUnifiedDiff(std::string_view text)
{
    std::vector<std::vector<Changes::Hunk>> sections;
    std::vector<Changes::Hunk> section;
    bool sectionOpen = false;
    std::string_view header;
    std::optional<Changes::Hunk> hunk;
    std::int64_t oldNumber = 0, newNumber = 0;
    auto closeHunk = [&] {
        if (hunk)
            section.push_back(std::move(*hunk));
        hunk.reset();
    };

    for (std::string_view line : split(text, '\n')) {
        if (line.starts_with("diff --git ")) {
            closeHunk();
            // Git writes a file whose type changed (a file made a link) as two sections with
            // the same header; they stay one, or every later file would take the wrong hunks.
            if (sectionOpen && line == header)
                continue;
            if (sectionOpen)
                sections.push_back(std::move(section));
            section.clear();
            sectionOpen = true;
            header = line;
            continue;
        }
        if (line.starts_with("@@ ")) {
            if (std::optional<Changes::Hunk> header = parseHunkHeader(line)) {
                closeHunk();
                hunk = std::move(header);
                oldNumber = hunk->oldStart;
                newNumber = hunk->newStart;
                continue;
            }
        }
        // Index, mode, name and binary notices before a section's first hunk fall away here.
        if (!hunk)
            continue;
        using Kind = Changes::Line::Kind;
        const char marker = line.empty() ? ' ' : line.front();
        const std::string rest(line.empty() ? line : line.substr(1));
        switch (marker) {
        case ' ':
            hunk->lines.push_back({Kind::context, rest, oldNumber++, newNumber++});
            break;
        case '+':
            hunk->lines.push_back({Kind::added, rest, std::nullopt, newNumber++});
            break;
        case '-':
            hunk->lines.push_back({Kind::removed, rest, oldNumber++, std::nullopt});
            break;
        default:
            // "\ No newline at end of file" and anything else git may add: not a line.
            break;
        }
    }
    closeHunk();
    if (sectionOpen)
        sections.push_back(std::move(section));
    return sections;
}

Changes Lab::changes(const Experiment& node) const
{
    std::optional<Experiment> parent;
    if (node.parentID)
        parent = experiment(*node.parentID);

    // The node is frozen at the commit of its last run with a result.
    std::optional<Run> answering;
    for (Run& run : runs()) {
        if (run.experimentID == node.id && run.hasResult())
            answering = std::move(run);
    }

    const fs::path folder = presentRepository();
    const Git git(folder);
    const fs::path tree = worktree(node);

    std::string baseReference = "HEAD";
    std::string label;
    if (parent) {
        baseReference = "refs/heads/" + parent->branch;
        label = parent->branch;
    } else {
        label = baselineLabel(git);
    }
    const std::string tipReference = answering ? answering->commit : "refs/heads/" + node.branch;
    if (!git.resolveCommit(tipReference)) {
        throwIfRepositoryLost(git);
        throw LabError("branch_missing", "The branch " + node.branch + " is gone.");
    }
    if (!git.resolveCommit(baseReference))
        throw LabError("branch_missing", label + " is gone from the repository.");

    try {
        std::string base;
        try {
            base = git.runGit({"merge-base", baseReference, tipReference});
        } catch (const Git::Failure& failure) {
            // Git says nothing when the two lines share no commit: the project folder is on a
            // history of its own (an orphan branch), or the parent's branch was made anew.
            if (!failure.output.empty())
                throw;
            throw LabError("git_failed",
                           node.branch + " has no commit in common with " + label +
                               ", so its changes have no point to start from. " +
                               (parent ? "Bring back the commits " + label + " had when " +
                                             node.branch + " left it."
                                       : "A baseline is compared with the project folder's "
                                         "HEAD: check out the branch it was made from there."));
        }
        std::vector<Changes::File> files;
        if (answering || !hasGitEntry(tree) || !holdsBranch(git, tree, node.branch)) {
            // The project folder may lie below the repository's top. Git names the files from
            // the top, and the line form is asked for them by those names, so it runs there.
            const fs::path top =
                git.runGit({"rev-parse", "--show-toplevel"}, std::nullopt, {}, Git::Output::data);
            files = changedFiles(git, {base, tipReference}, top, {});
        } else {
            files = worktreeFiles(git, base, tree);
        }
        return Changes{std::move(base), std::move(label), answering.has_value(), std::move(files)};
    } catch (const Git::Failure& failure) {
        throw gitFailedError(failure);
    }
}

} // namespace tollin
