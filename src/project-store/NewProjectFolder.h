#pragma once

#include <filesystem>
#include <string>

namespace tollin {

// Fresh, uniquely named folders for projects that start without a folder of their own.
namespace NewProjectFolder {

// "VandrelTollin" in the home folder; nothing is created by asking.
std::filesystem::path defaultRoot();

// The name made safe for a folder: trimmed, "/" and ":" as "-", no leading or trailing spaces or
// full stops (so the folder is never hidden), "Untitled" when nothing is left.
std::string cleanedName(const std::string& name);

// Creates root/<name>, or root/<name> 2, 3, ... when taken, creating the root when missing.
// Each candidate is taken by creating it, so racing calls get different folders. Throws
// std::filesystem::filesystem_error.
std::filesystem::path create(const std::string& name, const std::filesystem::path& root);

} // namespace NewProjectFolder

} // namespace tollin
