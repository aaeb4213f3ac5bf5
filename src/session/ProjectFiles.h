#pragma once

#include "Completion.h"

#include <QFuture>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tollin {

// A conversation's project files and folders, offered after "@": from git where a folder is a
// repository (tracked files and untracked ones its ignore rules allow), else from a walk of the
// folder that skips hidden items and the usual build and bookkeeping folders.
namespace ProjectFiles {

// The most paths taken from one folder; a folder also stops adding once the list holds this many.
inline constexpr std::size_t limit = 50'000;

// The names that a walk neither lists nor enters.
const std::set<std::string, std::less<>>& skippedNames();

// The candidates of the folders, in order: files as found (those of a later folder behind its name
// and "/"), then every folder that holds one, and each later folder itself. Never fails: a folder
// that cannot be read gives nothing. Blocks while git runs or the walk goes on.
std::vector<MentionCandidate> listNow(const std::vector<std::filesystem::path>& folders);

// `listNow` on a thread of the shared pool.
QFuture<std::vector<MentionCandidate>> list(std::vector<std::filesystem::path> folders);

} // namespace ProjectFiles

} // namespace tollin
