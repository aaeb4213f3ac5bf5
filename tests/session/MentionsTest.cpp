#include "Mentions.h"

#include "TemporaryFolder.h"
#include "URLs.h"

#include <gmock/gmock.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using test::writeTestFile;

TEST(MentionsTest, QuotesReferencesThatHoldWhiteSpace)
{
    EXPECT_EQ(Mentions::reference("src/main.py"), "@src/main.py");
    EXPECT_EQ(Mentions::reference("my notes.md"), "@\"my notes.md\"");
    EXPECT_EQ(Mentions::reference("a\tb"), "@\"a\tb\"");
    EXPECT_EQ(Mentions::reference("caf\u00E9\u00A0x"), "@\"caf\u00E9\u00A0x\""); // no-break space
}

// Two project folders: "first" (the primary one) and "second".
struct ProjectFixture {
    TemporaryFolder root;
    fs::path first = root / "first";
    fs::path second = root / "second";
    std::vector<fs::path> folders{first, second};

    ProjectFixture()
    {
        writeTestFile(first / "notes.md", "n");
        writeTestFile(first / "data" / "x.csv", "x");
        writeTestFile(first / "my file.txt", "m");
        writeTestFile(first / ".gitignore", "g");
        writeTestFile(first / "gitignore", "not the one meant");
        writeTestFile(first / "second" / "shared.txt", "in first");
        writeTestFile(second / "shared.txt", "in second");
        writeTestFile(second / "only.txt", "o");
    }

    ContentBlock link(const fs::path& path, const std::string& name) const
    {
        return ContentBlock::resourceLink(fileURL(path.string()), name);
    }
};

TEST(MentionsTest, LinksEachExistingMentionOnceAfterTheWholeText)
{
    ProjectFixture project;
    struct Case {
        std::string text;
        std::vector<ContentBlock> links;
    };
    const Case cases[] = {
        {"look at @notes.md", {project.link(project.first / "notes.md", "notes.md")}},
        // Twice, and once more by its absolute path: one link.
        {"@notes.md and @notes.md and @" + (project.first / "notes.md").string(),
         {project.link(project.first / "notes.md", "notes.md")}},
        // Punctuation after a mention is not part of it; a quoted one keeps its spaces.
        {"(see @notes.md), @data/x.csv; and @\"my file.txt\"",
         {project.link(project.first / "notes.md", "notes.md"),
          project.link(project.first / "data" / "x.csv", "x.csv"),
          project.link(project.first / "my file.txt", "my file.txt")}},
        {"@data/", {project.link(project.first / "data" / "", "data")}},
        // A folder named with and without its trailing "/" is one folder.
        {"@data/ then @data and @./data", {project.link(project.first / "data" / "", "data")}},
        {"@data/../notes.md", {project.link(project.first / "notes.md", "notes.md")}},
        // A leading "." belongs to the path: a hidden file, or the first folder itself.
        {"@.gitignore.", {project.link(project.first / ".gitignore", ".gitignore")}},
        {"@./notes.md", {project.link(project.first / "notes.md", "notes.md")}},
        {"@./", {project.link(project.first / "", "first")}},
        // The second folder by its name, unless the first holds the same path.
        {"@second/only.txt", {project.link(project.second / "only.txt", "only.txt")}},
        {"@second/shared.txt",
         {project.link(project.first / "second" / "shared.txt", "shared.txt")}},
        // Nothing to link: missing files, a file with a trailing "/", addresses, bare "@".
        {"@missing.md @notes.md/ me@notes.md @ @\n@!", {}},
        // An unclosed quote is read as a plain run, quote included.
        {"@\"notes.md", {}},
        // A quoted mention ends at the first quote that makes it name a file, else at the first.
        {"@\"my file.txt\" or \"@notes.md\" and @\"x\" @\"data\"",
         {project.link(project.first / "my file.txt", "my file.txt"),
          project.link(project.first / "data", "data")}},
        // A line break ends a mention and starts the next.
        {"@notes.md\n@data/x.csv",
         {project.link(project.first / "notes.md", "notes.md"),
          project.link(project.first / "data" / "x.csv", "x.csv")}},
    };
    for (const Case& c : cases) {
        std::vector<ContentBlock> expected{ContentBlock::text(c.text)};
        expected.insert(expected.end(), c.links.begin(), c.links.end());
        EXPECT_EQ(Mentions::blocks(c.text, project.folders), expected) << c.text;
    }
}

