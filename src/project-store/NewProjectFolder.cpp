#include "NewProjectFolder.h"

#include "Paths.h"
#include "Text.h"

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace tollin {

namespace fs = std::filesystem;

fs::path NewProjectFolder::defaultRoot()
{
    return homeFolder() / "VandrelTollin";
}

std::string NewProjectFolder::cleanedName(const std::string& name)
{
    // On one line, as the project's own name: a line break in a folder's name trips the
    // scripts and shells that run in it.
    std::string cleaned = trimmedWhitespace(onOneLine(name));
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

namespace {

// The longest name a folder may have, in bytes, on the file systems people keep projects on.
constexpr size_t kLongestFolderName = 255;

// The name, with `suffix` after it, cut to whole characters so that both fit in a folder's name.
std::string fittingName(const std::string& name, const std::string& suffix)
{
    if (name.size() + suffix.size() <= kLongestFolderName)
        return name + suffix;
    std::string kept;
    for (std::string_view character : graphemeClusters(name)) {
        if (kept.size() + character.size() + suffix.size() > kLongestFolderName)
            break;
        kept += character;
    }
    // What the cut leaves at the end must not make the folder end in a space or a full stop.
    size_t end = kept.find_last_not_of(" .");
    kept.resize(end == std::string::npos ? 0 : end + 1);
    return (kept.empty() ? std::string("Untitled") : kept) + suffix;
}

} // namespace

fs::path NewProjectFolder::create(const std::string& name, const fs::path& root,
                                  const std::vector<Project>& projects)
{
    const std::string cleaned = cleanedName(name);
    std::set<fs::path> held;
    for (const Project& project : projects)
        for (const std::string& folder : project.folders)
            held.insert((fs::path(folder) / "").lexically_normal());
    fs::create_directories(root);
    // A name with its accents composed and the same name with them as combining marks look
    // alike, yet the file system keeps them as two folders side by side: a name the root holds
    // in either writing is taken.
    std::set<std::string> present;
    std::error_code listing;
    for (fs::directory_iterator entry(root, listing), end; !listing && entry != end;
         entry.increment(listing))
        present.insert(canonicallyComposed(entry->path().filename().native()));
    for (unsigned n = 1;; ++n) {
        const std::string candidateName =
            fittingName(cleaned, n == 1 ? "" : " " + std::to_string(n));
        fs::path candidate = root / candidateName;
        if (held.contains((candidate / "").lexically_normal()) ||
            present.contains(canonicallyComposed(candidateName)))
            continue;
        if (::mkdir(candidate.c_str(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            throw fs::filesystem_error("could not create the folder", candidate,
                                       std::error_code(errno, std::generic_category()));
    }
}

} // namespace tollin
