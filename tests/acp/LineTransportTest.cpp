/*
 * Checks the way lines travel, from cutting raw bytes into lines up to transports over real pipes
 * and in memory. In the pipe tests, bytes the test writes come out of the transport's stream as
 * lines, and what is sent comes out of the second pipe. Reading to the end returns only once the
 * writing side is closed, so the tests close before they collect or do the two in separate
 * threads. Writes larger than a pipe holds block until someone reads, which several tests rely on.
 */
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

#include "ConnectionError.h"
#include "LineTransport.h"
#include "LogCapture.h"

namespace tollin {
namespace {

TEST(LineSplitter, CutsAtLineFeedsOnlyAndRemembersWhatWasSearched)
{
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::string buffer;
        std::int64_t scanFrom;
    };
    // After "ab" and "c\nd" the line abc is out, d waits in the buffer, and scanFrom is 1 because
    // that byte has been searched already. A carriage return stays part of its line.
    const Case cases[] = {
        {{"a\nb\n"}, {"a", "b"}, "", 0},
        {{"ab", "c\nd"}, {"abc"}, "d", 1},
        {{"x\r\n"}, {"x\r"}, "", 0},
        {{"\n\n"}, {"", ""}, "", 0},
        {{"tail"}, {}, "tail", 4},
        {{"a", "b", "c", "\n"}, {"abc"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reads.front());
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& read : c.reads)
            for (auto& line : splitter.append(read))
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(splitter.buffer(), c.buffer);
        EXPECT_EQ(splitter.scanFrom(), c.scanFrom);
    }
}

TEST(LineSplitter, ReadsThroughALineLongerThanTheLimitWithoutKeepingIt)
{
    // With a limit of 4, abcd just fits, while ab, cd, ef, gh arrive in four reads and are
    // reported as one skipped line of 8 bytes. A long line whose line feed has not come yet is
    // neither kept in the buffer nor reported.
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::vector<std::int64_t> skipped;
        std::string buffer;
    };
    // A limit of 4 bytes stands for the real one.
    const Case cases[] = {
        {{"abcd\n"}, {"abcd"}, {}, ""},
        {{"abcde\nok\n"}, {"ok"}, {5}, ""},
        {{"ab", "cd", "ef", "gh\nok\nne"}, {"ok"}, {8}, "ne"},
        {{"abcdefgh", "ijk"}, {}, {}, ""},
        {{"abcdefgh", "\n\nabcdefg\nx\n"}, {"", "x"}, {8, 7}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reads.front());
        LineSplitter splitter(4);
        std::vector<std::string> lines;
        for (const auto& read : c.reads)
            for (auto& line : splitter.append(read))
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(splitter.takeSkipped(), c.skipped);
        // Taking the skipped lengths also clears them, so no line is reported twice.
        EXPECT_TRUE(splitter.takeSkipped().empty());
        EXPECT_EQ(splitter.buffer(), c.buffer);
        // Whatever is left in the buffer has been searched to its end.
        EXPECT_EQ(splitter.scanFrom(), std::int64_t(c.buffer.size()));
    }
    EXPECT_EQ(LineSplitter::maximumLineLength, 64 * 1024 * 1024);
}

// Blocks until the stream ends, so the input must be closed by then or by another thread.
std::vector<std::string> drain(LineStream& stream)
{
    std::vector<std::string> lines;
    while (auto line = stream.next())
        lines.push_back(*line);
    return lines;
}

// A transport reading from `toTransport` and writing into `fromTransport`, with the test's ends.
struct Pipes {
    int toTransport[2];
    int fromTransport[2];
    std::shared_ptr<PipeTransport> transport;

