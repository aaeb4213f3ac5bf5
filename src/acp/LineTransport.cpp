#include "LineTransport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "ConnectionError.h"
#include "Log.h"

namespace tollin {

namespace {

// What a line costs to keep beyond its bytes, so that a flood of empty lines is bounded too.
constexpr std::size_t kLineKeeping = 64;

} // namespace

void LineStream::yield(std::string line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_held += line.size() + kLineKeeping;
        m_lines.push_back(std::move(line));
        ++m_added;
    }
    m_changed.notify_one();
}

void LineStream::waitForRoom(std::size_t bytes)
{
    std::unique_lock lock(m_mutex);
    m_taken.wait(lock, [&] { return m_held < bytes || m_finished; });
}

std::uint64_t LineStream::added()
{
    std::lock_guard lock(m_mutex);
    return m_added;
}

void LineStream::finish(std::exception_ptr error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        m_error = std::move(error);
    }
    m_changed.notify_all();
    m_taken.notify_all();
}

std::optional<std::string> LineStream::next()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_lines.empty() || m_finished; });
    if (!m_lines.empty()) {
        std::string line = std::move(m_lines.front());
        m_lines.pop_front();
        m_held -= line.size() + kLineKeeping;
        lock.unlock();
        m_taken.notify_all();
        return line;
    }
    if (m_error)
        std::rethrow_exception(m_error);
    return std::nullopt;
}

std::vector<std::string> LineSplitter::append(std::string_view bytes)
{
    // Only the new bytes are searched: the buffer is known to hold no line feed.
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t feed = bytes.find('\n', position);
        std::size_t end = feed == std::string_view::npos ? bytes.size() : feed;
        auto length = static_cast<std::int64_t>(end - position);
        if (m_skipping) {
            *m_skipping += length;
        } else if (static_cast<std::int64_t>(m_buffer.size()) + length > m_limit) {
            m_skipping = static_cast<std::int64_t>(m_buffer.size()) + length;
            std::string().swap(m_buffer);
        } else if (feed == std::string_view::npos) {
            m_buffer.append(bytes.substr(position));
        } else if (m_buffer.empty()) {
            lines.emplace_back(bytes.substr(position, end - position));
        } else {
            // The line takes the buffer's storage rather than a copy of it.
            m_buffer.append(bytes.substr(position, end - position));
            lines.push_back(std::move(m_buffer));
            m_buffer = std::string();
        }
        if (feed == std::string_view::npos)
            break;
        if (m_skipping) {
            m_skipped.push_back(*m_skipping);
            m_skipping.reset();
        }
        position = feed + 1;
    }
    m_scanFrom = static_cast<std::int64_t>(m_buffer.size());
    return lines;
}

std::vector<std::int64_t> LineSplitter::takeSkipped()
{
    std::vector<std::int64_t> skipped;
    skipped.swap(m_skipped);
    return skipped;
}

