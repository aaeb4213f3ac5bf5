#include "RunLog.h"

#include "FileSizeLimit.h"
#include "Files.h"
#include "Spawn.h"
#include "TemporaryFolder.h"
#include "Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using RunLog::Line;
using test::TemporaryFolder;

void appendBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Seconds since 2001 of a Unix time in milliseconds, which stamps keep exactly.
double at(int64_t unixMilliseconds)
{
    return since2001FromUnix(static_cast<double>(unixMilliseconds) / 1000.0);
}

std::vector<std::string> texts(const std::vector<Line>& lines)
{
    std::vector<std::string> result;
    for (const Line& line : lines)
        result.push_back(line.text);
    return result;
}

TEST(RunLog, StampsAreThirtyBytesAndReadBack)
{
    EXPECT_EQ(RunLog::timesFile("/runs/A/log"), fs::path("/runs/A/log.times"));
    EXPECT_EQ(RunLog::stampRecord(5, at(1500)), "000000000000005 0000000001500\n");
    EXPECT_EQ(RunLog::stampRecord(0, at(1765000000123)), "000000000000000 1765000000123\n");
    EXPECT_EQ(RunLog::parseStamp("000000000000005 0000000001500\n"), (RunLog::Stamp{5, at(1500)}));
    EXPECT_EQ(RunLog::parseStamp(" +7   -20 "), (RunLog::Stamp{7, at(-20)}));
    // The farthest times a clock can show, 100 million days either side of 1970, still read.
    EXPECT_EQ(RunLog::parseStamp("5 8640000000000000"), (RunLog::Stamp{5, at(8640000000000000)}));
    EXPECT_EQ(RunLog::parseStamp("5 -8640000000000000"),
              (RunLog::Stamp{5, at(-8640000000000000)}));
    for (const char* bad : {"", "000000000000005", "1 2 3", "-1 5", "x 5", "5 1.5",
                            "18446744073709551616 1", "5\t1", "000000000000005 00000000\xff",
                            "5 8640000000000001", "5 -8640000000000001", "5 9223372036854775807",
                            "5 -9223372036854775808"})
        EXPECT_EQ(RunLog::parseStamp(bad), std::nullopt) << bad;
}

TEST(RunLog, TailWithoutSideFileHasNeitherNumbersNorTimes)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    struct Case {
        std::string log;
        int lines;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", 200, {}},
        {"a\nb\n", 0, {}},
        {"a\nb\n", 200, {"a", "b"}},
        {"a\nb", 200, {"a", "b"}},
        {"a\n\n\nb\n", 200, {"a", "", "", "b"}},
        {"crlf\r\nnext\r\n", 200, {"crlf", "next"}},
        {"1\n2\n3\n4\n", 2, {"3", "4"}},
        {"bad \xff byte\n", 1, {"bad \xEF\xBF\xBD byte"}},
    };
    for (const Case& c : cases) {
        writeFileAtomically(log, c.log);
        std::vector<Line> lines = RunLog::tail(log, c.lines);
        EXPECT_EQ(texts(lines), c.expected) << c.log;
        for (const Line& line : lines)
            EXPECT_TRUE(!line.number && !line.at) << c.log;
    }
    EXPECT_EQ(RunLog::tail(temporary / "missing", 200), std::vector<Line>{});
}

// The run's folder is the command's to write: a FIFO put at the log's place, or at its side
// file's, is not waited on for a writer that never comes.
TEST(RunLog, TailWaitsOnNoFIFO)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    EXPECT_EQ(RunLog::tail(log, 200), std::vector<Line>{});

    removeFileIfPresent(log);
    writeFileAtomically(log, "a\nb\n");
    ASSERT_EQ(::mkfifo(RunLog::timesFile(log).c_str(), 0600), 0);
    std::vector<Line> lines = RunLog::tail(log, 200);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"a", "b"}));
    for (const Line& line : lines)
        EXPECT_TRUE(!line.number && !line.at);
}

TEST(RunLog, TailReadsOnlyAWindowAndDropsTheLineItCuts)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    // One line: the window of 1 line (4496 bytes) begins inside it, after offset 0.
    writeFileAtomically(log, std::string(10000, 'x') + "\n");
    EXPECT_EQ(RunLog::tail(log, 1), std::vector<Line>{});
    appendBytes(log, "last\n");
    EXPECT_EQ(texts(RunLog::tail(log, 1)), std::vector<std::string>{"last"});
    EXPECT_EQ(texts(RunLog::tail(log, 3)), std::vector<std::string>{"last"});

    // Many short lines: at most n lines come back, with their numbers from the side file.
    std::string many;
    for (int i = 1; i <= 5000; ++i)
        many += "line " + std::to_string(i) + "\n";
    writeFileAtomically(log, many);
    RunLog::stampEvenly(log, at(1000), 1.0);
    std::vector<Line> lines = RunLog::tail(log, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line{4998, at(1000 + 4997 * 1000), "line 4998"}));
    EXPECT_EQ(lines[2], (Line{5000, at(1000 + 4999 * 1000), "line 5000"}));
}

