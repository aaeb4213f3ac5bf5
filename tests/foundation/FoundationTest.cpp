#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files.h"
#include "FoldedText.h"
#include "Ids.h"
#include "Paths.h"
#include "TemporaryFolder.h"
#include "Text.h"
#include "Time.h"
#include "UTF8.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;

TEST(Ids, NewIdsAreUpperCaseUuidsAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = newId();
        EXPECT_EQ(parseId(id), id);
        EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Ids, ParseAcceptsUuidTextOnly)
{
    EXPECT_EQ(parseId("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(parseId("E621e1F8-c36C-495a-93Fc-0C247a3E6e5F"),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const char* bad :
         {"", "not-a-uuid", "E621E1F8C36C495A93FC0C247A3E6E5F",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
          "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", // not a hex digit
          "E621E1F8-C36C-495A-93FC+0C247A3E6E5F", // not a hyphen
          "E621E1F8C-36C-495A-93FC-0C247A3E6E5F", // a hyphen out of place
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5 "})
        EXPECT_FALSE(parseId(bad)) << bad;
    EXPECT_FALSE(parseId(std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36)));
}

TEST(Time, CountsFrom2001)
{
    // 2001-01-01 00:00:00 UTC is 978307200 seconds after 1970.
    EXPECT_DOUBLE_EQ(since2001FromUnix(978307200.0), 0.0);
    EXPECT_NEAR(now(), nowSince1970() - 978307200.0, 1.0);
}

TEST(Paths, XdgFoldersAndTheirFallbacks)
{
    ScopedEnvironment home("HOME", "/home/person");
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/data");
        ScopedEnvironment config("XDG_CONFIG_HOME", "/config");
        EXPECT_EQ(applicationDataFolder(), fs::path("/data/Vandrel Tollin"));
        EXPECT_EQ(applicationConfigFolder(), fs::path("/config/Vandrel Tollin"));
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", nullptr);
        ScopedEnvironment config("XDG_CONFIG_HOME", "relative/is/ignored");
        EXPECT_EQ(applicationDataFolder(), fs::path("/home/person/.local/share/Vandrel Tollin"));
        EXPECT_EQ(applicationConfigFolder(), fs::path("/home/person/.config/Vandrel Tollin"));
    }
}

// A relative HOME names a folder below the working folder the application started in. Its folders
// are handed to programs that start elsewhere (the lab tools get the database, the runs folder and
// the settings file, and run in the project's folder): they must name the same place there.
TEST(Paths, ARelativeHomeIsTakenFromTheWorkingFolder)
{
    ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
    const fs::path working = fs::current_path();
    for (const char* given : {"person", "./person", "../person"}) {
        ScopedEnvironment home("HOME", given);
        const fs::path expected = working / given;
        EXPECT_EQ(homeFolder(), expected) << given;
        EXPECT_EQ(applicationDataFolder(), expected / ".local/share/Vandrel Tollin") << given;
        EXPECT_EQ(applicationConfigFolder(), expected / ".config/Vandrel Tollin") << given;
    }
}

TEST(Paths, StandardizedPathResolvesDotsAndTrailingSeparators)
{
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/c/", "/a/c"}, {"/a/./c//", "/a/c"}, {"/", "/"}, {"/x", "/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(standardizedPath(c.given).string(), c.expected) << c.given;
    EXPECT_EQ(standardizedPath("rel/x"), fs::current_path() / "rel/x");
}

TEST(Paths, SameFolderSeesThroughSpellingAndLinks)
{
    TemporaryFolder temporary;
    const fs::path folder = temporary.path() / "work";
    fs::create_directories(folder / "sub");
    fs::create_directories(temporary.path() / "other");
    fs::create_directory_symlink(folder, temporary.path() / "link");
    struct Case {
        fs::path one;
        fs::path other;
        bool same;
    } cases[] = {
        {folder, folder, true},
        {folder.string() + "/", folder, true},
        {folder / "sub" / "..", folder, true},
        {temporary.path() / "link", folder, true},
        {temporary.path() / "other", folder, false},
        {folder / "sub", folder, false},
        {"/no/such/folder", "/no/such/folder/", true},
        {"/no/such/folder", "/no/such/other", false},
        {"work", "work", false}, // relative: names no folder
        {"", folder, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameFolder(c.one, c.other), c.same) << c.one << " " << c.other;
        EXPECT_EQ(sameFolder(c.other, c.one), c.same) << c.other << " " << c.one;
    }
}

TEST(Text, TrimsUnicodeWhitespaceAndLineBreaksOnly)
{
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"  \n", ""},
        {" name\t", "name"},
        {"\u00a0\u2003name\u2028\u3000", "name"}, // no-break, em space, line separator, ideographic
        {"\u0085x y\r\n", "x y"},
        {"\u200bname", "\u200bname"}, // zero-width space is not white space
        {"caf\u00e9 ", "caf\u00e9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimmedWhitespace(c.given), c.expected) << c.given;
}

TEST(Text, TrimsWhatThePredicateAccepts)
{
    auto isX = [](char32_t c) { return c == U'x' || c == U'\u00e9'; };
    EXPECT_EQ(trimmedWhere("x\u00e9axbx", isX), "axb");
    EXPECT_EQ(trimmedWhere("xx", isX), "");
    EXPECT_EQ(trimmedWhere("x\xFFx", isX), "\xFF"); // stops at bytes that are not UTF-8
}

TEST(UTF8, ValidatesDecodesAndEncodes)
{
    EXPECT_TRUE(isValidUTF8("caf\u00e9 \U0001F600"));
    EXPECT_TRUE(isValidUTF8(std::string("a\0b", 3)));
    for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(isValidUTF8(bad)) << bad;
    EXPECT_EQ(utf8Scalars("a\u00e9\xFF"
                          "b"),
              U"a\u00e9\uFFFDb");
    std::string text;
    for (char32_t c : {U'a', U'\u00e9', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)})
        appendUTF8(text, c);
    EXPECT_EQ(text, "a\u00e9\U0001F600\uFFFD\uFFFD");
}

