#include "PDFCheck.h"

#include "Files.h"
#include "Paths.h"
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// How long one wait for the child lasts: a cancel is seen within this.
constexpr std::chrono::milliseconds kPoll{20};

} // namespace

PDFCheck checkPDF(const fs::path& checker, const fs::path& file, const CancelToken& cancel,
                  std::chrono::milliseconds limit)
{
    const int descriptor = openRegularFile(file);
    if (descriptor < 0)
        return PDFCheck::doesNotOpen;
    const PDFCheck checked = checkPDF(checker, descriptor, cancel, limit);
    ::close(descriptor);
    return checked;
}

PDFCheck checkPDF(const fs::path& checker, int descriptor, const CancelToken& cancel,
                  std::chrono::milliseconds limit)
{
    // The child writes a byte for each page it has read: the pipe tells its progress, and its
    // end that the child is done.
    int progress[2];
    if (::pipe2(progress, O_CLOEXEC) != 0)
        return PDFCheck::doesNotOpen;
    ProcessStart start;
    start.executable = checker.string();
    // The file is the child's standard input, which it opens by its name in /proc.
    start.arguments = {"/proc/self/fd/0"};
    start.environment = processEnvironment();
    start.input = ChildStream::fromDescriptor(descriptor);
    start.output = ChildStream::fromDescriptor(progress[1]);
    // Should this process die meanwhile (a crash), a child spinning on the file goes with it.
    start.diesWithParent = true;
    pid_t pid = -1;
    try {
        pid = startProcess(start);
    } catch (const std::system_error&) {
        ::close(progress[0]);
        ::close(progress[1]);
        return PDFCheck::doesNotOpen;
    }
    ::close(progress[1]);

    auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    bool cancelled = false;
    while (!ended) {
        if (cancel.isCancelled()) {
            cancelled = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        pollfd waiting{progress[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(kPoll.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char bytes[256];
        const ssize_t got = ::read(progress[0], bytes, sizeof bytes);
        if (got > 0)
            deadline = std::chrono::steady_clock::now() + limit;
        else if (got == 0 || errno != EINTR)
            ended = true;
    }
    ::close(progress[0]);
    // A child may close its output and still run: the limit and a cancel hold until it has ended.
    if (ended && !waitForProcessEnd(pid, deadline, [&] { return cancel.isCancelled(); })) {
        ended = false;
        cancelled = cancel.isCancelled();
    }
    if (!ended)
        ::kill(pid, SIGKILL);
    const int status = waitForProcessExit(pid);
    if (cancelled)
        return PDFCheck::cancelled;
    return ended && status == 0 ? PDFCheck::opens : PDFCheck::doesNotOpen;
}

std::optional<fs::path> pdfCheckerBesideExecutable()
{
    return programBesideThisOne("tollin-pdf-check");
}

} // namespace tollin
