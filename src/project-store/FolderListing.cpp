/*
 * Reads one folder in a single pass, without descending, then sorts what it kept with folders
 * ahead of files.
 */
#include "FolderListing.h"

#include "Text.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// Whole names are compared, case included, so ".gitignore" stays listed.
bool isHiddenName(const std::string& name)
{
    return name == ".git" || name == ".DS_Store" || name == ".tollin";
}

} // namespace

std::vector<FolderEntry> FolderListing::entries(const fs::path& folder)
{
    std::vector<FolderEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (isHiddenName(name))
            continue;
        // Taking the error here keeps one unreadable entry from ending the listing; the iterator
        // itself still throws.
        std::error_code error;
        // is_directory follows links; a broken link or an unreadable entry counts as a file.
        bool isDirectory = entry.is_directory(error) && !error;
        entries.push_back({entry.path(), isDirectory});
    }

    const NaturalOrder order;
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const FolderEntry& a, const FolderEntry& b) {
                         // A mixed pair is settled by kind alone: folder "z" precedes file "a".
                         if (a.isDirectory != b.isDirectory)
                             return a.isDirectory;
                         return order.less(a.name(), b.name());
                     });
    return entries;
}

} // namespace tollin
