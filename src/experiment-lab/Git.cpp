#include "Git.h"

#include "DebugText.h"
#include "Files.h"
#include "Paths.h"
#include "Process.h"
#include "Text.h"
#include "UTF8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGitPath = "/usr/bin/git";

std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text += ' ';
        text += argument;
    }
    return text;
}

ProcessOutput runGitProcess(const fs::path& folder, const std::vector<std::string>& arguments,
                            std::map<std::string, std::string> environment)
{
    ProcessStart start;
    start.executable = kGitPath;
    start.arguments = {"-C", folder.string()};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment = std::move(environment);
    // Without a controlling terminal: what git starts (ssh-keygen or gpg signing a commit, ssh
    // fetching a large-file store's content) would otherwise ask for a passphrase at the terminal
    // the app was started from, where nobody looks, and git would wait for the answer forever.
    // Without one they fail with their reason, or ask through a window of their own.
    start.grouping = ProcessGrouping::newSession;
    return runProcess(std::move(start));
}

// A folder of our own below the temporary folder, removed with its contents at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "tollin-export-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw fs::filesystem_error("could not create a temporary folder", pattern,
                                       std::error_code(errno, std::generic_category()));
        m_path = pattern;
    }
    ~ScratchFolder() { removeFileIfPresent(m_path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// What stands for git's text when a signal ended it, which it does without a word (a limit on
// the size of files meets a large checkout): a failure with no text would tell nobody why. A git
// that ended by itself without a word keeps its empty text, which some callers read as an answer
// (merge-base finding no common commit).
std::string silentEnd(int exitCode)
{
    if (exitCode <= 128)
        return {};
    const char* signal = sigdescr_np(exitCode - 128);
    return fmt::format("git was ended by a signal ({}) without a message",
                       signal ? std::string(signal) : std::to_string(exitCode - 128));
}

} // namespace

Git::Failure::Failure(std::string command, std::string output)
    : command(std::move(command)), output(std::move(output)),
      m_description(fmt::format("Failure(command: {}, output: {})", debugQuoted(this->command),
                                debugQuoted(this->output)))
{}

std::string Git::runGit(const std::vector<std::string>& arguments,
                        const std::optional<fs::path>& directory,
                        const std::map<std::string, std::string>& environment, Output output) const
{
    std::map<std::string, std::string> childEnvironment = processEnvironment();
    for (const auto& [name, value] : environment)
        childEnvironment[name] = value;
    childEnvironment["GIT_TERMINAL_PROMPT"] = "0";
    ProcessOutput result =
        runGitProcess(directory.value_or(m_directory), arguments, std::move(childEnvironment));
    if (result.exitCode != 0) {
        std::string error = trimmedWhitespace(decodedUTF8(result.error));
        if (error.empty())
            error = trimmedWhitespace(decodedUTF8(result.output));
        if (error.empty())
            error = silentEnd(result.exitCode);
        throw Failure("git " + joined(arguments), std::move(error));
    }
    if (output == Output::trimmed)
        return trimmedWhitespace(decodedUTF8(result.output));
    std::string bytes = std::move(result.output);
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    return bytes;
}

std::optional<std::string> Git::resolveCommit(std::string_view ref) const
{
    try {
        return runGit({"rev-parse", "--verify", "--quiet", std::string(ref) + "^{commit}"});
    } catch (...) {
        return std::nullopt;
    }
}

bool Git::isInsideWorkTree() const
{
    std::error_code error;
    if (!fs::exists(m_directory, error))
        return false;
    try {
        // Git's words tell the cases apart, so they are asked for untranslated.
        return runGit({"rev-parse", "--is-inside-work-tree"}, std::nullopt, {{"LC_ALL", "C"}}) ==
               "true";
    } catch (const Failure& failure) {
        if (failure.output.find("not a git repository") != std::string::npos)
            return false;
        throw;
    }
}

fs::path Git::commonDirectory() const
{
    // Git's bytes: a folder whose name is not UTF-8 must still be found.
    fs::path folder = runGit({"rev-parse", "--git-common-dir"}, std::nullopt, {}, Output::data);
    return folder.is_absolute() ? folder : m_directory / folder;
}

void Git::excludeTollinFolder(std::string_view line) const
{
    fs::path info = commonDirectory() / "info";
    fs::create_directories(info);
    fs::path exclude = info / "exclude";

    // Bytes, not decoded text: a file that is not UTF-8 keeps every byte it had.
    std::string text;
    if (std::optional<std::string> bytes = readFile(exclude)) {
        text = std::move(*bytes);
    } else if (fs::exists(exclude)) {
        throw fs::filesystem_error("could not read", exclude,
                                   std::make_error_code(std::errc::io_error));
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start && std::string_view(text).substr(start, end - start) == line)
            return;
        start = end + 1;
    }
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += line;
    text += '\n';
    writeFileAtomically(exclude, text);
}

