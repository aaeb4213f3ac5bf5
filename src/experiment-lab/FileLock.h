#pragma once

// An exclusive lock on a file, for the lab's own sources.

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tollin {

// An exclusive flock on a file, made when missing, held until destruction; waits for whoever
// holds it. Every process that opens the same file shares the lock, so work done under it runs
// one at a time across the app, the tools servers and the command line.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file)
    {
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        int result = m_fd < 0 ? -1 : 0;
        while (result == 0 && ::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                result = -1;
        }
        if (result != 0) {
            const std::error_code error(errno, std::generic_category());
            if (m_fd >= 0)
                ::close(m_fd);
            throw std::filesystem::filesystem_error("could not lock", file, error);
        }
    }
    ~FileLock() { ::close(m_fd); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace tollin