    Pipes()
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(pipe(toTransport), 0);
        EXPECT_EQ(pipe(fromTransport), 0);
        // The transport gets the reading end of one pipe and the writing end of the other; the
        // destructor below closes just the two ends the test keeps.
        transport = PipeTransport::create(toTransport[0], fromTransport[1]);
    }
    ~Pipes()
    {
        closeInput();
        // A test that closes this end itself sets it to -1. Closing twice could hit an unrelated
        // file that was given the same number.
        if (fromTransport[0] >= 0)
            close(fromTransport[0]);
    }
    // Blocks while the pipe is full. A failed assertion leaves only this function, not the test
    // that called it.
    void write(std::string_view bytes) { ASSERT_EQ(::write(toTransport[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void closeInput()
    {
        if (toTransport[1] >= 0)
            close(toTransport[1]);
        toTransport[1] = -1;
    }
    // The read returns 0 only when no writing end is open, so the transport has to be closed for
    // this to finish.
    std::string readAll()
    {
        std::string bytes;
        char buffer[4096];
        ssize_t count;
        while ((count = read(fromTransport[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(count));
        return bytes;
    }
};

TEST(PipeTransport, DeliversWholeLinesAndDropsAnUnfinishedTail)
{
    Pipes pipes;
    pipes.write("{\"a\":1}\r\nsecond\n\n");
    pipes.write("tail");
    pipes.closeInput();
    EXPECT_EQ(drain(*pipes.transport->lines()),
              (std::vector<std::string>{"{\"a\":1}\r", "second", ""}));
}

// A line only too long is dropped, and the log says that it is too long, not that it is no
// JSON-RPC; the next line still arrives.
TEST(PipeTransport, ALineOverTheLimitIsSkippedAsTooLong)
{
    // Declared before the pipes, so it is still there while they and the transport are taken down.
    test::LogCapture logs;
    Pipes pipes;
    const std::string line(LineSplitter::maximumLineLength + 1, ' ');
    // The line is far larger than a pipe, so this write can finish only while the transport is
    // reading.
    std::thread writer([&] {
        pipes.write(line + "\n{}\n");
        pipes.closeInput();
    });
    EXPECT_EQ(drain(*pipes.transport->lines()), std::vector<std::string>{"{}"});
    writer.join();
    EXPECT_EQ(test::LogCapture::lines(),
              std::vector<std::string>{"jsonrpc: skipped a line that is too long (" +
                                       std::to_string(line.size()) + " bytes)"});
}

TEST(PipeTransport, DrainingTakesEveryLineAlreadyInThePipe)
{
    Pipes pipes;
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += "line " + std::to_string(i) + "\n";
    std::thread writer([&] { pipes.write(many); }); // more than the pipe holds at once
    // The join returns only because the transport reads on its own: the lines come to 98890 bytes,
    // and nobody has taken one yet.
    writer.join();
    EXPECT_TRUE(pipes.transport->drain(std::chrono::seconds(10)));
    // Counts the lines put into the stream, whether or not they were taken.
    EXPECT_EQ(pipes.transport->lines()->added(), 10000u);

    // Nobody ends the input: draining an empty pipe returns at once, and a bound is kept.
    EXPECT_TRUE(pipes.transport->drain(std::chrono::milliseconds(0)));
}

// A partner that writes faster than its lines are taken is held back by the pipe: the transport
// keeps about its bound of lines and no more, and once they are taken every line arrives, in
// order.
TEST(PipeTransport, APartnerThatOutwritesTheReaderIsHeldBackAndLosesNothing)
{
    Pipes pipes;
    // Eight times the bound, in lines of 1000 bytes plus the line feed, so an unbounded transport
    // would clearly overshoot.
    const std::size_t lines = 8 * PipeTransport::heldBytes / 1000;
    std::atomic<std::size_t> written = 0;
    std::thread writer([&] {
        std::string batch;
        for (std::size_t i = 0; i < lines; ++i) {
            std::string number = std::to_string(i);
            batch += number + std::string(1000 - number.size(), ' ') + "\n";
            if (batch.size() >= 64 * 1024 || i + 1 == lines) {
                pipes.write(batch);
                // Counted after the write returns, so the number stands still while the writer is
                // blocked.
                written += batch.size();
                batch.clear();
            }
        }
        pipes.closeInput();
    });
    // Nobody takes a line until the writer is held back (or, without a bound, has written all).
    for (std::size_t before = SIZE_MAX; written != before && written < lines * 1001;) {
        // The same count twice, 300 ms apart, is taken to mean that the writer is held back.
        before = written;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The extra 1 MiB leaves room for bytes in the pipe and in a read under way.
    EXPECT_LT(written, PipeTransport::heldBytes + 1024 * 1024);

    std::size_t taken = 0;
    bool inOrder = true;
    while (auto line = pipes.transport->lines()->next()) {
        // stoul stops at the padding, so it gives the number at the start of the line. One flag is
        // kept instead of a check per line, to avoid thousands of failures from one lost line.
        inOrder = inOrder && line->size() == 1000 && std::stoul(*line) == taken;
        ++taken;
    }
    writer.join();
    EXPECT_EQ(taken, lines);
    EXPECT_TRUE(inOrder);
}

// Closing while the reading is held back ends it: the reading thread lets go of the transport.
TEST(PipeTransport, CloseWhileHeldBackEndsTheReading)
{
    Pipes pipes;
    // A full pipe now answers EAGAIN instead of blocking the test for good.
    ASSERT_EQ(fcntl(pipes.toTransport[1], F_SETFL, O_NONBLOCK), 0);
    const std::string batch(64 * 1024 - 1, 'x');
    std::size_t written = 0;
    // Ten refusals in a row, 50 ms apart, count as held back. The limit on the bytes ends the loop
    // if the transport never stops reading.
    for (int refused = 0; refused < 10 && written < 4 * PipeTransport::heldBytes;) {
        if (::write(pipes.toTransport[1], (batch + "\n").data(), batch.size() + 1) > 0) {
            written += batch.size() + 1;
            refused = 0;
        } else {
            ASSERT_EQ(errno, EAGAIN);
            ++refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_LT(written, 4 * PipeTransport::heldBytes);
    // The weak pointer does not keep the transport alive, so once the test drops its own reference
    // it shows whether the reading thread still holds one. The wait is at most 10 seconds.
    std::weak_ptr<PipeTransport> reading = pipes.transport;
    pipes.transport->close();
    pipes.transport.reset();
    for (int i = 0; i < 200 && !reading.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(reading.expired());
}

TEST(PipeTransport, WritesEachLineWholeWithOneLineFeed)
{
    Pipes pipes;
    pipes.transport->send("{}");
    // Lines from many threads at once never interleave.
    std::vector<std::thread> senders;
    // Eight threads send 20 lines each, every line made of one letter. At 10000 bytes a line is
    // longer than the 4096 that Linux writes to a pipe in one piece, so the transport itself must
    // keep lines apart.
    for (char c = 'a'; c < 'a' + 8; ++c)
        senders.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i)
                pipes.transport->send(std::string(10000, c));
        });
    std::string bytes;
    // Started before the joins, since the senders block once the pipe is full. Closing the
    // transport after them is what lets this thread finish.
    std::thread reader([&] { bytes = pipes.readAll(); });
    for (auto& sender : senders)
        sender.join();
    pipes.transport->close();
    reader.join();

    ASSERT_EQ(bytes.substr(0, 3), "{}\n");
    LineSplitter splitter;
    auto lines = splitter.append(bytes.substr(3));
    EXPECT_EQ(lines.size(), 160u);
    // A letter from another thread inside a line would make it differ from its first letter
    // repeated.
    for (const auto& line : lines)
        EXPECT_EQ(line, std::string(10000, line.front()));
    EXPECT_TRUE(splitter.buffer().empty());
}

TEST(PipeTransport, WritingIntoAGoneReaderThrowsInsteadOfSignalling)
{
    Pipes pipes;
    close(pipes.fromTransport[0]);
    pipes.fromTransport[0] = -1;
    // With SIGPIPE at its default the process would end here.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    try {
        pipes.transport->send("{}");
        FAIL() << "the write succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EPIPE);
    }
    // A signal merely blocked during the write would still be pending here.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(PipeTransport, CloseEndsTheStreamAndStopsWriting)
{
    Pipes pipes;
    pipes.write("one\n");
    auto stream = pipes.transport->lines();
    // Waits until the line has arrived, so the close below cannot overtake it.
    EXPECT_EQ(stream->next(), "one");
    pipes.transport->close();
    EXPECT_EQ(stream->next(), std::nullopt);
    EXPECT_THROW(pipes.transport->send("{}"), std::system_error);
    EXPECT_EQ(pipes.readAll(), ""); // the writing end was closed
}

TEST(MemoryTransport, PairsCarryLinesBothWaysUntilClosed)
{
    auto [a, b] = MemoryTransport::pair();
    a->send("to b");
    b->send("to a");
    EXPECT_EQ(b->lines()->next(), "to b");
    EXPECT_EQ(a->lines()->next(), "to a");

    a->send("last");
    a->close();
    // Sending after the close is silently ignored here, while a closed PipeTransport throws.
    a->send("dropped");
    // The line sent before the close still arrives, and closing one side ends the streams of both.
    EXPECT_EQ(drain(*b->lines()), std::vector<std::string>{"last"});
    EXPECT_EQ(a->lines()->next(), std::nullopt);

    // Without a partner there is nowhere to send, and that is reported as a closed connection.
    MemoryTransport lonely;
    try {
        lonely.send("{}");
        FAIL() << "an unpaired transport sent";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error, ConnectionError::closed());
    }
}

TEST(LineStream, EndsWithItsErrorAfterTheLinesBeforeIt)
{
    LineStream stream;
    stream.yield("a");
    stream.finish(std::make_exception_ptr(std::runtime_error("broken")));
    // The first finish decides: this one does not clear the error, and the line yielded after it
    // is not delivered.
    stream.finish();
    stream.yield("b");
    EXPECT_EQ(stream.next(), "a");
    EXPECT_THROW(stream.next(), std::runtime_error);
}

} // namespace
} // namespace tollin
