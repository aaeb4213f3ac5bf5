#include "ACPPathGuard.h"

#include "Files.h"
#include "JSONRPCConnection.h"
#include "PermissionBits.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace tollin {
namespace {

namespace fs = std::filesystem;

// The path the guard gives, or "error <code>: <message>".
std::string guarded(const std::string& path, const fs::path& root)
{
    try {
        return guardedPath(path, root).string();
    } catch (const JSONRPCError& error) {
        return "error " + std::to_string(error.code()) + ": " + error.message();
    }
}

TEST(ACPPathGuard, PathsResolveOnlyStrictlyInsideTheRoot)
{
    test::TemporaryFolder folder;
    const fs::path real = fs::canonical(folder.path());
    fs::create_directories(real / "p" / "sub");
    fs::create_directories(real / "pq");
    fs::create_directories(real / "elsewhere");
    fs::create_symlink(real / "elsewhere", real / "p" / "out");
    fs::create_symlink(real / "p" / "sub", real / "p" / "in");
    fs::create_symlink(real / "nothing", real / "p" / "gone");
    fs::create_symlink(real / "p", real / "alias");
    const std::string p = (real / "p").string();
    const std::string outside = "error -32602: path is outside the project";

    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {p + "/x.txt", p + "/x.txt"},
        {p + "/./x.txt", p + "/x.txt"},
        {"/" + p + "//x.txt/", p + "/x.txt"},
        {p + "/new/dir/x.txt", p + "/new/dir/x.txt"},
        {p + "/in/x.txt", p + "/sub/x.txt"},
        {(real / "alias" / "x.txt").string(), p + "/x.txt"},
        {p, outside},
        {p + "/", outside},
        {p + "/sub/../x.txt", outside},
        {(real / "pq" / "x.txt").string(), outside},
        {p + "/out/x.txt", outside},
        {p + "/gone", outside},
        // The file system stops at a NUL: these would name p/x.txt and p/new.
        {p + std::string("/x.txt\0.py", 10), "error -32602: path holds a NUL character"},
        {p + std::string("/new\0/x.txt", 11), "error -32602: path holds a NUL character"},
        {"p/x.txt", "error -32602: path must be absolute"},
        {"", "error -32602: path must be absolute"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guarded(c.path, real / "p"), c.expected) << c.path;

    // A root reached through a link accepts paths written either way.
    EXPECT_EQ(guarded(p + "/x.txt", real / "alias"), p + "/x.txt");
    EXPECT_EQ(guarded(p + "/x.txt", "/"), outside);
    EXPECT_EQ(guarded(p + "/x.txt", real / "missing-root"), outside);
}

std::string read(const fs::path& file, std::optional<std::int64_t> line,
                 std::optional<std::int64_t> limit)
{
    try {
        return readText(file, line, limit);
    } catch (const JSONRPCError& error) {
        return "error " + std::to_string(error.code()) + ": " + error.message();
    }
}

// A read of a file in a test folder, and what it gives.
struct ReadCase {
    std::string file;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> limit;
    std::string expected;
};

TEST(ACPPathGuard, ReadsGiveTheWholeTextOrAWindowOfLines)
{
    test::TemporaryFolder folder;
    writeFileAtomically(folder / "abc", "a\nb\nc\n");
    writeFileAtomically(folder / "crlf", "a\r\nb\r\n");
    const auto none = std::nullopt;
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const std::int64_t tiny = std::numeric_limits<std::int64_t>::min();
    const std::vector<ReadCase> cases = {
        {"abc", none, none, "a\nb\nc\n"},
        {"abc", 2, 1, "b"},
        {"abc", 2, none, "b\nc\n"},
        {"abc", none, 2, "a\nb"},
        {"abc", 4, none, ""},
        {"abc", 5, none, ""},
        {"abc", 0, 1, "a"},
        {"abc", tiny, 1, "a"},
        {"abc", 1, 0, ""},
        {"abc", 1, tiny, ""},
        {"abc", 3, huge, "c\n"},
        {"abc", huge, huge, ""},
        {"crlf", 1, 1, "a\r\nb\r\n"},
        {"crlf", 2, none, ""},
        {"crlf", none, none, "a\r\nb\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(folder / c.file, c.line, c.limit), c.expected)
            << c.file << " " << c.line.value_or(-99) << " " << c.limit.value_or(-99);
}

TEST(ACPPathGuard, AFileOfAnySizeIsReadOnlyAsFarAsItsWindow)
{
    test::TemporaryFolder folder;
    // Two short lines, then half a gigabyte of one line (a hole: it takes no disk).
    const auto huge = folder / "huge";
    writeFileAtomically(huge, "first\nsecond\n");
    fs::resize_file(huge, 512ull << 20);
    // A line feed at the end of one read of the file and at the start of the next.
    writeFileAtomically(folder / "seams", std::string(65535, 'x') + "\r\ny\n" +
                                              std::string(65536 - 3, 'z') + "\nlast");
    auto shown = [](const std::string& text) {
        return text.size() > 200 ? "a text of " + std::to_string(text.size()) + " bytes" : text;
    };
    const std::vector<ReadCase> cases = {
        {"huge", 2, 1, "second"},
        {"huge", std::nullopt, 2, "first\nsecond"},
        {"huge", std::nullopt, std::nullopt,
         "error -32603: the file is too large to read whole (536870912 bytes); read a window "
         "of its lines"},
        {"huge", 3, 1,
         "error -32603: the lines asked for are too large to read (more than 67108864 bytes)"},
        {"seams", 2, std::nullopt, std::string(65536 - 3, 'z') + "\nlast"},
        {"seams", 3, 1, "last"},
        {"seams", 1, 1, std::string(65535, 'x') + "\r\ny"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(read(folder / c.file, c.line, c.limit)), shown(c.expected))
            << c.file << " " << c.line.value_or(-99) << " " << c.limit.value_or(-99);
}

TEST(ACPPathGuard, OnlyRegularUTF8FilesAreReadAndWritten)
{
    test::TemporaryFolder folder;
    writeFileAtomically(folder / "latin1", "caf\xe9");
    fs::create_directories(folder / "dir");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    // A FIFO nobody writes to would block an ordinary open for ever.
    EXPECT_EQ(read(folder / "fifo", std::nullopt, std::nullopt),
              "error -32603: not a regular file");
    EXPECT_EQ(read(folder / "dir", std::nullopt, std::nullopt), "error -32603: Is a directory");
    EXPECT_EQ(read(folder / "missing", 1, 1), "error -32603: No such file or directory");
    EXPECT_EQ(read(folder / "latin1", std::nullopt, std::nullopt),
              "error -32603: the file is not UTF-8 text");

    auto write = [](const fs::path& file, const std::string& text) -> std::string {
        try {
            writeText(file, text);
            return "written";
        } catch (const JSONRPCError& error) {
            return "error " + std::to_string(error.code()) + ": " + error.message();
        }
    };
    EXPECT_EQ(write(folder / "empty", ""), "written");
    EXPECT_EQ(readFile(folder / "empty"), "");
    EXPECT_EQ(write(folder / "latin1", "café"), "written");
    EXPECT_EQ(readFile(folder / "latin1"), "café");
    // A name of the longest length the file system allows.
    EXPECT_EQ(write(folder / std::string(255, 'n'), "long"), "written");
    EXPECT_EQ(readFile(folder / std::string(255, 'n')), "long");
    // A replaced script stays executable.
    writeFileAtomically(folder / "run.sh", "#!/bin/sh\n");
    fs::permissions(folder / "run.sh", fs::perms::owner_all | fs::perms::group_read);
    EXPECT_EQ(write(folder / "run.sh", "#!/bin/sh\necho hi\n"), "written");
    EXPECT_EQ(fs::status(folder / "run.sh").permissions(),
              fs::perms::owner_all | fs::perms::group_read);
    EXPECT_EQ(write(folder / "fifo", "x"), "error -32603: not a regular file");
    EXPECT_EQ(write(folder / "dir", "x"), "error -32603: Is a directory");
    EXPECT_EQ(write(folder / "no" / "such" / "file", "x"),
              "error -32603: No such file or directory");
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
}

// A file the person made read-only keeps its text: the agent's write is refused as an ordinary
// write into the file would be, although a rename in a writable folder could replace it.
TEST(ACPPathGuard, AFileWeMayNotWriteIsNotReplaced)
{
    test::TemporaryFolder folder;
    const fs::path file = folder / "data.csv";
    writeFileAtomically(file, "kept\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);

    std::string outcome = "written";
    {
        test::PermissionBits bits;
        if (!bits.holds())
            GTEST_SKIP() << "this process may write any file, and cannot give that up";
        try {
            writeText(file, "replaced\n");
        } catch (const JSONRPCError& error) {
            outcome = "error " + std::to_string(error.code()) + ": " + error.message();
        }
    }
    EXPECT_EQ(outcome, "error -32603: Permission denied");
    EXPECT_EQ(readFile(file), "kept\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // Once the person allows it again, the write goes through.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    writeText(file, "replaced\n");
    EXPECT_EQ(readFile(file), "replaced\n");
}

// Two agents on one project (each with a client of its own, so nothing orders their requests)
// write the same file while a third reads it: every read finds one writer's whole text, never a
// mix, a part or an empty file, and no temporary file is left behind.
TEST(ACPPathGuard, WritersAndAReaderOfOneFileMeetOnlyWholeTexts)
{
    test::TemporaryFolder folder;
    const fs::path file = folder / "train.py";
    const std::vector<std::string> texts = {std::string(300'000, 'a') + "\n",
                                            std::string(200'000, 'b') + "\r\n"};
    writeText(file, texts[0]);
    std::atomic<bool> done = false;
    std::vector<std::thread> writers;
    for (const std::string& text : texts)
        writers.emplace_back([&, text] {
            for (int i = 0; i < 50; ++i)
                writeText(file, text);
        });
    int reads = 0;
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            std::string text = readText(file, std::nullopt, std::nullopt);
            if (std::find(texts.begin(), texts.end(), text) == texts.end())
                seen.insert("a text of " + std::to_string(text.size()) + " bytes");
            ++reads;
        }
    });
    for (auto& writer : writers)
        writer.join();
    done = true;
    reader.join();
    EXPECT_TRUE(seen.empty()) << *seen.begin();
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(readText(file, std::nullopt, std::nullopt) == texts[0] ||
                readText(file, std::nullopt, std::nullopt) == texts[1]);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace tollin
