#include "Files.h"

#include "UTF8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The process's file-creation mask, read without changing it: umask() can only be read by setting
// it, and another thread creating a file in between would get no mask at all.
mode_t processUmask()
{
    if (auto status = readFile("/proc/self/status")) {
        if (size_t at = status->find("\nUmask:"); at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
    }
    return 022;
}

} // namespace

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

void removeFileIfPresent(const fs::path& path) noexcept
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

int createTemporaryFileBeside(const fs::path& path, fs::path& temporary)
{
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // A name may be as long as the file system allows, and the dot and suffix added to it must
    // not push the temporary's past that: the name is cut (between characters) to make room.
    constexpr std::size_t kLongestName = NAME_MAX;
    constexpr std::size_t kAdded =
        std::string_view(".").size() + std::string_view(".XXXXXX").size();
    std::string name = path.filename().string();
    if (name.size() > kLongestName - kAdded)
        name.resize(utf8BoundaryAtOrBefore(name, kLongestName - kAdded));
    std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno("could not create a temporary file", path, errno);
    // mkostemp makes the file 0600; the file gets the usual permissions of a new file.
    if (::fchmod(fd, 0666 & ~processUmask()) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        throwErrno("could not create a temporary file", path, error);
    }
    temporary = fs::path(pattern);
    return fd;
}

void writeFileAtomically(const fs::path& path, std::string_view bytes)
{
    fs::path temporary;
    int fd = createTemporaryFileBeside(path, temporary);

    int error = 0;
    // A file replaced keeps its permissions: a settings file the person made private stays
    // private, and a script stays executable.
    struct stat replaced {};
    if (::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        ::fchmod(fd, replaced.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && (!writeAll(fd, bytes) || ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throwErrno("could not write", path, error);
    }
}

void moveWithoutReplacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        throw fs::filesystem_error("could not move", from, to,
                                   std::error_code(errno, std::generic_category()));
}

fs::path moveAsideUnreadable(const fs::path& path)
{
    const std::string stem = path.filename().string() + ".unreadable-" +
                             std::to_string(static_cast<long long>(std::time(nullptr)));
    // Two in the same second get a counter rather than replace the first.
    constexpr int kAttempts = 100;
    for (int attempt = 0;; ++attempt) {
        fs::path aside =
            path.parent_path() / (attempt == 0 ? stem : stem + "-" + std::to_string(attempt));
        try {
            moveWithoutReplacing(path, aside);
            return aside;
        } catch (const fs::filesystem_error& error) {
            if (error.code() != std::errc::file_exists || attempt + 1 == kAttempts)
                throw;
        }
    }
}

FolderLock::FolderLock(const fs::path& folder)
{
    m_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    int result;
    do
        result = ::flock(m_fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

fs::path followLinks(const fs::path& path)
{
    // The kernel's own limit on links followed in one lookup.
    constexpr int kMaximumLinks = 40;
    fs::path current = path;
    for (int hops = 0; hops <= kMaximumLinks; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)))
            return current;
        fs::path target = fs::read_symlink(current);
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throwErrno("could not follow the links of", path, ELOOP);
}

int openRegularFile(const fs::path& path, struct stat* info)
{
    // Never as the controlling terminal, should the path name a terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (info)
        *info = status;
    return fd;
}

namespace {

// readToEnd, which also says whether a read failed (what came before the failure is returned).
std::string readUntilEnd(int fd, std::size_t limit, bool& failed)
{
    std::string bytes;
    char buffer[65536];
    failed = false;
    while (bytes.size() <= limit) {
        // Never more than one byte past the limit, which is how the caller sees it was passed.
        const std::size_t remaining = limit - bytes.size();
        const std::size_t wanted = remaining < sizeof buffer ? remaining + 1 : sizeof buffer;
        ssize_t count = ::read(fd, buffer, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        failed = count < 0;
        if (count <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(count));
    }
    return bytes;
}

} // namespace

std::string readToEnd(int fd, std::size_t limit)
{
    bool failed = false;
    return readUntilEnd(fd, limit, failed);
}

std::optional<std::string> readFile(const fs::path& path, std::size_t limit)
{
    // Only a regular file: a FIFO in its place would hold the caller until a writer came, and a
    // device (a link to /dev/zero) would be read without end.
    const int fd = openRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    bool failed = false;
    std::string bytes = readUntilEnd(fd, limit, failed);
    ::close(fd);
    if (failed || bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

std::uint64_t holeEnd(int fd, std::uint64_t offset)
{
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data >= 0)
        return std::max(offset, static_cast<std::uint64_t>(data));
    struct stat status {};
    if (errno == ENXIO && ::fstat(fd, &status) == 0)
        return std::max(offset, static_cast<std::uint64_t>(status.st_size));
    return offset;
}

} // namespace tollin
