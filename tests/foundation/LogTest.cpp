#include "Log.h"

#include "Files.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tollin {
namespace {

using test::TemporaryFolder;

// What the default sink writes to standard error while `write` runs.
template <typename Write> std::string standardErrorOf(Write write)
{
    TemporaryFolder folder;
    const auto file = folder / "stderr";
    const int captured = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(captured, 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(captured, STDERR_FILENO);
    const LogSink previous = setLogSink(nullptr);
    write();
    setLogSink(previous);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(captured);
    return readFile(file).value_or("(unreadable)");
}

// Messages carry text from outside (an agent's error, a method name, a file name): on standard
// error each stays one line, and nothing in it reaches the terminal as a control.
TEST(Log, StandardErrorGetsOneLineOfPrintableTextPerMessage)
{
    constexpr Logger log("acp");
    struct Case {
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"could not load a session: gone\n2026-12-16 ERROR fake",
         "acp: could not load a session: gone\\n2026-12-16 ERROR fake\n"},
        {"a\r\nb", "acp: a\\r\\nb\n"},
        {"\x1b]0;title\x07\x1b[2Jcleared", "acp: \\x1b]0;title\\x07\\x1b[2Jcleared\n"},
        {std::string("nul\0del\x7f", 8), "acp: nul\\x00del\\x7f\n"},
        // C1 controls in UTF-8 (here CSI, U+009B) are controls to some terminals too.
        {"\xc2\x9b"
         "31mred",
         "acp: \\u009b31mred\n"},
        // Tabs, other text and bytes that are not UTF-8 pass unchanged.
        {"tab\there, \xc3\xa9t\xc3\xa9 \xe2\x86\x92 \\n \xc2", "acp: tab\there, \xc3\xa9t\xc3\xa9 "
                                                               "\xe2\x86\x92 \\n \xc2\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(standardErrorOf([&] { log.error("{}", c.message); }), c.written) << c.message;
}

// Threads that log at once never cut into each other's lines, escaped text included.
TEST(Log, MessagesFromSeveralThreadsStayWholeLines)
{
    constexpr Logger log("session");
    constexpr int kEach = 200;
    const std::string written = standardErrorOf([&] {
        std::vector<std::thread> threads;
        for (const char* text : {"first\nfake: line", "second\r\x1b[2K"})
            threads.emplace_back([&log, text] {
                for (int i = 0; i < kEach; ++i)
                    log.error("{}", text);
            });
        for (std::thread& thread : threads)
            thread.join();
    });
    std::istringstream lines(written);
    int first = 0;
    int second = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "session: first\\nfake: line")
            ++first;
        else if (line == "session: second\\r\\x1b[2K")
            ++second;
        else
            ADD_FAILURE() << "a line that no thread logged: " << line;
    }
    EXPECT_EQ(first, kEach);
    EXPECT_EQ(second, kEach);
}

} // namespace
} // namespace tollin