TEST(MentionsTest, ResolvesHomeAndAbsolutePathsWithoutFolders)
{
    TemporaryFolder home;
    writeTestFile(home / "plan.txt", "p");
    test::ScopedEnvironment homeVariable("HOME", home.path().c_str());

    const auto blocks = Mentions::blocks("@~/plan.txt @relative.txt", {});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1],
              ContentBlock::resourceLink(fileURL((home / "plan.txt").string()), "plan.txt"));
    EXPECT_EQ(Mentions::blocks("", {}), std::vector<ContentBlock>{ContentBlock::text("")});
}

// What the completion inserts for a file is read back as that same file, whatever its name ends
// with; a sibling named without the punctuation is there to be mistaken for it.
TEST(MentionsTest, AReferenceLinksBackToTheFileItNames)
{
    TemporaryFolder folder;
    struct Case {
        std::string name;
        std::string decoy;
    };
    const Case cases[] = {{"v1.", "v1"},         {"plot(1)", "plot(1"},
                          {"why?", "why"},       {"a,b;", "a,b"},
                          {".env", "env"},       {"the \"final\" cut.pdf", "cut.pdf"},
                          {"say \"hi\"", "say"}, {"\"quoted\" name.txt", "quoted"}};
    for (const Case& c : cases) {
        writeTestFile(folder / c.name, "meant");
        writeTestFile(folder / c.decoy, "decoy");
        const std::string text = "see " + Mentions::reference(c.name) + ", then";
        EXPECT_EQ(Mentions::blocks(text, {folder.path()}),
                  (std::vector<ContentBlock>{
                      ContentBlock::text(text),
                      ContentBlock::resourceLink(fileURL((folder / c.name).string()), c.name)}))
            << text;
    }
    EXPECT_EQ(Mentions::reference("v1."), "@\"v1.\"");
    EXPECT_EQ(Mentions::reference("src/v1.2/x"), "@src/v1.2/x");
}

// "~" alone or before "/" is the home folder; any other name that begins with "~" is a project
// path. A project file picked from the menu is written so that it reads back as that file, not as
// the home folder's file of the same name.
TEST(MentionsTest, NamesBeginningWithTildeStayInTheProject)
{
    TemporaryFolder home;
    TemporaryFolder project;
    writeTestFile(home / "notes.txt", "home");
    writeTestFile(project / "~draft.md", "d");
    writeTestFile(project / "~$report.docx", "r");
    writeTestFile(project / "~" / "notes.txt", "project");
    test::ScopedEnvironment homeVariable("HOME", home.path().c_str());
    const std::vector<fs::path> folders{project.path()};
    const auto linkTo = [](const fs::path& path, const std::string& name) {
        return ContentBlock::resourceLink(fileURL(path.string()), name);
    };
    struct Case {
        std::string text;
        std::vector<ContentBlock> links;
    };
    const Case cases[] = {
        {"@~draft.md", {linkTo(project / "~draft.md", "~draft.md")}},
        {Mentions::reference("~$report.docx"),
         {linkTo(project / "~$report.docx", "~$report.docx")}},
        {Mentions::reference("~/notes.txt"), {linkTo(project / "~" / "notes.txt", "notes.txt")}},
        {Mentions::reference("~"), {linkTo(project / "~", "~")}},
        // Typed by hand, "~/" is still the home folder.
        {"@~/notes.txt", {linkTo(home / "notes.txt", "notes.txt")}},
        {"@~nobody/notes.txt", {}},
    };
    for (const Case& c : cases) {
        std::vector<ContentBlock> expected{ContentBlock::text(c.text)};
        expected.insert(expected.end(), c.links.begin(), c.links.end());
        EXPECT_EQ(Mentions::blocks(c.text, folders), expected) << c.text;
    }
    EXPECT_EQ(Mentions::reference("~/my notes.txt"), "@\"./~/my notes.txt\"");
    EXPECT_EQ(Mentions::reference("~draft.md"), "@~draft.md");
}

} // namespace
} // namespace tollin
