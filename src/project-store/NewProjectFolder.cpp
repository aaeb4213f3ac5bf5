#include "NewProjectFolder.h"

#include <cerrno>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "Paths.h"
#include "Text.h"

namespace tollin {

namespace fs = std::filesystem;

fs::path NewProjectFolder::defaultRoot() { return homeFolder() / "VandrelTollin"; }

std::string NewProjectFolder::cleanedName(const std::string& name)
{
    std::string cleaned = trimmedWhitespace(name);
    for (char& c : cleaned) {
        // A NUL would end the name where the file system reads it.
        if (c == '/' || c == ':' || c == '\0')
            c = '-';
    }
    size_t start = cleaned.find_first_not_of(" .");
    if (start == std::string::npos)
        return "Untitled";
    size_t end = cleaned.find_last_not_of(" .");
    return cleaned.substr(start, end - start + 1);
}

fs::path NewProjectFolder::create(const std::string& name, const fs::path& root,
                                  const std::vector<Project>& projects)
{
    const std::string cleaned = cleanedName(name);
    std::set<fs::path> held;
    for (const Project& project : projects)
        for (const std::string& folder : project.folders)
            held.insert((fs::path(folder) / "").lexically_normal());
    fs::create_directories(root);
    for (unsigned n = 1;; ++n) {
        fs::path candidate = root / (n == 1 ? cleaned : cleaned + " " + std::to_string(n));
        if (held.contains((candidate / "").lexically_normal()))
            continue;
        if (::mkdir(candidate.c_str(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            throw fs::filesystem_error("could not create the folder", candidate,
                                       std::error_code(errno, std::generic_category()));
    }
}

} // namespace tollin
