#include "PDFCheck.h"

#include "Process.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// How often the child is looked at while it runs: a cancel is seen within this.
constexpr std::chrono::milliseconds kPoll{10};

// The child's exit status, or none while it runs (or when it cannot be waited for: -1).
std::optional<int> exitStatus(pid_t pid)
{
    int status = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(pid, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == 0)
        return std::nullopt;
    if (ended < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

PDFCheck checkPDF(const fs::path& checker, const fs::path& file, const CancelToken& cancel,
                  std::chrono::milliseconds limit)
{
    ProcessStart start;
    start.executable = checker.string();
    start.arguments = {file.string()};
    start.environment = processEnvironment();
    pid_t pid = -1;
    try {
        pid = startProcess(start);
    } catch (const std::system_error&) {
        return PDFCheck::doesNotOpen;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const std::optional<int> status = exitStatus(pid))
            return *status == 0 ? PDFCheck::opens : PDFCheck::doesNotOpen;
        const bool cancelled = cancel.isCancelled();
        if (cancelled || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            waitForProcessExit(pid);
            return cancelled ? PDFCheck::cancelled : PDFCheck::doesNotOpen;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

std::optional<fs::path> pdfCheckerBesideExecutable()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    fs::path checker = self.parent_path() / "tollin-pdf-check";
    if (::access(checker.c_str(), X_OK) != 0 || fs::is_directory(checker, error))
        return std::nullopt;
    return checker;
}

} // namespace tollin
