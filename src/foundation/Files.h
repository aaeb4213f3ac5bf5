#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace tollin {

// Opens the file for reading only when it is a regular file, and without blocking: a FIFO put in
// its place would hold the caller until a writer came, and a device (a link to /dev/zero) would be
// read without end. The descriptor, or -1; `info`, when given, receives the file's status.
int openRegularFile(const std::filesystem::path& path, struct stat* info = nullptr);

// Removes the file or folder (with its contents) at the path, ignoring every error, a missing
// file included.
void removeFileIfPresent(const std::filesystem::path& path) noexcept;

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it over
// the path, so that readers see either the old file or the whole new one. A file replaced keeps
// its permissions; a new one gets those of any new file. Throws
// std::filesystem::filesystem_error; on failure the temporary file is gone and the path untouched.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Creates an empty file with a fresh hidden name (".<name>.XXXXXX", the name cut short when it
// would not fit the file system's longest name) in the folder of the path and the permissions of
// a new file, for work that is renamed over the path once it is complete.
// Returns the open descriptor (closed on exec) and sets `temporary` to the file's path. Throws
// std::filesystem::filesystem_error.
int createTemporaryFileBeside(const std::filesystem::path& path, std::filesystem::path& temporary);

// Moves a file or folder, failing with EEXIST rather than replacing something at the target.
// Throws std::filesystem::filesystem_error.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file that cannot be used out of the way, never over anything, to
// "<name>.unreadable-<seconds since 1970>" in its folder (with "-<n>" added when that name is
// taken) and returns where it went. Throws std::filesystem::filesystem_error, with the code of the
// last attempt.
std::filesystem::path moveAsideUnreadable(const std::filesystem::path& path);

// An exclusive flock on a folder, held until destruction; waits for whoever holds it. Programs
// that read a file of the folder, change it and rename the new text over it take turns under it,
// so that none replaces the file with a text read before another's change. Where the folder
// cannot be opened or its file system keeps no such locks, nothing is held and the work goes on
// unguarded, as it would without the lock.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

// Where a chain of symbolic links starting at the path ends: the path itself when it is no link,
// else the last link's target (relative targets taken against their link's folder), whether or not
// that target exists. Writers use it to replace a linked file's target rather than the link.
// Throws std::filesystem::filesystem_error for a chain that loops.
std::filesystem::path followLinks(const std::filesystem::path& path);

// Writes all bytes to the descriptor, retrying short writes and interruptions. False on an error,
// with errno set.
bool writeAll(int fd, std::string_view bytes);

// Reads from the descriptor until its end, or until limit + 1 bytes were read (a caller that gets
// more than its limit knows the rest was not read). Stops quietly at a read error.
std::string readToEnd(int fd, std::size_t limit = static_cast<std::size_t>(-1));

// The whole file, or none when it cannot be opened or read, or holds more than `limit` bytes
// (then no more than limit + 1 bytes are read).
std::optional<std::string> readFile(const std::filesystem::path& path,
                                    std::size_t limit = static_cast<std::size_t>(-1));

// Where the hole of a sparse file that starts at the offset ends: the file's end when no data
// follows, the offset itself when there is data there or the file system cannot tell.
std::uint64_t holeEnd(int fd, std::uint64_t offset);

} // namespace tollin