TEST(Text, SpacesAndTabsTrimLeavesLineBreaks)
{
    EXPECT_EQ(trimmedWhere("\t\u00a0 name \u3000", &isSpaceSeparatorOrTab), "name");
    EXPECT_EQ(trimmedWhere("\nname\n ", &isSpaceSeparatorOrTab), "\nname\n");
}

TEST(Text, GraphemesCaseAndCategories)
{
    // e + combining acute is one character; the flag is one character of two code points.
    EXPECT_EQ(graphemeClusters("ae\u0301\U0001F1E9\U0001F1EA/"),
              (std::vector<std::string_view>{"a", "e\u0301", "\U0001F1E9\U0001F1EA", "/"}));
    EXPECT_TRUE(graphemeClusters("").empty());
    EXPECT_EQ(lowercased("\u00c9COLE Stra\u1e9eE"), "\u00e9cole stra\u00dfe");
    EXPECT_EQ(keepingCodePoints("A-b 1.\u00bd\u0301!", &isLetterOrNumber), "Ab1\u00bd");
    EXPECT_EQ(keepingCodePoints("A-b 1.\u00bd\u0301!", &isLetterMarkOrNumber),
              "Ab1\u00bd\u0301");
}

// The characters as ICU's break iterator finds them in the whole text, the way every text was
// once broken: what graphemeClusters must give whatever shortcut it takes.
std::vector<std::string_view> clustersByBreakIterator(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    graphemes->setText(utext, status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<std::string_view> clusters;
    std::size_t start = graphemes->first();
    for (int32_t end = graphemes->next(); end != icu::BreakIterator::DONE;
         end = graphemes->next()) {
        clusters.push_back(text.substr(start, static_cast<std::size_t>(end) - start));
        start = static_cast<std::size_t>(end);
    }
    utext_close(utext);
    return clusters;
}

TEST(Text, GraphemesAsTheBreakIteratorFindsThem)
{
    for (std::string_view text :
         {"Run 12 \u00b7 warmup", "a\r\nb", "\r\r\n\n\u00b7", "\u00b7\r", "\t\u00b7\u0301",
          "\u00b7\xff\u00b7", "\xe2\x82", "\u4e2d\u6587", "\u1100\u1161\u11a8",
          "\u00b7\U0001F469\u200d\U0001F4BB", "\u0600\u00b7", "\u0915\u094d\u0937"})
        EXPECT_EQ(graphemeClusters(text), clustersByBreakIterator(text)) << text;
    // Every ASCII code point, beside itself, a CR, an LF and a character that is not ASCII.
    for (int code = 0; code < 0x80; ++code) {
        const char c = static_cast<char>(code);
        const std::string text = std::string("\u00b7") + c + c + '\r' + c + '\n' + c + "\u00b7";
        EXPECT_EQ(graphemeClusters(text), clustersByBreakIterator(text)) << code;
    }

    // Random texts, most of them of code points that a text breaks between alone, some with one
    // that joins (a mark, a joiner, a Hangul letter, a regional indicator, a prepended sign).
    std::mt19937 random(11);
    const char32_t joining[] = {U'\u0301', U'\u200d', U'\u1100',     U'\u1161', U'\U0001F1E6',
                                U'\u0600', U'\u0903', U'\U0001F600', U'\uFE0F'};
    std::size_t simple = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        bool joins = false;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int c = 0; c < length; ++c) {
            const unsigned pick = random() % 100;
            char32_t codePoint = U'a' + random() % 26;
            if (pick < 5) {
                codePoint = joining[random() % std::size(joining)];
                joins = true;
            } else if (pick < 20) {
                codePoint = U"\r\n\t\u00b7"[random() % 4];
            } else if (pick < 60) {
                do
                    codePoint = 0x80 + random() % 0x2FF80;
                while (codePoint >= 0xD800 && codePoint < 0xE000);
            }
            appendUTF8(text, codePoint);
        }
        simple += !joins;
        ASSERT_EQ(graphemeClusters(text), clustersByBreakIterator(text)) << text;
    }
    EXPECT_GT(simple, 10000u);
}

