#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollin {

// The incoming lines of a transport: a first-in first-out stream that ends once, normally or
// with an error. Any thread may produce; there is one consumer. It holds any number of lines;
// a producer that reads from a partner asks for room first, so that a partner who writes faster
// than its lines are taken is held back rather than stored.
class LineStream {
public:
    // Adds a line; a line added after the end is dropped.
    void yield(std::string line);
    // Waits while the lines not yet taken hold `bytes` or more (each line counted with a little
    // for its own keeping); returns at once when the stream has ended.
    void waitForRoom(std::size_t bytes);
    // How many lines have been added before the end, taken or not.
    std::uint64_t added();
    // Ends the stream after the lines already added; only the first end counts.
    void finish(std::exception_ptr error = nullptr);

    // The next line, waiting for one; none at the end. Throws the error the stream ended with
    // once every line before it has been taken.
    std::optional<std::string> next();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_taken;
    std::deque<std::string> m_lines;
    std::size_t m_held = 0; // bytes of the lines not yet taken
    std::uint64_t m_added = 0;
    bool m_finished = false;
    std::exception_ptr m_error;
};

// Cuts bytes into lines at line feeds. Only the line feed ends a line: a carriage return before
// it stays in the line. A line longer than the limit is read through and dropped without being
// kept, so a partner that never writes a line feed cannot make us hold its output.
class LineSplitter {
public:
    static constexpr std::int64_t maximumLineLength = 64 * 1024 * 1024;

    explicit LineSplitter(std::int64_t limit = maximumLineLength) : m_limit(limit) {}

    // The lines that the new bytes complete, each in storage of its own.
    std::vector<std::string> append(std::string_view bytes);
    // The lengths of the lines dropped for their length since the last call, oldest first.
    std::vector<std::int64_t> takeSkipped();

    // Bytes received after the last complete line.
    const std::string& buffer() const { return m_buffer; }
    // How many bytes at the start of the buffer are known to hold no line feed, so that every
    // byte is searched only once however the input is cut.
    std::int64_t scanFrom() const { return m_scanFrom; }

private:
    std::int64_t m_limit;
    std::string m_buffer;
    std::int64_t m_scanFrom = 0;
    std::optional<std::int64_t> m_skipping; // the length so far of a line being dropped
    std::vector<std::int64_t> m_skipped;
};

// Whole lines of bytes between two peers, one message a line.
class LineTransport {
public:
    virtual ~LineTransport() = default;

    // Writes one line (given without its line feed); returns once written. Throws on failure.
    virtual void send(std::string_view line) = 0;
    // The incoming lines; every call returns the same stream.
    virtual std::shared_ptr<LineStream> lines() = 0;
    // Ends the incoming stream and stops writing. Does not throw.
    virtual void close() = 0;
};

// A transport over two pipes: a child's standard output and input, or a tool's own standard
// input and output. A thread of its own reads and splits; it keeps the transport alive until the
// end of input or close(). It stops reading while the lines not yet taken hold `heldBytes`, so
// the pipe holds back a partner that writes faster than its lines are handled.
class PipeTransport final : public LineTransport,
                            public std::enable_shared_from_this<PipeTransport> {
public:
    static constexpr std::size_t heldBytes = 16 * 1024 * 1024;

    // Takes ownership of both descriptors and starts reading. Throws std::system_error when the
    // reading thread cannot be set up.
    static std::shared_ptr<PipeTransport> create(int readingFD, int writingFD);
    ~PipeTransport() override;
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    // Whole lines under one lock, so two senders never interleave. A pipe whose reader has gone
    // fails with std::system_error (EPIPE) instead of a signal.
    void send(std::string_view line) override;
    std::shared_ptr<LineStream> lines() override { return m_stream; }
    // Stops reading, ends the stream normally and closes the writing side. The reading
    // descriptor stays open until the transport goes.
    void close() override;
    // Closes the writing side only, so that the partner reads the end of its input, and goes on
    // reading. Never waits: a line being written meanwhile is written whole, and the side closes
    // after it. Lines sent later fail with std::system_error (EPIPE).
    void closeWriting();

    // Waits until every byte written into the pipe before the call has been read and its lines
    // handed to the stream, or the input has ended, but no longer than `bound`: whoever keeps
    // the pipe open may go on writing. Says whether it got that far.
    bool drain(std::chrono::milliseconds bound);

private:
    PipeTransport(int readingFD, int writingFD, int wakeFD);
    void readUntilEnd();

    int m_reading;
    int m_wake; // an eventfd that tells the reading thread to stop
    std::mutex m_writingLock;
    int m_writing;
    std::atomic<bool> m_writingEnds = false; // set by closeWriting(), which a writer may finish
    std::mutex m_stateLock; // held while reading and splitting, so drain() sees either
    std::condition_variable m_read; // signalled after every read
    bool m_readingEnded = false;
    LineSplitter m_state;
    std::shared_ptr<LineStream> m_stream = std::make_shared<LineStream>();
};

// Two transports in one process, each writing into the other's stream; for tests.
class MemoryTransport final : public LineTransport {
public:
    // A transport without a peer: sending throws ConnectionError::closed().
    MemoryTransport() = default;
    static std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> pair();

    void send(std::string_view line) override;
    std::shared_ptr<LineStream> lines() override { return m_stream; }
    // Ends the peer's stream and this one's; later lines sent to the peer are dropped.
    void close() override;

private:
    std::shared_ptr<LineStream> m_stream = std::make_shared<LineStream>();
    std::mutex m_peerLock;
    std::shared_ptr<LineStream> m_peer;
};

} // namespace tollin