bool Git::hasPendingChanges(const fs::path& folder) const
{
    // Untracked files are asked for: a person's configuration may leave them out of the status.
    // Work inside a submodule is not asked for: only the submodule's commit can be committed
    // here, and a commit of nothing fails.
    return !runGit(
                {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=dirty"},
                folder)
                .empty();
}

void Git::commitPending(const fs::path& folder, std::string_view message) const
{
    runGit({"add", "--all"}, folder);
    bool hasAddress = false;
    try {
        hasAddress = !runGit({"config", "user.email"}, folder).empty();
    } catch (const Failure&) {
        // Not set anywhere: git exits 1.
    }
    std::vector<std::string> arguments;
    if (!hasAddress)
        arguments = {"-c", "user.name=" + std::string(kFallbackName), "-c",
                     "user.email=" + std::string(kFallbackEmail)};
    // An argument cannot carry a NUL; a title may hold one.
    std::string text(message);
    std::replace(text.begin(), text.end(), '\0', ' ');
    arguments.insert(arguments.end(), {"commit", "--quiet", "--no-verify", "-m", text});
    // The message is taken as given, whatever commit.cleanup says: with "strip" a title that
    // begins with "#" would be dropped as a comment, and the commit refused as empty. No hook
    // runs, wherever core.hooksPath points: --no-verify leaves prepare-commit-msg and
    // post-commit to run, and a hook that asks the person for the message (at a terminal there
    // is none of) would refuse every commit. Both are said through the environment, after the
    // entries it may hold already, so that the command a failure names stays as it was.
    std::size_t index = 0;
    if (std::optional<std::string> count = environmentValue("GIT_CONFIG_COUNT"))
        std::from_chars(count->data(), count->data() + count->size(), index);
    std::map<std::string, std::string> environment;
    for (const auto& [key, value] :
         {std::pair{"commit.cleanup", "whitespace"}, std::pair{"core.hooksPath", "/dev/null"}}) {
        const std::string number = std::to_string(index++);
        environment["GIT_CONFIG_KEY_" + number] = key;
        environment["GIT_CONFIG_VALUE_" + number] = value;
    }
    environment["GIT_CONFIG_COUNT"] = std::to_string(index);
    runGit(arguments, folder, environment);
}

namespace {

// The worktree folders of the repository at `folder`, its own first; only that one when git cannot
// list the others.
std::vector<fs::path> worktreeFolders(const Git& git, const fs::path& folder)
{
    std::vector<fs::path> folders;
    try {
        // A submodule's list names its git folder in place of its own work tree.
        folders.emplace_back(
            git.runGit({"rev-parse", "--show-toplevel"}, folder, {}, Git::Output::data));
        const std::string list =
            git.runGit({"worktree", "list", "--porcelain", "-z"}, folder, {}, Git::Output::data);
        for (const std::string_view line : split(list, '\0'))
            if (line.starts_with("worktree "))
                folders.emplace_back(std::string(line.substr(9)));
    } catch (const Git::Failure&) {
    }
    return folders;
}

// A checkout of a submodule, in any of the repository's worktrees, that holds the commit the
// tree records for it at `path`.
std::optional<fs::path> submoduleHolding(const std::vector<fs::path>& worktrees,
                                         const fs::path& path, const std::string& commit)
{
    for (const fs::path& worktree : worktrees) {
        const fs::path candidate = worktree / path;
        std::error_code error;
        // Without its own .git the folder is an empty place holder, and git would answer for
        // the repository around it.
        if (!fs::exists(fs::symlink_status(candidate / ".git", error)))
            continue;
        if (Git(candidate).resolveCommit(commit) == commit)
            return candidate;
    }
    return std::nullopt;
}

// A checkout that fails tells one line for each file it could not write: on a full disk, one
// for every file of the commit, thousands of lines for the agent to be sent. The first lines
// stand for the rest, which are counted.
std::string firstLinesOf(std::string text)
{
    constexpr std::size_t kKept = 10;
    std::size_t end = 0;
    for (std::size_t line = 0; line < kKept; ++line) {
        end = text.find('\n', end);
        if (end == std::string::npos)
            return text;
        ++end;
    }
    if (end == text.size())
        return text;
    const auto more =
        std::count(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\n') +
        (text.back() == '\n' ? 0 : 1);
    text.resize(end);
    text += fmt::format("({} more {})\n", more, more == 1 ? "line" : "lines");
    return text;
}

void exportTree(const Git& git, const fs::path& repository, const std::string& commit,
                const fs::path& target, std::map<std::string, std::string> environment)
{
    const auto failure = [&](const ProcessOutput& result) {
        std::string error = firstLinesOf(decodedUTF8(result.error));
        return Git::Failure(fmt::format("git archive {} | tar -x", commit),
                            error.empty() ? silentEnd(result.exitCode) : std::move(error));
    };
    // The commit's tree is read into an index of our own and checked out from there into the
    // destination, taken as the work tree. An archive would leave out files marked export-ignore
    // and rewrite those marked export-subst, and no option turns the tree's own attributes off.
    ScratchFolder scratch;
    environment["GIT_INDEX_FILE"] = (scratch.path() / "index").string();
    const std::vector<std::vector<std::string>> steps = {
        {"read-tree", "--end-of-options", commit},
        {"--work-tree=" + target.string(), "checkout-index", "--all", "--force"},
    };
    for (const std::vector<std::string>& arguments : steps) {
        ProcessOutput result = runGitProcess(repository, arguments, environment);
        if (result.exitCode != 0)
            throw failure(result);
    }

    // A submodule is checked out as an empty folder: its files come from a checkout of it that
    // holds the recorded commit, in any worktree, as the person's own runs would find them. One
    // that no worktree has checked out stays empty, as in a checkout of the project.
    // The whole tree, whatever folder of the work tree the repository is named by.
    ProcessOutput listing = runGitProcess(
        repository, {"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", commit},
        environment);
    if (listing.exitCode != 0)
        throw failure(listing);
    // Listed once, and only for a tree that has a submodule.
    std::optional<std::vector<fs::path>> worktrees;
    for (const std::string_view entry : split(listing.output, '\0')) {
        // "<mode> <type> <object>\t<path>"
        constexpr std::string_view kGitlink = "160000 commit ";
        const std::size_t tab = entry.find('\t');
        if (!entry.starts_with(kGitlink) || tab == std::string_view::npos)
            continue;
        const std::string submoduleCommit(entry.substr(kGitlink.size(), tab - kGitlink.size()));
        const fs::path path(std::string(entry.substr(tab + 1)));
        const fs::path place = target / path;
        // The place is the folder checkout-index made, not a link that leads out of the snapshot.
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(place, error)) ||
            fs::canonical(place, error) != fs::canonical(target, error) / path)
            continue;
        if (!worktrees)
            worktrees = worktreeFolders(git, repository);
        if (std::optional<fs::path> source = submoduleHolding(*worktrees, path, submoduleCommit))
            exportTree(git, *source, submoduleCommit, place, environment);
    }
}

} // namespace

void Git::exportSnapshot(std::string_view commit, const fs::path& destination) const
{
    fs::create_directories(destination);
    // Git resolves a relative work tree against the repository folder, not ours. Filters that
    // the checkout runs (a large-file store fetching content) must not wait for a password.
    std::map<std::string, std::string> environment = processEnvironment();
    environment["GIT_TERMINAL_PROMPT"] = "0";
    exportTree(*this, m_directory, std::string(commit), fs::absolute(destination),
               std::move(environment));
}

} // namespace tollin