// ASCII text folds without ICU: as each of its characters folds alone (a letter to its lower
// case, a CR LF pair one character), with the offsets of those characters, and fold gives the
// folded text of FoldedText for any text.
TEST(FoldedText, ASCIIFoldsAsEachCharacterAlone)
{
    std::mt19937 random(3);
    const std::string alphabet = "aZqQ09 -_.\r\n\t~";
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        for (int n = static_cast<int>(random() % 12); n > 0; --n)
            text += alphabet[random() % alphabet.size()];
        SCOPED_TRACE(::testing::PrintToString(text));
        const FoldedText folded(text);
        std::string expected;
        std::vector<std::size_t> starts;
        for (std::string_view character : graphemeClusters(text)) {
            starts.push_back(static_cast<std::size_t>(character.data() - text.data()));
            for (char c : character)
                expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        ASSERT_EQ(folded.folded(), expected);
        ASSERT_EQ(FoldedText::fold(text), expected);
        ASSERT_EQ(folded.characters(), starts.size());
        for (std::size_t c = 0; c < starts.size(); ++c) {
            ASSERT_EQ(folded.sourceOffset(c), starts[c]);
            const std::size_t length =
                (c + 1 < starts.size() ? starts[c + 1] : text.size()) - starts[c];
            EXPECT_EQ(folded.find(expected.substr(starts[c], length), c),
                      (CharacterRange{c, c + 1}));
        }
        ASSERT_EQ(folded.sourceOffset(starts.size()), text.size());
        const std::string mixed = "\u00c9" + text + "STRA\u00dfE";
        EXPECT_EQ(FoldedText::fold(mixed), FoldedText(mixed).folded());
    }
}

TEST(UTF8, IllFormedSequencesBecomeReplacementCharacters)
{
    struct Case {
        std::string given;
        std::string expected;
    } cases[] = {
        {"caf\u00e9 \u2192 \U0001F600", "caf\u00e9 \u2192 \U0001F600"},
        {"a\xff" "b", "a\uFFFDb"},
        {"\xe2\x86", "\uFFFD"},          // a sequence cut short
        {"\xc0\xaf", "\uFFFD\uFFFD"},    // an overlong slash
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodedUTF8(c.given), c.expected) << c.given;
}

// Only a JSON number past a double's largest value is beyond it; one too small reads as zero,
// and text that JSON would not take as a number is not one.
TEST(UTF8, TellsJSONNumbersBeyondADouble)
{
    struct Case {
        std::string number;
        bool beyond;
    } cases[] = {
        {"1e400", true},
        {"-1E+400", true},
        {"1.7976931348623159e308", true},
        {std::string(400, '9'), true},
        {"-" + std::string(310, '1') + ".5", true},
        {"0.0000001e316", true},
        {"1.7976931348623157e308", false},
        {"1e-400", false},
        {"0.0000001e300", false},
        {"0e99999", false},
        {"12.5", false},
        {"1.e400", false},
        {".5e400", false},
        {"01e400", false},
        {"+1e400", false},
        {"1e400.5", false},
        {"1e", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBeyondDouble(c.number), c.beyond) << c.number;
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary)
{
    TemporaryFolder folder;
    fs::path file = folder / "settings.toml";
    writeFileAtomically(file, "first");
    writeFileAtomically(file, std::string("second\0with nul", 15));
    EXPECT_EQ(readFile(file), std::string("second\0with nul", 15));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    EXPECT_THROW(writeFileAtomically(folder / "missing" / "file", "x"), fs::filesystem_error);
    EXPECT_EQ(readFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(readFile(folder.path()), std::nullopt);
}

// A name as long as the file system allows is written like any other: the temporary beside it
// gets a shortened name rather than one too long to create.
TEST(Files, AtomicWriteTakesTheLongestNames)
{
    TemporaryFolder folder;
    std::string japanese;
    for (int i = 0; i < 85; ++i)
        japanese += "\u65e5"; // three bytes each: 255 in all
    const std::vector<std::string> names = {std::string(255, 'n'), std::string(248, 'n'),
                                            std::string(247, 'n'), japanese,
                                            "x" + japanese.substr(0, 252)};
    for (const std::string& name : names) {
        const fs::path file = folder / name;
        writeFileAtomically(file, "first");
        writeFileAtomically(file, "second");
        EXPECT_EQ(readFile(file), "second") << name.size();
    }
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, names.size());
}

// A file put in place by a run or an agent may be a FIFO or a link to a device: it is refused
// at once, never waited on for a writer nor read without end. Files of /proc, which announce
// no size, are still read whole.
TEST(Files, ReadFileTakesOnlyARegularFile)
{
    TemporaryFolder folder;
    const fs::path fifo = folder / "telemetry.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] { return readFile(fifo); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the waiting open go, so that the test can end.
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "the read waited for a writer";
    }
    ASSERT_EQ(reading.get(), std::nullopt);

    fs::create_symlink("/dev/zero", folder / "zero");
    EXPECT_EQ(readFile(folder / "zero"), std::nullopt);

    const std::optional<std::string> status = readFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("\nUmask:"), std::string::npos);
}