// Programs print for a terminal: progress bars redraw one line with carriage returns, and
// colours and line clears come as escape sequences. A line shows as a terminal would show it.
TEST(RunLog, ALineShowsAsATerminalShowsIt)
{
    struct Case {
        std::string line;
        std::string shown;
    } cases[] = {
        {"plain text\twith a tab", "plain text\twith a tab"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
        // Redraws: the latest state, over what the older ones left where it is shorter.
        {"\r  0%|     | 0/2\r 50%|##   | 1/2\r100%|#####| 2/2", "100%|#####| 2/2"},
        {"loss 0.91234\rloss 0.5", "loss 0.51234"},
        {"epoch 1 \r", "epoch 1"},
        {"crlf\r", "crlf"},
        {"abc\b\bX", "aXc"},
        // Colours and other sequences that do not touch the line's text are taken out.
        {"\x1b[1;32mINFO\x1b[0m ready", "INFO ready"},
        {"\x1b[?25lhidden cursor\x1b[?25h", "hidden cursor"},
        {"\x1b]8;;https://example.org\x1b\\link\x1b]8;;\x1b\\ text", "link text"},
        {"\x1b]0;title\a after", " after"},
        {"\x1b(B\x1b"
         "7saved\x1b"
         "8",
         "saved"},
        {"up\x1b[A\x1b[1B", "up"},
        // Erasing: the whole line, to its end, to its start.
        {"old bar\r\x1b[2Knew", "new"},
        {"old old\r\x1b[2K", ""},
        {"abcdef\x1b[3D\x1b[K", "abc"},
        {"abcdef\x1b[3G\x1b[1K", "   def"},
        {"ab\x1b[2Cc", "ab  c"},
        // Other control characters, NULs among them, and sequences cut short are dropped.
        {std::string("a\0b\x07"
                     "c\x7f"
                     "d",
                     8),
         "abcd"},
        {"end\x1b[", "end"},
        {"end\x1b]0;never closed", "end"},
        {"end\x1b", "end"},
        {"\xe2\x96\x88\xe2\x96\x88\r\xe2\x96\x8f", "\xe2\x96\x8f\xe2\x96\x88"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunLog::shownText(c.line), c.shown) << c.line;

    // Cursor moves far past the line's end, as a terminal does at its last column, stop at a
    // width no greater than the line's own bytes.
    std::string far;
    for (int i = 0; i < 1000; ++i)
        far += "\x1b[999999C";
    far += "x\x1b[999999999Gy";
    const std::string shown = RunLog::shownText(far);
    EXPECT_LE(shown.size(), far.size() + 1);
    EXPECT_EQ(shown.back(), 'y');
}

// A progress bar redraws one line for a whole epoch without a line feed: the tail shows its latest
// state, however far back the line began, with the lines before and after it as they are.
TEST(RunLog, TailShowsAProgressBarsLatestState)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    std::string bar = "\x1b[1mtraining\x1b[0m\n";
    for (int i = 0; i <= 20000; ++i)
        bar += "\r" + std::to_string(i) + "/20000 \x1b[32m####\x1b[0m";
    writeFileAtomically(log, bar);
    RunLog::stampEvenly(log, at(1000), 1.0);
    struct Case {
        std::string appended;
        int lines;
        std::vector<std::string> expected;
    } cases[] = {
        {"", 3, {"20000/20000 ####"}},
        {"\n", 3, {"20000/20000 ####"}},
        {"\ndone\n", 3, {"20000/20000 ####", "done"}},
        {"\ndone\n", 1, {"done"}},
        {" done\n", 3, {"20000/20000 #### done"}},
        {"\r\n", 3, {"20000/20000 ####"}},
    };
    for (const Case& c : cases) {
        writeFileAtomically(log, bar + c.appended);
        EXPECT_EQ(texts(RunLog::tail(log, c.lines)), c.expected) << c.appended;
    }
    // A cut line whose only return ends it has nothing whole to show: it is left out.
    writeFileAtomically(log, std::string(10000, 'y') + "\r\n");
    EXPECT_EQ(RunLog::tail(log, 3), std::vector<Line>{});
    // The line after the bar keeps its number and time from the side file.
    writeFileAtomically(log, bar + "\ndone\n");
    RunLog::stampEvenly(log, at(1000), 1.0);
    std::vector<Line> lines = RunLog::tail(log, 3);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], (Line{3, at(3000), "done"}));
    EXPECT_FALSE(lines[0].number);
}

