#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tollin {

// Where the agent's file requests may reach: only strictly inside a project root. The part of a
// path that exists is canonicalized (every symbolic link followed), so a link inside the root
// that points outside it is refused; the part that does not exist yet is taken literally. A ".."
// piece is refused even where it would stay inside. Fails with JSONRPCError -32602 ("path must
// be absolute", "path is outside the project").
std::filesystem::path guardedPath(const std::string& path, const std::filesystem::path& root);

// The text of a regular UTF-8 file, whole when neither `line` (counted from 1) nor `limit` is
// given, else that window of its lines. A line ends at a line feed that does not follow a
// carriage return. The file is opened without blocking, so a FIFO or a device can never stall
// the caller: anything but a regular file is refused. Only the window's lines are kept as the
// file is read, so a window of a file of any size costs no more memory than the window; a whole
// file, or a window, of more than 64 MiB is refused. Fails with JSONRPCError -32603 carrying the
// system's description of the failure, or saying that the text is too large or not UTF-8.
std::string readText(const std::filesystem::path& file, std::optional<std::int64_t> line,
                     std::optional<std::int64_t> limit);

// Replaces the whole file with the text in one step (a temporary file renamed over it); a file
// that exists must be a regular one that we may write, and keeps its permissions; missing
// folders are not created. Fails with
// JSONRPCError -32603 carrying the system's description of the failure.
void writeText(const std::filesystem::path& file, const std::string& text);

} // namespace tollin