TEST(Files, AtomicWriteGivesTheModeOfANewFile)
{
    TemporaryFolder folder;
    mode_t previous = ::umask(027);
    writeFileAtomically(folder / "file", "x");
    ::umask(previous);
    EXPECT_EQ(fs::status(folder / "file").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// What the person set on a file stays when it is replaced: a private settings file stays private,
// a script stays executable, whatever the process's mask.
TEST(Files, AtomicWriteKeepsTheModeOfTheFileItReplaces)
{
    TemporaryFolder folder;
    const fs::path file = folder / "file";
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_exec,
                                 fs::perms::owner_read | fs::perms::group_read}) {
        writeFileAtomically(file, "old");
        fs::permissions(file, mode);
        const mode_t previous = ::umask(0);
        writeFileAtomically(file, "new");
        ::umask(previous);
        EXPECT_EQ(readFile(file), "new");
        EXPECT_EQ(fs::status(file).permissions(), mode) << static_cast<int>(mode);
        fs::remove(file);
    }
}

// The descriptor of work in progress reaches no child that another thread starts meanwhile (a
// link opened in the browser would otherwise hold a half-written file for its whole life).
TEST(Files, TemporaryFileIsClosedOnExec)
{
    TemporaryFolder folder;
    fs::path temporary;
    const int fd = createTemporaryFileBeside(folder / "file", temporary);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(temporary.parent_path(), folder.path());
    ::close(fd);
}

TEST(Files, ReadToEndStopsOneBytePastTheLimit)
{
    TemporaryFolder folder;
    writeFileAtomically(folder / "data", std::string(200'000, 'x'));
    for (std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{65536}}) {
        int fd = ::open((folder / "data").c_str(), O_RDONLY);
        EXPECT_EQ(readToEnd(fd, limit).size(), limit + 1);
        ::close(fd);
    }
    int fd = ::open((folder / "data").c_str(), O_RDONLY);
    EXPECT_EQ(readToEnd(fd).size(), 200'000u);
    ::close(fd);
}

TEST(Files, RemoveIfPresentAndMoveWithoutReplacing)
{
    TemporaryFolder folder;
    removeFileIfPresent(folder / "absent"); // no error
    fs::create_directories(folder / "tree/inner");
    std::ofstream(folder / "tree/inner/file") << "x";
    removeFileIfPresent(folder / "tree");
    EXPECT_FALSE(fs::exists(folder / "tree"));

    std::ofstream(folder / "a") << "a";
    std::ofstream(folder / "b") << "b";
    EXPECT_THROW(moveWithoutReplacing(folder / "a", folder / "b"), fs::filesystem_error);
    EXPECT_EQ(readFile(folder / "b"), "b");
    moveWithoutReplacing(folder / "a", folder / "c");
    EXPECT_EQ(readFile(folder / "c"), "a");
    EXPECT_FALSE(fs::exists(folder / "a"));
}

// Files set aside within one second keep distinct names; none is replaced.
TEST(Files, MoveAsideUnreadableNeverReplaces)
{
    TemporaryFolder folder;
    std::set<fs::path> asides;
    for (const char* bytes : {"one", "two", "three"}) {
        std::ofstream(folder / "kept.pdf") << bytes;
        const fs::path aside = moveAsideUnreadable(folder / "kept.pdf");
        EXPECT_EQ(aside.parent_path(), folder.path());
        EXPECT_EQ(aside.filename().string().rfind("kept.pdf.unreadable-", 0), 0u) << aside;
        EXPECT_EQ(readFile(aside), bytes);
        asides.insert(aside);
    }
    EXPECT_EQ(asides.size(), 3u);
    EXPECT_FALSE(fs::exists(folder / "kept.pdf"));
    try {
        moveAsideUnreadable(folder / "kept.pdf");
        ADD_FAILURE() << "a missing file was moved";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

} // namespace
} // namespace tollin
