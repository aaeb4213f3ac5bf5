#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tollin {

// One entry of a listed folder. A symbolic link keeps its own path.
struct FolderEntry {
    std::filesystem::path url;
    bool isDirectory = false; // also for a link whose target is a directory

    std::string name() const { return url.filename().string(); }
    bool operator==(const FolderEntry&) const = default;
};

// The direct entries of one folder for the files panel: bookkeeping names dropped, folders
// first, then names in the file manager's natural order (case-insensitive, "a9" before "a10").
namespace FolderListing {

// Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<FolderEntry> entries(const std::filesystem::path& folder);

} // namespace FolderListing

} // namespace tollin
