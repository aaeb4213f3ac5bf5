#pragma once

#include "ContentBlock.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

// The "@" mentions of a message: the text that mentions a path, and the resource links that point
// the agent at the mentioned files on disk.
namespace Mentions {

// "@" and the path; between double quotes when the path holds white space or ends with one of
// ".,;:!?)" (nothing is escaped: a quote inside is read as the name's own as long as the name up
// to it names nothing). A path "~" or "~/..." is written after "./", as it would otherwise read
// as the home folder.
std::string reference(std::string_view path);

// The whole text as one text block, then one resource link for each mention, in order, that
// names an existing file or folder: an absolute path, "~" or a path below it, or a path in the
// first folder, or in a later folder when it begins with that folder's name and "/" (the first
// folder wins). A quoted mention closes at the first quote up to which it names something, else
// at its first quote. A mention that names nothing, or a file already linked (with or without a
// trailing "/"), adds nothing. Asks the file system.
std::vector<ContentBlock> blocks(std::string_view text,
                                 const std::vector<std::filesystem::path>& folders);

} // namespace Mentions

} // namespace tollin