// The side file is in the run's folder, which the command writes: it may go on far past the
// stamps (junk, or a link to a huge file). The tail reads only the stamps of its own lines.
TEST(RunLog, TailReadsOnlyTheStampsOfItsLines)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    writeFileAtomically(log, "one\ntwo\nthree\n");
    RunLog::stampEvenly(log, at(1000), 1.0);
    // 256 MiB more of the side file, a hole that costs no disk but reads as zero bytes.
    constexpr off_t kHuge = off_t(256) << 20;
    ASSERT_EQ(::truncate(RunLog::timesFile(log).c_str(), kHuge), 0);

    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(RunLog::tail(log, 2),
              (std::vector<Line>{{2, at(2000), "two"}, {3, at(3000), "three"}}));
    EXPECT_EQ(RunLog::tail(log, 200), (std::vector<Line>{{1, at(1000), "one"},
                                                         {2, at(2000), "two"},
                                                         {3, at(3000), "three"}}));
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Reading the whole side file would take at least its size in memory (kilobytes here).
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);

    std::optional<std::vector<RunLog::NumberedStamp>> found =
        RunLog::stamps(RunLog::timesFile(log), 4, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<RunLog::NumberedStamp>{{4, 2, at(2000)}}));
}

TEST(RunLog, EvenStampsGiveNumbersAndTimes)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    writeFileAtomically(log, "first\n\nthird");
    writeFileAtomically(RunLog::timesFile(log), "left over from before, to be replaced entirely\n");
    RunLog::stampEvenly(log, at(10000), 0.412);
    EXPECT_EQ(readFile(RunLog::timesFile(log)), "000000000000000 0000000010000\n"
                                                "000000000000006 0000000010412\n"
                                                "000000000000007 0000000010824\n");
    EXPECT_EQ(
        RunLog::tail(log, 200),
        (std::vector<Line>{{1, at(10000), "first"}, {2, at(10412), ""}, {3, at(10824), "third"}}));
    EXPECT_THROW(RunLog::stampEvenly(temporary / "missing", at(0), 1), fs::filesystem_error);
}

TEST(RunLog, DamagedAndMissingStampsKeepTheNumbering)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    fs::path times = RunLog::timesFile(log);
    writeFileAtomically(log, "one\ntwo\nthree\nfour\n");
    RunLog::stampEvenly(log, at(0), 1);
    std::string stamps = *readFile(times);

    struct Case {
        std::string name;
        std::string sideFile;
        std::vector<Line> expected;
    };
    std::string damagedSecond = stamps;
    damagedSecond.replace(30, 15, "garbage garbage");
    std::string damagedFirst = stamps;
    damagedFirst.replace(0, 3, "x#!");
    const Case cases[] = {
        {"damaged second",
         damagedSecond,
         {{1, at(0), "one"},
          {2, std::nullopt, "two"},
          {3, at(2000), "three"},
          {4, at(3000), "four"}}},
        {"damaged first",
         damagedFirst,
         {{std::nullopt, std::nullopt, "one"},
          {2, at(1000), "two"},
          {3, at(2000), "three"},
          {4, at(3000), "four"}}},
        {"two stamps and a cut-off one",
         stamps.substr(0, 75),
         {{1, at(0), "one"},
          {2, at(1000), "two"},
          {3, std::nullopt, "three"},
          {4, std::nullopt, "four"}}},
        {"shorter than one stamp",
         stamps.substr(0, 29),
         {{std::nullopt, std::nullopt, "one"},
          {std::nullopt, std::nullopt, "two"},
          {std::nullopt, std::nullopt, "three"},
          {std::nullopt, std::nullopt, "four"}}},
    };
    for (const Case& c : cases) {
        writeFileAtomically(times, c.sideFile);
        EXPECT_EQ(RunLog::tail(log, 200), c.expected) << c.name;
    }

    // A damaged record found by the search counts as lying at or after the target.
    writeFileAtomically(times, damagedSecond);
    std::optional<std::vector<RunLog::NumberedStamp>> found = RunLog::stamps(times, 8);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<RunLog::NumberedStamp>{{8, 3, at(2000)}, {14, 4, at(3000)}}));
    EXPECT_EQ(RunLog::stamps(temporary / "missing.times", 0), std::nullopt);
}

