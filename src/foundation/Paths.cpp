#include "Paths.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kApplicationFolderName = "Vandrel Tollin";

// An XDG base folder: the variable when it holds an absolute path (the XDG rules ignore a
// relative one), else the fallback below the home folder.
fs::path xdgFolder(const char* variable, const char* fallbackBelowHome)
{
    if (auto value = environmentValue(variable); value && !value->empty() && value->front() == '/')
        return fs::path(*value);
    return homeFolder() / fallbackBelowHome;
}

} // namespace

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

fs::path homeFolder()
{
    // A relative value is taken against the working folder now: the folders below it are handed
    // to programs that run in another folder (the lab tools, in the project's), where they must
    // name the same place.
    if (auto home = environmentValue("HOME"); home && !home->empty()) {
        std::error_code error;
        fs::path absolute = fs::absolute(fs::path(*home), error);
        return error ? fs::path(*home) : absolute;
    }
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return fs::path(entry->pw_dir);
    return fs::path("/");
}

fs::path applicationDataFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share") / kApplicationFolderName;
}

fs::path applicationConfigFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config") / kApplicationFolderName;
}

fs::path standardizedPath(const fs::path& path)
{
    fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
    fs::path normal = absolute.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty last element ("/a/c/").
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

bool sameFolder(const fs::path& one, const fs::path& other)
{
    if (!one.is_absolute() || !other.is_absolute())
        return false;
    if (standardizedPath(one) == standardizedPath(other))
        return true;
    std::error_code error;
    return fs::equivalent(one, other, error) && !error;
}

std::string lastPathComponent(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? std::string() : std::string("/");
    size_t slash = path.rfind('/', end);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

std::optional<fs::path> programBesideThisOne(const std::string& name)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    fs::path program = self.parent_path() / name;
    if (::access(program.c_str(), X_OK) != 0 || fs::is_directory(program, error))
        return std::nullopt;
    return program;
}

} // namespace tollin
