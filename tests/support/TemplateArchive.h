#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tollin::test {

// Writes a .tar.gz (or a plain .tar) holding the given entries: a path ending in "/" is a folder,
// a path with " -> " a symbolic link, anything else a file holding its own path. Throws
// std::runtime_error when the file cannot be written.
void writeArchive(const std::filesystem::path& path, const std::vector<std::string>& entries,
                  bool gzip = true);

// As above, each entry with the permission bits it carries (0 for the usual: 0755 for a folder,
// 0644 for a file, 0777 for a link).
void writeArchiveWithModes(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, unsigned>>& entries,
                           bool gzip = true);

} // namespace tollin::test
