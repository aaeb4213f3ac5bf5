#include "TemplateStart.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

namespace tollin {
namespace {

using test::TemporaryFolder;
using test::writeTestFile;

// A file of exactly `size` bytes that opens with a heading.
std::string fileOfSize(std::size_t size)
{
    std::string text = "# Sized\n";
    text.resize(size, 'x');
    return text;
}

TEST(TemplateStart, ReadsTitleAndBriefFromTheStartFile)
{
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // none: no file at all
        std::optional<std::string> title;
        std::optional<std::string> brief; // none: no start
    };
    const std::string limit = fileOfSize(TemplateStart::sizeLimit);
    const Case cases[] = {
        {"no file", std::nullopt, {}, {}},
        {"only blank lines", " \n\n\t \n", {}, {}},
        {"at the limit", limit, "Sized", limit},
        {"over the limit", fileOfSize(TemplateStart::sizeLimit + 1), {}, {}},
        {"bad UTF-8", "# Title\n\xC3\x28 body\n", {}, {}},
        {"heading first", "# Grid search\n\nTry three rates.\n", "Grid search",
         "# Grid search\n\nTry three rates."},
        {"heading later, padded", "\n  Intro line\n\n#   Sweep  \t\nbody  \n\n", "Sweep",
         "Intro line\n\n#   Sweep  \t\nbody"},
        {"no real heading", "## Deep\n#Tight\nbody", {}, "## Deep\n#Tight\nbody"},
        {"blank first heading wins", "#   \n# Later\n", {}, "#   \n# Later"},
        {"combining mark after the space",
         "# \xCC\x81"
         "Accent\n# Plain",
         "Plain",
         "# \xCC\x81"
         "Accent\n# Plain"},
        {"CRLF lines", "Intro\r\n\r\n# Windows title\r\nbody\r\n", "Windows title",
         "Intro\r\n\r\n# Windows title\r\nbody"},
        // The mark some editors put before the first line is no part of the text.
        {"byte order mark", "\xEF\xBB\xBF# Marked\nbody\n", "Marked", "# Marked\nbody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        if (c.bytes)
            writeTestFile(folder / TemplateStart::fileName, *c.bytes);
        std::optional<TemplateStart> start = TemplateStart::read(folder.path());
        if (!c.brief) {
            EXPECT_FALSE(start);
            continue;
        }
        ASSERT_TRUE(start);
        EXPECT_EQ(start->title, c.title);
        EXPECT_EQ(start->brief, *c.brief);
    }
}

TEST(TemplateStart, SomethingElseByThatNameIsNoStart)
{
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / TemplateStart::fileName);
    EXPECT_FALSE(TemplateStart::read(folder.path()));

    // A FIFO would hold a reader until some writer came; it is no start and never blocks.
    TemporaryFolder other;
    ASSERT_EQ(::mkfifo((other / TemplateStart::fileName).c_str(), 0600), 0);
    EXPECT_FALSE(TemplateStart::read(other.path()));
}

// The start file's text goes to the agent unasked. A start file that is a link (an archive's
// member or a cloned repository's file) may lead out of the project, to a key or a password the
// agent could never read there itself: only a file inside the project folder is a start. A link
// to another file of the project is followed.
TEST(TemplateStart, AStartFileOutsideTheFolderIsNoStart)
{
    TemporaryFolder home;
    writeTestFile(home / "secret", "# Key\nprivate\n");
    writeTestFile(home / "project" / "docs" / "start.md", "# Inside\nbrief\n");
    writeTestFile(home / "project" / "nested" / "keep", "");
    struct Case {
        const char* name;
        std::filesystem::path target;
        std::optional<std::string> brief;
    } cases[] = {
        {"absolute, outside", home / "secret", std::nullopt},
        {"relative, above the folder", "../secret", std::nullopt},
        {"through a folder link inside", "nested/up/secret", std::nullopt},
        {"to a file of the project", "docs/start.md", "# Inside\nbrief"},
        {"absolute, to a file of the project", home / "project" / "docs" / "start.md",
         "# Inside\nbrief"},
    };
    std::filesystem::create_directory_symlink(home.path(), home / "project" / "nested" / "up");
    const std::filesystem::path link = home / "project" / TemplateStart::fileName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.target, link);
        std::optional<TemplateStart> start = TemplateStart::read(home / "project");
        EXPECT_EQ(start ? std::optional(start->brief) : std::nullopt, c.brief);
    }
}

TEST(TemplateStart, PromptNamesTheTitleWhenThereIsOne)
{
    EXPECT_EQ((TemplateStart{"CIFAR sweep", "b"}.prompt()), "Run the CIFAR sweep template.");
    EXPECT_EQ((TemplateStart{std::nullopt, "b"}.prompt()), "Run this template.");
}

} // namespace
} // namespace tollin