// Offsets and times of the side file, in order.
std::vector<RunLog::NumberedStamp> allStamps(const fs::path& log)
{
    return RunLog::stamps(RunLog::timesFile(log), 0).value_or(std::vector<RunLog::NumberedStamp>{});
}

TEST(RunLogStamper, StampsWhatTheLogHeldAlreadyAcrossReadChunks)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    // Lines of 16 bytes, so that lines begin exactly where reads of 64 KiB end.
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "fifteen bytes.\n\n";
    text += "unfinished";
    writeFileAtomically(log, text);
    RunLog::Stamper stamper(log);
    stamper.start();
    stamper.stop();
    std::vector<RunLog::NumberedStamp> stamps = allStamps(log);
    ASSERT_EQ(stamps.size(), 20001u);
    for (size_t i = 0; i < 20000; ++i)
        ASSERT_EQ(stamps[i].offset, i / 2 * 16 + (i % 2 == 0 ? 0 : 15)) << i;
    EXPECT_EQ(stamps.back().offset, 160000u);
    for (const RunLog::NumberedStamp& stamp : stamps)
        ASSERT_EQ(stamp.at, stamps.front().at); // one pass, one time
}

// The command may leave its log sparse (`truncate -s 1T ../log` takes no time). The holes hold
// zeros, which end no line: they are stamped as such, without reading a terabyte of them before
// the supervisor can record the run's end.
TEST(RunLogStamper, StampsTheHolesOfASparseLogAsTheirZerosWithoutReadingThem)
{
    constexpr uint64_t kHole = uint64_t{1} << 40;
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::vector<uint64_t> offsets;
    } cases[] = {
        {"a line of zeros", "a\n", "\nb\n", {0, 2, kHole + 3}},
        {"zeros inside a line", "a", "\nb", {0, kHole + 2}},
        {"zeros at the end", "a\n", "", {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temporary;
        fs::path log = temporary / "log";
        writeFileAtomically(log, c.before);
        fs::resize_file(log, c.before.size() + kHole);
        std::ofstream(log, std::ios::binary | std::ios::app) << c.after;
        RunLog::Stamper stamper(log);
        stamper.start();
        stamper.stop();
        std::vector<uint64_t> offsets;
        for (const RunLog::NumberedStamp& stamp : allStamps(log))
            offsets.push_back(stamp.offset);
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST(RunLogStamper, StampsEachBurstOfAnotherProcessWithOneTime)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "run" / "log";
    fs::create_directories(log.parent_path());
    RunLog::Stamper stamper(log);
    stamper.start(); // creates the log and its side file
    EXPECT_TRUE(fs::exists(log) && fs::exists(RunLog::timesFile(log)));

    // The second burst ends a line the first began, and its own last line is left open.
    pid_t pid = Spawn::launchProcess(
        "/bin/sh",
        {"-c",
         "printf 'a\\nbb\\ncut'; sleep 0.5; printf ' off\\n\\nd\\ne'; sleep 0.5; printf 'f\\n'"},
        {{"PATH", "/usr/bin:/bin"}}, temporary.path(), log, true);
    ASSERT_EQ(Spawn::waitForExit(pid), 0);
    stamper.stop();
    stamper.stop(); // a second stop does nothing

    ASSERT_EQ(readFile(log), "a\nbb\ncut off\n\nd\nef\n");
    std::vector<RunLog::NumberedStamp> stamps = allStamps(log);
    ASSERT_EQ(stamps.size(), 6u);
    const uint64_t offsets[] = {0, 2, 5, 13, 14, 16};
    const int bursts[] = {0, 0, 0, 1, 1, 1};
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i].offset, offsets[i]) << i;
        EXPECT_EQ(stamps[i].number, static_cast<int64_t>(i) + 1);
        if (i == 0)
            continue;
        if (bursts[i] == bursts[i - 1])
            EXPECT_EQ(stamps[i].at, stamps[i - 1].at) << i;
        else
            EXPECT_GT(stamps[i].at, stamps[i - 1].at + 0.2) << i;
    }
    EXPECT_NEAR(stamps.front().at, now(), 10);

    std::vector<Line> lines = RunLog::tail(log, 2);
    EXPECT_EQ(lines, (std::vector<Line>{{5, stamps[4].at, "d"}, {6, stamps[5].at, "ef"}}));
}

