#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ProjectStore.h"

namespace tollin {

// Fresh, uniquely named folders for projects that start without a folder of their own.
namespace NewProjectFolder {

// "VandrelTollin" in the home folder; nothing is created by asking.
std::filesystem::path defaultRoot();

// The name made safe for a folder: on one line (line breaks and tabs as spaces), trimmed, "/"
// and ":" as "-", no leading or trailing spaces or full stops (so the folder is never hidden),
// "Untitled" when nothing is left.
std::string cleanedName(const std::string& name);

// Creates root/<name>, or root/<name> 2, 3, ... when taken, creating the root when missing. A
// name too long for a folder is cut, at a character's end, to leave room for the number.
// Each candidate is taken by creating it, so racing calls get different folders. A name the root
// holds already with its accents written another way (composed, or as combining marks) is taken
// too. A folder one of `projects` names is taken too, also while nothing is at its path: a
// project whose folder was deleted, or is on a disk not mounted yet, must not find a new
// project's files there later.
// Throws std::filesystem::filesystem_error.
std::filesystem::path create(const std::string& name, const std::filesystem::path& root,
                             const std::vector<Project>& projects = {});

} // namespace NewProjectFolder

} // namespace tollin
