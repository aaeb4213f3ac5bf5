#pragma once

#include <csignal>

#include <sys/resource.h>

namespace tollin::test {

// While it lives, no file this process writes may grow past the size given, as a quota or a
// full disk meets a write: such writes fail with EFBIG instead of raising SIGXFSZ, which is
// ignored meanwhile. Programs started meanwhile inherit the limit; they get the signal's
// default handling back, as every start gives it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace tollin::test