// Offsets of the side file's stamps, once the stamper has settled on the wanted count (or after
// ten seconds, when it never does).
std::vector<uint64_t> settledOffsets(const fs::path& log, size_t wanted)
{
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 1000; ++i) {
        offsets.clear();
        for (const RunLog::NumberedStamp& stamp : allStamps(log))
            offsets.push_back(stamp.offset);
        if (offsets.size() == wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return offsets;
}

// A program may empty its log and write it anew (`> ../log`, a file opened for writing) or cut it
// short while the run goes on. The lines after that are stamped where they now begin, numbered
// from the new start, and never take the places and times of the lines that went.
TEST(RunLogStamper, StampsALogTheProgramCutShortFromWhereItNowBegins)
{
    struct Case {
        const char* name;
        uint64_t cut;
        bool seenFirst; // the stamper sees the cut before the new lines come
        std::string after;
        std::vector<uint64_t> offsets;
        std::vector<std::string> texts;
    } cases[] = {
        {"emptied", 0, true, "x\nyyyyy\nz\n", {0, 2, 8}, {"x", "yyyyy", "z"}},
        {"cut inside a line", 4, true, "X\nq\n", {0, 2, 6}, {"a", "bbX", "q"}},
        {"cut where a line begins", 5, true, "q\n", {0, 2, 5}, {"a", "bb", "q"}},
        // Written anew at once and the run ending straight after: whether the stamper looks
        // between the two, after both or only as it stops, it stamps the same lines.
        {"emptied and written at once", 0, false, "x\nyyyyy\nz\n", {0, 2, 8}, {"x", "yyyyy", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temporary;
        fs::path log = temporary / "log";
        RunLog::Stamper stamper(log);
        stamper.start();
        appendBytes(log, "a\nbb\nccc\ndddddddddddddddddddd\n");
        ASSERT_EQ(settledOffsets(log, 4), (std::vector<uint64_t>{0, 2, 5, 9}));
        const double before = now();

        fs::resize_file(log, c.cut);
        if (c.seenFirst)
            settledOffsets(log, c.cut == 0 ? 0 : c.offsets.size() - 1);
        appendBytes(log, c.after);
        if (c.seenFirst)
            EXPECT_EQ(settledOffsets(log, c.offsets.size()), c.offsets);
        stamper.stop();
        EXPECT_EQ(settledOffsets(log, c.offsets.size()), c.offsets);

        std::vector<Line> lines = RunLog::tail(log, 10);
        EXPECT_EQ(texts(lines), c.texts);
        ASSERT_EQ(lines.size(), c.texts.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].number, static_cast<int64_t>(i) + 1) << i;
            ASSERT_TRUE(lines[i].at) << i;
        }
        // The last line came after the cut: its time is not that of a line that went.
        EXPECT_GE(*lines.back().at, before - 0.001); // stamps keep whole milliseconds
    }
}

// A side file that cannot grow for a while (a full disk, a size limit) takes a stamp only in
// part. Once it can grow again every stamp is there, whole and in its own place: none of the
// lines after the failure lose their time or take another line's number.
TEST(RunLogStamper, StampsAWriteCouldNotTakeAreWrittenLater)
{
    TemporaryFolder temporary;
    fs::path log = temporary / "log";
    fs::path times = RunLog::timesFile(log);
    RunLog::Stamper stamper(log);
    stamper.start();

    // Room for 33 stamps and a third of the next; the log itself stays far below it.
    constexpr rlim_t kLimit = 1000;
    uintmax_t cut = 0;
    {
        test::FileSizeLimit limit(kLimit);
        std::string first;
        for (int i = 0; i < 50; ++i)
            first += "a\n";
        appendBytes(log, first);
        for (int i = 0; i < 1000 && fs::file_size(times) < kLimit; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cut = fs::file_size(times);
    }
    ASSERT_EQ(cut, kLimit);

    appendBytes(log, "b\nb\n");
    stamper.stop();

    std::vector<RunLog::NumberedStamp> stamps = allStamps(log);
    ASSERT_EQ(fs::file_size(times), 52 * RunLog::kStampSize);
    ASSERT_EQ(stamps.size(), 52u);
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i].offset, 2 * i) << i;
        EXPECT_EQ(stamps[i].number, static_cast<int64_t>(i) + 1);
    }
    std::vector<Line> lines = RunLog::tail(log, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].number, 50);
    EXPECT_EQ(lines[2].number, 52);
    EXPECT_TRUE(lines[2].at);
}

TEST(RunLogStamper, AFailedStartCanStillBeStopped)
{
    TemporaryFolder temporary;
    RunLog::Stamper stamper(temporary / "missing" / "log");
    EXPECT_THROW(stamper.start(), fs::filesystem_error);
    stamper.stop();
}

} // namespace
} // namespace tollin
