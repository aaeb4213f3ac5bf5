#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tollin {

// The value of an environment variable, or none when it is not set.
std::optional<std::string> environmentValue(const char* name);

// The person's home folder: $HOME (a relative one taken against the working folder), else the
// passwd entry.
std::filesystem::path homeFolder();

// "${XDG_DATA_HOME:-$HOME/.local/share}/Vandrel Tollin": the database, Runs/ and Papers/.
std::filesystem::path applicationDataFolder();

// "${XDG_CONFIG_HOME:-$HOME/.config}/Vandrel Tollin": settings.toml and preferences.
std::filesystem::path applicationConfigFolder();

// An executable program of that name in the folder of the running one (the programs are built
// and installed side by side), or none.
std::optional<std::filesystem::path> programBesideThisOne(const std::string& name);

// A path made absolute against the working folder, with "." and ".." resolved lexically and no
// trailing separator (the root stays "/"). Links are not followed.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// Whether the two absolute paths name one folder: equal once standardized, or the same folder on
// disk (through a link). A relative path names none.
bool sameFolder(const std::filesystem::path& one, const std::filesystem::path& other);

// The last component of a path as a file URL names it: a trailing separator is ignored, and the
// root folder's last component is "/" itself (never empty, unlike filename()).
std::string lastPathComponent(const std::string& path);

} // namespace tollin
