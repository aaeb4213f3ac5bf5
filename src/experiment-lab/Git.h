#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

// A repository folder and the git commands the lab runs in it, through /usr/bin/git. Git never
// waits for input: its standard input is the null device, its terminal prompts are off and it
// runs without a controlling terminal, so that nothing it starts can ask at one.
// Every operation blocks until git has ended; a plain value, safe to use from any thread.
class Git {
public:
    // A git command (or the snapshot export) that ended with a non-zero status.
    struct Failure : std::exception {
        Failure(std::string command, std::string output);

        std::string command; // "git " and the arguments joined by spaces, without -C and folder
        std::string output;  // what git said: its error text, else its standard output
        // `Failure(command: "<command>", output: "<output>")`, the texts escaped.
        const char* what() const noexcept override { return m_description.c_str(); }
        bool operator==(const Failure& other) const
        {
            return command == other.command && output == other.output;
        }

    private:
        std::string m_description;
    };

    // How runGit hands back standard output.
    enum class Output {
        trimmed, // without white space and line breaks at either end
        // As git wrote it, less one final line feed, and not decoded: paths that are not UTF-8
        // stay the bytes by which git finds the files again (diffs, file contents).
        data,
    };

    explicit Git(std::filesystem::path directory) : m_directory(std::move(directory)) {}

    const std::filesystem::path& directory() const { return m_directory; }

    // Runs git with the arguments (never through a shell) in `directory`, else in this value's
    // folder, with this process's environment, `environment` over it, and GIT_TERMINAL_PROMPT=0.
    // Returns standard output; throws Failure on a non-zero status, or std::system_error when
    // git cannot be started.
    std::string runGit(const std::vector<std::string>& arguments,
                       const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::map<std::string, std::string>& environment = {},
                       Output output = Output::trimmed) const;

    // The commit the ref names (a tag gives the commit it points at), or none on any failure.
    std::optional<std::string> resolveCommit(std::string_view ref) const;

    // Whether the folder lies inside a work tree: false when it is missing or lies in no
    // repository. A repository git refuses to use (another user's, a folder we may not enter)
    // throws Failure with git's reason, which is what the person must mend.
    bool isInsideWorkTree() const;

    // The absolute git folder that every worktree of the repository shares. Throws Failure.
    std::filesystem::path commonDirectory() const;

    // Adds the line to the exclude file that all worktrees of the repository share, unless a line
    // of the file is exactly that already. Throws Failure or std::filesystem::filesystem_error.
    void excludeTollinFolder(std::string_view line) const;

    // Whether `git status` lists anything in the folder that a commit can take: untracked files
    // whatever the configuration says, a submodule's new commit but not the work inside it.
    bool hasPendingChanges(const std::filesystem::path& folder) const;

    // Stages everything in the folder and commits it without running hooks, with the message as
    // given (only white space is cleaned up, whatever commit.cleanup says). When no committer
    // address is configured, the commit is made as "Vandrel Tollin" <kFallbackEmail>.
    void commitPending(const std::filesystem::path& folder, std::string_view message) const;

    // Writes exactly the files of the commit's tree into the destination (created as needed):
    // nothing untracked, no .git, and no file dropped or rewritten by export attributes. Git's
    // working-tree conversions (line ends, filters) apply as they would in a checkout. A
    // submodule holds the files of the commit the tree records, taken from a checkout of it in
    // any worktree of the repository that has that commit; with none it stays an empty folder.
    // Throws Failure with the command "git archive <commit> | tar -x" and git's error text: its
    // first ten lines and how many more there were, when it has more.
    void exportSnapshot(std::string_view commit, const std::filesystem::path& destination) const;

    static constexpr std::string_view kFallbackName = "Vandrel Tollin";
    static constexpr std::string_view kFallbackEmail = "tollin@vandrellabs.xyz";

private:
    std::filesystem::path m_directory;
};

} // namespace tollin