namespace {

// Linux has no per-descriptor way to turn a write into a closed pipe into an error: block
// SIGPIPE on this thread for the write (the signal goes to the writing thread) and take a
// SIGPIPE that the write raised before unblocking, so nothing else in the process changes.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeGuard()
    {
        if (m_raised && !m_wasPending) {
            timespec none{};
            while (sigtimedwait(&m_pipe, nullptr, &none) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
    bool m_raised = false;
};

constexpr std::size_t kReadSize = 64 * 1024;

// An over-long line is skipped like a line that is not a message, in the same log category.
constexpr Logger kLog("jsonrpc");

} // namespace

PipeTransport::PipeTransport(int readingFD, int writingFD, int wakeFD)
    : m_reading(readingFD), m_wake(wakeFD), m_writing(writingFD)
{
}

std::shared_ptr<PipeTransport> PipeTransport::create(int readingFD, int writingFD)
{
    int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        int error = errno;
        ::close(readingFD);
        ::close(writingFD);
        throw std::system_error(error, std::generic_category(), "could not create an eventfd");
    }
    std::shared_ptr<PipeTransport> transport(new PipeTransport(readingFD, writingFD, wake));
    std::thread([transport] { transport->readUntilEnd(); }).detach();
    return transport;
}

PipeTransport::~PipeTransport()
{
    ::close(m_reading);
    ::close(m_wake);
    if (m_writing >= 0)
        ::close(m_writing);
}

void PipeTransport::readUntilEnd()
{
    std::string chunk(kReadSize, '\0');
    pollfd watched[2] = {{m_reading, POLLIN, 0}, {m_wake, POLLIN, 0}};
    auto end = [this](std::exception_ptr error) {
        {
            std::lock_guard lock(m_stateLock);
            m_readingEnded = true;
        }
        m_read.notify_all();
        m_stream->finish(std::move(error));
    };
    for (;;) {
        // Not under the state lock: drain() must still see how far the reading has got.
        m_stream->waitForRoom(heldBytes);
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            end(std::make_exception_ptr(
                std::system_error(errno, std::generic_category(), "could not wait for input")));
            return;
        }
        if (watched[1].revents != 0)
            return; // close() ends the stream itself
        std::vector<std::int64_t> skipped;
        {
            // Read and hand on under the lock, so that drain() finds every byte either still in
            // the pipe or already in the stream.
            std::lock_guard lock(m_stateLock);
            ssize_t count = ::read(m_reading, chunk.data(), chunk.size());
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (count < 0) {
                int error = errno;
                m_readingEnded = true;
                m_read.notify_all();
                m_stream->finish(std::make_exception_ptr(
                    std::system_error(error, std::generic_category(), "could not read")));
                return;
            }
            if (count == 0) {
                // Bytes after the last line feed are no line and are dropped.
                m_readingEnded = true;
                m_read.notify_all();
                m_stream->finish();
                return;
            }
            for (auto& line :
                 m_state.append(std::string_view(chunk.data(), static_cast<std::size_t>(count))))
                m_stream->yield(std::move(line));
            skipped = m_state.takeSkipped();
        }
        m_read.notify_all();
        for (std::int64_t length : skipped)
            kLog.error("skipped a line that is too long ({} bytes)", length);
    }
}

bool PipeTransport::drain(std::chrono::milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(m_stateLock);
    for (;;) {
        int pending = 0;
        if (m_readingEnded || ::ioctl(m_reading, FIONREAD, &pending) != 0 || pending == 0)
            return true;
        if (m_read.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

void PipeTransport::send(std::string_view line)
{
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line).push_back('\n');
    int failure = 0;
    {
        std::lock_guard lock(m_writingLock);
        if (m_writingEnds) {
            failure = EPIPE;
        } else if (m_writing < 0) {
            failure = EBADF;
        } else {
            SigpipeGuard guard;
            std::size_t written = 0;
            while (written < bytes.size()) {
                ssize_t count = ::write(m_writing, bytes.data() + written, bytes.size() - written);
                if (count < 0) {
                    if (errno == EINTR)
                        continue;
                    failure = errno;
                    if (failure == EPIPE)
                        guard.raised();
                    break;
                }
                written += static_cast<std::size_t>(count);
            }
        }
    }
    // A closeWriting() that came while the line was being written left the closing to us.
    if (m_writingEnds)
        closeWriting();
    if (failure != 0)
        throw std::system_error(failure, std::generic_category(), "could not write a line");
}

void PipeTransport::close()
{
    std::uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(m_stateLock);
        m_readingEnded = true;
    }
    m_read.notify_all();
    m_stream->finish();
    std::lock_guard lock(m_writingLock);
    if (m_writing >= 0) {
        ::close(m_writing);
        m_writing = -1;
    }
}

void PipeTransport::closeWriting()
{
    // Set before trying the lock: a writer that holds it looks at the flag once it has let go.
    m_writingEnds = true;
    std::unique_lock lock(m_writingLock, std::try_to_lock);
    if (lock.owns_lock() && m_writing >= 0) {
        ::close(m_writing);
        m_writing = -1;
    }
}

std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>>
MemoryTransport::pair()
{
    auto a = std::make_shared<MemoryTransport>();
    auto b = std::make_shared<MemoryTransport>();
    {
        std::lock_guard lock(a->m_peerLock);
        a->m_peer = b->m_stream;
    }
    {
        std::lock_guard lock(b->m_peerLock);
        b->m_peer = a->m_stream;
    }
    return {a, b};
}

void MemoryTransport::send(std::string_view line)
{
    std::shared_ptr<LineStream> peer;
    {
        std::lock_guard lock(m_peerLock);
        peer = m_peer;
    }
    if (!peer)
        throw ConnectionError::closed();
    peer->yield(std::string(line));
}

void MemoryTransport::close()
{
    {
        std::lock_guard lock(m_peerLock);
        if (m_peer)
            m_peer->finish();
    }
    m_stream->finish();
}

} // namespace tollin
