#include "ProjectFiles.h"

#include "Process.h"
#include "UTF8.h"

#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// The folder without a trailing "/", so that its last component is its name.
fs::path normalFolder(const fs::path& folder)
{
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        return normal.parent_path();
    return normal;
}

// git's own list, at most `wanted` paths of it, or none when git cannot be run or fails there. Its
// output is read as it comes and git is ended once there are enough: in a repository of millions
// of files, or with a huge untracked tree, the rest would cost time and memory for nothing.
std::optional<std::vector<std::string>> gitPaths(const fs::path& folder, std::size_t wanted)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder / ".git", error)))
        return std::nullopt;
    ProcessStart start;
    start.executable = "/usr/bin/git";
    start.arguments = {"ls-files", "--cached", "--others", "--exclude-standard", "-z"};
    start.environment = processEnvironment();
    start.directory = folder;
    std::vector<std::string> paths;
    // A file with a merge conflict comes once for each side of it, one right after another.
    const auto add = [&](std::string path) {
        if (paths.empty() || paths.back() != path)
            paths.push_back(std::move(path));
    };
    std::string partial; // the start of a path whose end has not come yet
    const auto take = [&](std::string_view piece) {
        for (std::size_t end; (end = piece.find('\0')) != std::string_view::npos;) {
            partial.append(piece.substr(0, end));
            piece.remove_prefix(end + 1);
            if (!partial.empty())
                add(decodedUTF8(partial));
            partial.clear();
            if (paths.size() >= wanted)
                return false;
        }
        partial.append(piece);
        return true;
    };
    ProcessOutput result;
    try {
        result = streamProcess(std::move(start), take);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Ended here after enough paths, git has not failed.
    if (result.stopped)
        return paths;
    if (result.exitCode != 0)
        return std::nullopt;
    if (!partial.empty() && paths.size() < wanted)
        add(decodedUTF8(partial));
    return paths;
}

// Depth first, each folder's entries as read. A folder that cannot be opened or read on (another
// process may remove it while the walk goes on) gives what was read of it, and the walk goes on
// with the rest: a library iterator would end the whole walk there.
std::vector<std::string> walkedPaths(const fs::path& folder)
{
    std::vector<std::string> paths;
    std::string prefix = folder.string();
    if (!prefix.ends_with('/'))
        prefix += '/';
    constexpr auto options = fs::directory_options::skip_permission_denied;
    std::vector<fs::directory_iterator> open;
    std::error_code error;
    open.emplace_back(folder, options, error);
    if (error)
        return paths;
    while (!open.empty()) {
        fs::directory_iterator& it = open.back();
        if (it == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::directory_entry entry = *it;
        it.increment(error);
        if (error) {
            it = fs::directory_iterator();
            error.clear();
        }
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.') || ProjectFiles::skippedNames().contains(name))
            continue;
        // Links are not followed: one to a folder is listed like a file, never entered.
        std::error_code kindError;
        if (entry.symlink_status(kindError).type() == fs::file_type::directory && !kindError) {
            fs::directory_iterator inside(entry.path(), options, error);
            if (!error)
                open.push_back(std::move(inside));
            error.clear();
            continue;
        }
        // Paths below the normalized folder are already in standard form.
        const std::string& path = entry.path().native();
        if (!path.starts_with(prefix) || path.size() == prefix.size())
            continue;
        paths.push_back(path.substr(prefix.size()));
        if (paths.size() >= ProjectFiles::limit)
            break;
    }
    return paths;
}

std::string parentOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

} // namespace

const std::set<std::string, std::less<>>& ProjectFiles::skippedNames()
{
    static const std::set<std::string, std::less<>> names{".git",   ".tollin",    "node_modules",
                                                          ".build", "build",      "DerivedData",
                                                          ".venv",  "__pycache__"};
    return names;
}

std::vector<MentionCandidate> ProjectFiles::listNow(const std::vector<fs::path>& folders)
{
    std::vector<MentionCandidate> candidates;
    std::size_t files = 0;
    std::unordered_set<std::string> directories;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        const fs::path folder = normalFolder(folders[index]);
        const std::string name = folder.filename().string();
        const std::string prefix = index == 0 ? std::string() : name + "/";
        std::vector<std::string> paths;
        // A folder whose turn comes with the list full adds nothing but its own name.
        if (files < limit) {
            std::optional<std::vector<std::string>> fromGit = gitPaths(folder, limit - files);
            paths = fromGit ? std::move(*fromGit) : walkedPaths(folder);
        }
        for (const std::string& path : paths) {
            candidates.push_back({prefix + path, false});
            ++files;
            // Each folder is climbed once per listing: the climb stops at one already recorded.
            for (std::string parent = parentOf(path); !parent.empty(); parent = parentOf(parent))
                if (!directories.insert(prefix + parent).second)
                    break;
            if (files >= limit)
                break;
        }
        if (index > 0)
            directories.insert(name);
    }
    for (const std::string& directory : directories)
        candidates.push_back({directory, true});
    return candidates;
}

QFuture<std::vector<MentionCandidate>> ProjectFiles::list(std::vector<fs::path> folders)
{
    return QtConcurrent::run(
        [folders = std::move(folders)] { return ProjectFiles::listNow(folders); });
}

} // namespace tollin
