/*
 * Checks how an experiment's changes are read out of git. The ChangesParsing tests give Lab's
 * parsers literal git output: hunk headers, unified diffs, and the name and count lists. The
 * NodeChanges tests build real repositories, edit an experiment's worktree or branch, and compare
 * what Lab::changes returns. Many of them end with a plain file after a difficult one, because
 * hunks and files come from separate git outputs and a slip in pairing them shows on the files
 * that follow. The PrintTo overloads make failed comparisons readable.
 */
#include "Files.h"
#include "Git.h"
#include "Ids.h"
#include "LabFixture.h"
#include "Process.h"

#include <gmock/gmock.h>

#include <ostream>

#include <unistd.h>

namespace tollin {

// GoogleTest finds PrintTo through the namespace of the argument's type, so the overloads stand in
// tollin itself and not in the unnamed namespace below. A line added as number 2 prints as: added
// "TWO" -/2, with a dash for the side it is missing from.
void PrintTo(const Changes::Line& line, std::ostream* out)
{
    // Indexed by the value of the kind, so the order has to follow that of Changes::Line::Kind.
    const char* kinds[] = {"context", "added", "removed"};
    *out << kinds[static_cast<int>(line.kind)] << " \"" << line.text << "\" "
         << (line.old ? std::to_string(*line.old) : "-") << "/"
         << (line.new_ ? std::to_string(*line.new_) : "-");
}

// Prints the line overload's text once per line, indented by four, so that it sits below the
// file's own two when a whole file is printed.
void PrintTo(const Changes::Hunk& hunk, std::ostream* out)
{
    *out << "@@ " << hunk.oldStart << " " << hunk.newStart << " @@ " << hunk.heading << ":";
    for (const Changes::Line& line : hunk.lines) {
        *out << "\n    ";
        PrintTo(line, out);
    }
}

// A dash stands for an absent count, which keeps a binary file's missing numbers apart from a real
// 0. How the file is shown appears as the number of its enum value.
void PrintTo(const Changes::File& file, std::ostream* out)
{
    *out << kindText(file.kind) << " " << file.path << " (from " << file.oldPath.value_or("-")
         << ") +" << (file.added ? std::to_string(*file.added) : "-") << " -"
         << (file.removed ? std::to_string(*file.removed) : "-") << " shown "
         << static_cast<int>(file.shown);
    for (const Changes::Hunk& hunk : file.hunks) {
        *out << "\n  ";
        PrintTo(hunk, out);
    }
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace std::string_literals;
using Shown = Changes::File::Shown;
using LineKind = Changes::Line::Kind;

// Takes both numbers because the sides drift apart once lines were added or removed above; a
// context line exists on both.
Changes::Line context(std::string text, std::int64_t old, std::int64_t new_)
{
    return {LineKind::context, std::move(text), old, new_};
}
// An added line has no place in the old file, so its old number stays absent rather than 0.
Changes::Line added(std::string text, std::int64_t new_)
{
    return {LineKind::added, std::move(text), std::nullopt, new_};
}
// The mirror of added: only the old file has the line.
Changes::Line removed(std::string text, std::int64_t old)
{
    return {LineKind::removed, std::move(text), old, std::nullopt};
}

// "<prefix> 1\n" to "<prefix> <count>\n".
std::string numberedLines(int count, const std::string& prefix = "line")
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + " " + std::to_string(i) + "\n";
    return text;
}

// Throws when the path is missing, so the test stops with the path's name. The reference points
// into the given changes: bind it to a named object, since with a temporary it would dangle after
// the statement.
const Changes::File& fileAt(const Changes& changes, const std::string& path)
{
    for (const Changes::File& file : changes.files) {
        if (file.path == path)
            return file;
    }
    throw std::runtime_error("no changed file " + path);
}

// Keeps the order of the files, so comparing the result with ElementsAre checks the order of the
// list too.
std::vector<std::string> paths(const Changes& changes)
{
    std::vector<std::string> result;
    for (const Changes::File& file : changes.files)
        result.push_back(file.path);
    return result;
}

// Only the two start numbers and the heading are kept: "-12,7 +12,8" gives 12 and 12. One blank
// after the closing marks is a separator and the rest belongs to the heading, so two blanks leave
// one, and trailing blanks stay. The rejected headers lack the closing marks, have a third at sign
// or a second blank, have no digits where a number must start, or hold a number of twenty nines
// that overflows 64 bits.
TEST(ChangesParsing, HunkHeaders)
{
    struct Case {
        const char* line;
        std::optional<Changes::Hunk> hunk;
    } cases[] = {
        {"@@ -0,0 +1 @@", Changes::Hunk{0, 1, "", {}}},
        {"@@ -12,7 +12,8 @@ int main() {", Changes::Hunk{12, 12, "int main() {", {}}},
        {"@@ -3 +4,2 @@  two spaces ", Changes::Hunk{3, 4, " two spaces ", {}}},
        {"@@ -1 +1", std::nullopt},
        {"@@@ -1 +1 @@", std::nullopt},
        {"@@  -1 +1 @@", std::nullopt},
        {"@@ -x,1 +1 @@", std::nullopt},
        {"@@ - +1 @@", std::nullopt},
        {"@@ -1 +,2 @@", std::nullopt},
        {"@@ -99999999999999999999 +1 @@", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lab::parseHunkHeader(c.line), c.hunk) << c.line;
}

// Numbers run from the hunk's starts: a context line moves both sides on, a removed line the old
// one, an added line the new one. In the first hunk "one" is 1/1, "two" is old 2, "TWO" is new 2,
// and the empty line is then 3/3. That line has lost even its leading blank and still counts as
// context. The notes that begin with a backslash are no lines and move nothing.
TEST(ChangesParsing, UnifiedDiffSectionsAndNumbering)
{
    const std::string text = "diff --git a/a.txt b/a.txt\n"
                             "index 1111111..2222222 100644\n"
                             "--- a/a.txt\n"
                             "+++ b/a.txt\n"
                             "@@ -1,3 +1,3 @@ heading\n"
                             " one\n"
                             "-two\n"
                             "+TWO\n"
                             "\n"
                             "@@ -10 +10 @@\n"
                             "-x\n"
                             "\\ No newline at end of file\n"
                             "+y\n"
                             "\\ No newline at end of file\n"
                             "diff --git a/b.bin b/b.bin\n"
                             "Binary files a/b.bin and b/b.bin differ\n"
                             "diff --git a/c.txt b/c.txt\n"
                             "@@ -5,2 +5,2 @@\n"
                             "-tail\n"
                             "+tail  \n"
                             " ";
    auto sections = Lab::parseUnifiedDiff(text);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_THAT(sections[0],
                ElementsAre(Changes::Hunk{1,
                                          1,
                                          "heading",
                                          {context("one", 1, 1), removed("two", 2), added("TWO", 2),
                                           context("", 3, 3)}},
                            Changes::Hunk{10, 10, "", {removed("x", 10), added("y", 10)}}));
    // A binary file has a section without hunks. It must still be returned, or the section of
    // c.txt would move up to the place of b.bin.
    EXPECT_TRUE(sections[1].empty());
    // The text stops after a single blank with no line feed. That blank is the marker of an empty
    // context line, numbered 6/6 after one line on each side at 5; trimming the output would lose
    // it, and the blanks of "tail  " with it.
    EXPECT_THAT(sections[2],
                ElementsAre(Changes::Hunk{
                    5, 5, "", {removed("tail", 5), added("tail  ", 5), context("", 6, 6)}}));

    EXPECT_TRUE(Lab::parseUnifiedDiff("").empty());
}

// Git writes a change of a file's type as two sections with the same header, a deletion and then a
// creation, while its list of names has one entry. The two are joined here, so that three headers
// give two sections and b keeps its own hunk.
TEST(ChangesParsing, TypeChangeIsOneSection)
{
    const std::string text = "diff --git a/a b/a\n"
                             "deleted file mode 100644\n"
                             "@@ -1 +0,0 @@\n"
                             "-hi\n"
                             "diff --git a/a b/a\n"
                             "new file mode 120000\n"
                             "@@ -0,0 +1 @@\n"
                             "+b\n"
                             "\\ No newline at end of file\n"
                             "diff --git a/b b/b\n"
                             "@@ -1 +1,2 @@\n"
                             " x\n"
                             "+y";
    auto sections = Lab::parseUnifiedDiff(text);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_THAT(sections[0], ElementsAre(Changes::Hunk{1, 0, "", {removed("hi", 1)}},
                                         Changes::Hunk{0, 1, "", {added("b", 1)}}));
    EXPECT_THAT(sections[1],
                ElementsAre(Changes::Hunk{1, 1, "", {context("x", 1, 1), added("y", 2)}}));
}

// Both outputs are in git's NUL-separated form. A renamed or copied file has a score and two names
// in the first, and an empty path followed by two names in the second. The score is dropped, T is
// taken as modified, and two dashes become absent counts. Each side of a count is read by itself:
// in "x" and "+2" the first is absent and the second is 2.
TEST(ChangesParsing, NameStatusPairedWithCounts)
{
    using Kind = Changes::Kind;
    using std::nullopt;
    // The s suffix keeps the whole literal; as a plain character pointer the text would end at its
    // first NUL.
    const std::string names = "M\0a b\0R087\0old\0new\0A\0pic.png\0D\0gone\0C100\0src\0copy\0"s;
    // Cut into pieces where a digit follows a NUL: written in one literal, "\0" and "3" would join
    // into a single octal escape. Git puts the added count before the removed one, so 1 and 2
    // arrive in the entry in that order.
    const std::string counts = "1\t2\ta b\0"s + "3\t4\t\0old\0new\0"s + "-\t-\tpic.png\0"s +
                               "0\t5\tgone\0"s + "0\t0\t\0src\0copy\0"s;
    EXPECT_THAT(Lab::parseNameStatus(names, counts),
                ElementsAre(Lab::Entry{"a b", nullopt, Kind::modified, 1, 2},
                            Lab::Entry{"new", "old", Kind::renamed, 3, 4},
                            Lab::Entry{"pic.png", nullopt, Kind::added, nullopt, nullopt},
                            Lab::Entry{"gone", nullopt, Kind::deleted, 0, 5},
                            Lab::Entry{"copy", "src", Kind::copied, 0, 0}));

    // Short outputs: a record without its paths ends the walk; missing counts are absent.
    EXPECT_THAT(Lab::parseNameStatus("T\0a\0M\0b\0R100\0old"s, "x\t+2\ta\0"s),
                ElementsAre(Lab::Entry{"a", nullopt, Kind::modified, nullopt, 2},
                            Lab::Entry{"b", nullopt, Kind::modified, nullopt, nullopt}));
    // Two empty outputs are what git gives when nothing changed, and yield no entries instead of
    // an error.
    EXPECT_TRUE(Lab::parseNameStatus("", "").empty());

    // A name that begins with a tab leaves an empty piece in its counts record, but it is no
    // rename's: the records after it keep their own counts.
    EXPECT_THAT(Lab::parseNameStatus("M\0\tlead\0D\0b\0R090\0c\0d\0"s,
                                     "1\t2\t\tlead\0"s + "0\t3\tb\0"s + "4\t5\t\0c\0d\0"s),
                ElementsAre(Lab::Entry{"\tlead", nullopt, Kind::modified, 1, 2},
                            Lab::Entry{"b", nullopt, Kind::deleted, 0, 3},
                            Lab::Entry{"d", "c", Kind::renamed, 4, 5}));
}

// An absent count adds nothing to the sums: 3, none and 0 make 3 added, and 1, none and 4 make 5
// removed. The sums take in files that show no lines, such as the one that is too large.
TEST(ChangesParsing, SumsAndKindTexts)
{
    Changes changes{
        "b",
        "main",
        false,
        {{"a", std::nullopt, Changes::Kind::added, 3, 1, Shown::lines, {}},
         {"b", std::nullopt, Changes::Kind::added, std::nullopt, std::nullopt, Shown::binary, {}},
         {"c", std::nullopt, Changes::Kind::deleted, 0, 4, Shown::tooLarge, {}}}};
    EXPECT_EQ(changes.added(), 3);
    EXPECT_EQ(changes.removed(), 5);
    EXPECT_EQ(kindText(Changes::Kind::added), "added");
    EXPECT_EQ(kindText(Changes::Kind::deleted), "deleted");
    EXPECT_EQ(kindText(Changes::Kind::modified), "modified");
    EXPECT_EQ(kindText(Changes::Kind::renamed), "renamed");
    EXPECT_EQ(kindText(Changes::Kind::copied), "copied");
}

// Adds to the laboratory fixture a temporary folder of its own. The fixture's members are built
// before TMPDIR is changed, so what turns up in this folder afterwards comes from the calls under
// test or from git.
class NodeChanges : public test::LabFixture {
protected:
    // Without a folder this is the commit checked out in the project's own repository, which is
    // where a baseline starts and what base is compared with.
    std::string head(const fs::path& folder = {})
    {
        return sandbox.git({"rev-parse", "HEAD"}, folder);
    }
    // Stages the whole worktree, not just the given path, so anything pending there goes into the
    // same commit. The submodule test relies on this to commit an index entry it set beforehand.
    void commitIn(const Experiment& node, const std::string& path, const std::string& text)
    {
        sandbox.writeFile(lab.worktree(node) / path, text);
        sandbox.git({"add", "--all"}, lab.worktree(node));
        sandbox.git({"commit", "--quiet", "-m", "edit " + path}, lab.worktree(node));
    }

    // Temporary files of the calls land here, so a test can see that none is left.
    test::TemporaryFolder temporary;
    // Must stay below the folder it names: it is then set after the folder exists and undone
    // before the folder is removed.
    test::ScopedEnvironment temporaryFolder{"TMPDIR", temporary.path().c_str()};
};

TEST_F(NodeChanges, WorktreeStateWithEveryKindOfFile)
{
    sandbox.commitFile("old.txt", numberedLines(10));
    sandbox.commitFile("notes.txt", "a\nb");
    sandbox.commitFile("gone.txt", "bye\n");
    Experiment root = baseline();

    // Nothing was edited yet: the base is the commit the worktree was made from, and the list is
    // empty rather than an error.
    Changes untouched = lab.changes(root);
    EXPECT_EQ(untouched, (Changes{head(), "main", false, {}}));

    const fs::path tree = lab.worktree(root);
    std::string renamed = numberedLines(10);
    renamed.replace(renamed.find("line 5"), 6, "line five");
    fs::remove(tree / "old.txt");
    // Left untracked like fresh.py and image.bin, so the changes must take in files that were
    // never added to the index.
    sandbox.writeFile(tree / "new.txt", renamed);
    sandbox.writeFile(tree / "notes.txt", "a\nc");
    sandbox.writeFile(tree / "fresh.py", "x\ny\n");
    // The NUL byte is what makes git treat the file as binary; the s suffix keeps it, since the
    // text begins with it.
    sandbox.writeFile(tree / "image.bin", "\0\1\2\3"s);
    fs::remove(tree / "gone.txt");
    sandbox.git({"add", "notes.txt"}, tree); // something staged, to see the index is kept
    const std::string status = sandbox.git({"status", "--porcelain"}, tree);
    // Read after git status, which may itself refresh the index file; the other way round, the
    // bytes could differ without Lab having touched anything.
    const auto indexBytes =
        readFile(sandbox.git({"rev-parse", "--path-format=absolute", "--git-path", "index"}, tree));

    Changes changes = lab.changes(root);
    EXPECT_EQ(changes.base, head());
    EXPECT_EQ(changes.against, "main");
    EXPECT_FALSE(changes.frozen);
    // In order of path. old.txt has no entry of its own, as it appears as the old path of new.txt.
    EXPECT_THAT(paths(changes),
                ElementsAre("fresh.py", "gone.txt", "image.bin", "new.txt", "notes.txt"));

    EXPECT_EQ(fileAt(changes, "fresh.py"),
              (Changes::File{"fresh.py",
                             std::nullopt,
                             Changes::Kind::added,
                             2,
                             0,
                             Shown::lines,
                             {{0, 1, "", {added("x", 1), added("y", 2)}}}}));
    EXPECT_EQ(fileAt(changes, "gone.txt"), (Changes::File{"gone.txt",
                                                          std::nullopt,
                                                          Changes::Kind::deleted,
                                                          0,
                                                          1,
                                                          Shown::lines,
                                                          {{1, 0, "", {removed("bye", 1)}}}}));
    // Binary files have no line counts, so both are absent instead of 0, and no hunks follow.
    EXPECT_EQ(fileAt(changes, "image.bin"), (Changes::File{"image.bin",
                                                           std::nullopt,
                                                           Changes::Kind::added,
                                                           std::nullopt,
                                                           std::nullopt,
                                                           Shown::binary,
                                                           {}}));
    EXPECT_EQ(
        fileAt(changes, "new.txt"),
        (Changes::File{"new.txt",
                       "old.txt",
                       Changes::Kind::renamed,
                       1,
                       1,
                       Shown::lines,
                       // Git's heading: the nearest line above that starts a "function".
                       {{2,
                         2,
                         "line 1",
                         {context("line 2", 2, 2), context("line 3", 3, 3), context("line 4", 4, 4),
                          removed("line 5", 5), added("line five", 5), context("line 6", 6, 6),
                          context("line 7", 7, 7), context("line 8", 8, 8)}}}}));
    // Neither side ends in a line feed: git's notes about it are no lines.
    EXPECT_EQ(fileAt(changes, "notes.txt"),
              (Changes::File{"notes.txt",
                             std::nullopt,
                             Changes::Kind::modified,
                             1,
                             1,
                             Shown::lines,
                             {{1, 1, "", {context("a", 1, 1), removed("b", 2), added("c", 2)}}}}));
    // fresh.py gives 2 added, new.txt and notes.txt 1 each; gone.txt, new.txt and notes.txt each
    // give 1 removed. The binary file has nothing to add.
    EXPECT_EQ(changes.added(), 4);
    EXPECT_EQ(changes.removed(), 3);

    // The worktree, its index and the temporary folder are as they were.
    EXPECT_EQ(sandbox.git({"status", "--porcelain"}, tree), status);
    EXPECT_EQ(
        readFile(sandbox.git({"rev-parse", "--path-format=absolute", "--git-path", "index"}, tree)),
        indexBytes);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// Git writes two sections for a file that became a link: the old text removed, then the link's
// target added. Both hunks must go to a; matched merely by position, the second would become b's.
// The target "b" is the content of the link, which is why it shows up as an added line.
TEST_F(NodeChanges, FileMadeALinkKeepsLaterFilesHunksTheirOwn)
{
    sandbox.commitFile("a", "hi\n");
    sandbox.commitFile("b", "x\n");
    Experiment root = baseline();
    const fs::path tree = lab.worktree(root);
    fs::remove(tree / "a");
    fs::create_symlink("b", tree / "a");
    sandbox.writeFile(tree / "b", "x\ny\n");

    Changes changes = lab.changes(root);
    EXPECT_THAT(
        changes.files,
        ElementsAre(Changes::File{"a",
                                  std::nullopt,
                                  Changes::Kind::modified,
                                  1,
                                  1,
                                  Shown::lines,
                                  {{1, 0, "", {removed("hi", 1)}}, {0, 1, "", {added("b", 1)}}}},
                    Changes::File{"b",
                                  std::nullopt,
                                  Changes::Kind::modified,
                                  1,
                                  0,
                                  Shown::lines,
                                  {{1, 1, "", {context("x", 1, 1), added("y", 2)}}}}));
}

// A file's name asked of git also names a folder of that name, so a file made a folder (or a
// folder made a file) brings the sections of the files in it along.
TEST_F(NodeChanges, FileMadeAFolderKeepsLaterFilesHunksTheirOwn)
{
    // Two changes in opposite directions: data goes from file to folder, and model from folder to
    // file. The files inside the folders are binary and have no hunks, so a wrong pairing would
    // show as lines on them or as lines missing from z.txt.
    sandbox.commitFile("data", "one\n");
    sandbox.commitFile("model/weights.bin", "\x01\x00\x02"s);
    sandbox.commitFile("z.txt", "x\n");
    Experiment root = baseline();
    const fs::path tree = lab.worktree(root);
    fs::remove(tree / "data");
    sandbox.writeFile(tree / "data" / "table.bin", "\x03\x00\x04"s);
    fs::remove_all(tree / "model");
    sandbox.writeFile(tree / "model", "two\n");
    sandbox.writeFile(tree / "z.txt", "x\ny\n");

    Changes changes = lab.changes(root);
    // The expected form of a binary file, which differs here just by path and kind: no counts and
    // no hunks.
    const auto binary = [](const std::string& path, Changes::Kind kind) {
        return Changes::File{path,         std::nullopt,  kind, std::nullopt,
                             std::nullopt, Shown::binary, {}};
    };
    // The paths inside a folder follow the file of the same name, so data comes before
    // data/table.bin although one was deleted and the other added.
    EXPECT_THAT(changes.files,
                ElementsAre(Changes::File{"data",
                                          std::nullopt,
                                          Changes::Kind::deleted,
                                          0,
                                          1,
                                          Shown::lines,
                                          {{1, 0, "", {removed("one", 1)}}}},
                            binary("data/table.bin", Changes::Kind::added),
                            Changes::File{"model",
                                          std::nullopt,
                                          Changes::Kind::added,
                                          1,
                                          0,
                                          Shown::lines,
                                          {{0, 1, "", {added("two", 1)}}}},
                            binary("model/weights.bin", Changes::Kind::deleted),
                            Changes::File{"z.txt",
                                          std::nullopt,
                                          Changes::Kind::modified,
                                          1,
                                          0,
                                          Shown::lines,
                                          {{1, 1, "", {context("x", 1, 1), added("y", 2)}}}}));
}

TEST_F(NodeChanges, SubmoduleKeepsLaterFilesHunksTheirOwnWhateverThePersonsDiffSettings)
{
    // A submodule's commit as the repository records it, and a new one on the node's branch.
    const std::string first = head();
    // Mode 160000 is how git records a submodule's commit. Writing the entry straight into the
    // index needs no second repository; git does not ask whether the commit belongs to one.
    sandbox.git({"update-index", "--add", "--cacheinfo", "160000," + first + ",sub"});
    sandbox.git({"commit", "--quiet", "-m", "add sub"});
    const std::string second = head();
    Experiment root = baseline();
    const fs::path tree = lab.worktree(root);
    // Changes the entry in the worktree's own index; commitIn then commits it together with z.txt.
    sandbox.git({"update-index", "--cacheinfo", "160000," + second + ",sub"}, tree);
    commitIn(root, "z.txt", "after\n");

    const std::vector<Changes::File> expected = {
        {"sub",
         std::nullopt,
         Changes::Kind::modified,
         1,
         1,
         Shown::lines,
         {{1,
           1,
           "",
           {removed("Subproject commit " + first, 1), added("Subproject commit " + second, 1)}}}},
        {"z.txt",
         std::nullopt,
         Changes::Kind::added,
         1,
         0,
         Shown::lines,
         {{0, 1, "", {added("after", 1)}}}},
    };
    // These are the forms git can show a submodule in. The last two replace the removed and added
    // line by a log or by the submodule's own diff, which would upset both the counts and the
    // pairing, so the result must not follow the setting.
    for (const char* setting : {"short", "log", "diff"}) {
        SCOPED_TRACE(setting);
        // Replaces the settings file as a whole. Nothing is committed after this point, so
        // settings that commits might need are not missed.
        sandbox.writeFile(sandbox.root() / "home" / "gitconfig",
                          std::string("[diff]\n\tsubmodule = ") + setting + "\n");
        EXPECT_EQ(lab.changes(root).files, expected);
        // The branch as read once the worktree is gone.
        const fs::path aside = sandbox.root() / "aside";
        // Moving the worktree away makes the same call read the branch instead. It is moved back
        // afterwards, as the next setting starts from the worktree again.
        fs::rename(tree, aside);
        EXPECT_EQ(lab.changes(root).files, expected);
        fs::rename(aside, tree);
    }
}

// A text conversion the person set up for reading diffs would give lines that are not the
// file's, numbered apart from its counts.
TEST_F(NodeChanges, LinesAreTheFilesOwnWhateverTextConversionIsSet)
{
    // Committed before the baseline is made, so that the worktree has the attributes and the
    // conversion applies to notes.log there.
    sandbox.commitFile(".gitattributes", "*.log diff=doubled\n");
    sandbox.commitFile("notes.log", "a\nb\n");
    const fs::path config = sandbox.root() / "home" / "gitconfig";
    // "sed p" prints each line twice, so a converted diff would show "a" as two lines and number
    // "c" differently from the file. The section is added to the settings already there, because
    // commits are still to be made.
    sandbox.writeFile(config,
                      readFile(config).value_or("") + "[diff \"doubled\"]\n\ttextconv = sed p\n");
    Experiment root = baseline();
    const fs::path tree = lab.worktree(root);
    sandbox.writeFile(tree / "notes.log", "a\nc\n");

    const std::vector<Changes::File> expected = {
        {"notes.log",
         std::nullopt,
         Changes::Kind::modified,
         1,
         1,
         Shown::lines,
         {{1, 1, "", {context("a", 1, 1), removed("b", 2), added("c", 2)}}}}};
    EXPECT_EQ(lab.changes(root).files, expected);
    // The same edit is now committed and the worktree removed, so the second comparison goes
    // through the reading of the branch, which must leave the conversion out as well.
    sandbox.git({"add", "--all"}, tree);
    sandbox.git({"commit", "--quiet", "-m", "edit"}, tree);
    fs::remove_all(tree);
    EXPECT_EQ(lab.changes(root).files, expected);
}

// A diff's last line can consist of nothing but blanks, or end in them, and trimming git's output
// would damage it. In the first case the lines are 1, the removed 2, the added TWO, 3, 4 and the
// empty one: six, the last being 5/5. In the second they are the removed 1, the added ONE, 2, 3
// and the line with trailing blanks: five.
TEST_F(NodeChanges, LastLineOfTheDiffKeepsItsBlanks)
{
    struct Case {
        const char* title;
        const char* path;
        const char* before;
        const char* after;
        Changes::Line last;
        size_t lineCount;
    } cases[] = {
        // The diff ends in a context line that is blank in the file.
        {"Blank last", "blank.txt", "1\n2\n3\n4\n\n", "1\nTWO\n3\n4\n\n", context("", 5, 5), 6},
        // The diff ends in a context line with trailing blanks.
        {"Spaces last", "spaces.txt", "1\n2\n3\nend  \t\n", "ONE\n2\n3\nend  \t\n",
         context("end  \t", 4, 4), 5},
    };
    for (const Case& c : cases) {
        sandbox.commitFile(c.path, c.before);
        // Made after the commit, so that the node starts with the file in it, and under its own
        // title, as both cases run in one project.
        Experiment node = baseline("true", c.title);
        sandbox.writeFile(lab.worktree(node) / c.path, c.after);
        Changes changes = lab.changes(node);
        // The second node also holds blank.txt from the first case, but unchanged, so one file is
        // still all there is to list.
        ASSERT_EQ(changes.files.size(), 1u) << c.title;
        ASSERT_EQ(changes.files[0].hunks.size(), 1u) << c.title;
        const auto& lines = changes.files[0].hunks[0].lines;
        EXPECT_EQ(lines.back(), c.last) << c.title;
        EXPECT_EQ(lines.size(), c.lineCount) << c.title;
    }
}

// A name that is not UTF-8 is shown with U+FFFD, but git is asked for its lines by its own bytes:
// otherwise it gets no section, and each later file takes the hunks of the one after it.
TEST_F(NodeChanges, NameThatIsNotUTF8KeepsLaterFilesHunksTheirOwn)
{
    Experiment root = baseline();
    // The byte E9 is an accented letter in Latin-1 but no complete character in UTF-8. The name
    // sorts before b.txt, so a file that got no section would show on both.
    sandbox.writeFile(lab.worktree(root) / "a\xE9.txt", "one\n");
    sandbox.writeFile(lab.worktree(root) / "b.txt", "two\n");

    Changes changes = lab.changes(root);
    EXPECT_THAT(changes.files, ElementsAre(Changes::File{"a\uFFFD.txt",
                                                         std::nullopt,
                                                         Changes::Kind::added,
                                                         1,
                                                         0,
                                                         Shown::lines,
                                                         {{0, 1, "", {added("one", 1)}}}},
                                           Changes::File{"b.txt",
                                                         std::nullopt,
                                                         Changes::Kind::added,
                                                         1,
                                                         0,
                                                         Shown::lines,
                                                         {{0, 1, "", {added("two", 1)}}}}));
}

// Git quotes such names in its diffs; each file is shown by its own name, with its own counts
// and lines, and so is every file after it.
TEST_F(NodeChanges, NamesGitQuotesKeepTheirOwnCountsAndLines)
{
    // In the order git lists them, by byte, since the expected files are compared by position: the
    // tab comes first and z last. The last name needs no quoting and would show a slip in the
    // pairing of those before it.
    const std::vector<std::string> names = {"\tlead.txt", "new\nline.txt",   "quo\"te.txt",
                                            "spa ce.txt", "tab\tinside.txt", "z-plain.txt"};
    for (const std::string& name : names)
        sandbox.commitFile(name, "one\ntwo\n");
    Experiment root = baseline();
    for (const std::string& name : names)
        sandbox.writeFile(lab.worktree(root) / name, "one\nTWO\nthree\n");

    const Changes changes = lab.changes(root);
    // All files get the same edit, so only their names differ: "two" is replaced by "TWO" and
    // "three" follows, which makes two lines added and one removed.
    std::vector<Changes::File> expected;
    for (const std::string& name : names)
        expected.push_back(
            {name,
             std::nullopt,
             Changes::Kind::modified,
             2,
             1,
             Shown::lines,
             {{1,
               1,
               "",
               {context("one", 1, 1), removed("two", 2), added("TWO", 2), added("three", 3)}}}});
    EXPECT_EQ(changes.files, expected);
}

TEST_F(NodeChanges, LineBudgets)
{
    // A file over the limit of one file shows counts only; a smaller one after it is shown.
    Experiment big = baseline("true", "Big");
    // 3,001 lines are too many for one file, while the 2,500 used below are accepted. The count of
    // 3,001 is still reported; just the lines are left out.
    sandbox.writeFile(lab.worktree(big) / "a-big.txt", numberedLines(3001));
    sandbox.writeFile(lab.worktree(big) / "b-small.txt", numberedLines(10));
    Changes changes = lab.changes(big);
    ASSERT_EQ(changes.files.size(), 2u);
    EXPECT_EQ(changes.files[0],
              (Changes::File{
                  "a-big.txt", std::nullopt, Changes::Kind::added, 3001, 0, Shown::tooLarge, {}}));
    // A file that is left out must not use up the budget nor shift the hunks, so the small one
    // after it has all ten of its lines.
    EXPECT_EQ(changes.files[1].shown, Shown::lines);
    ASSERT_EQ(changes.files[1].hunks.size(), 1u);
    EXPECT_EQ(changes.files[1].hunks[0].lines.size(), 10u);
    EXPECT_EQ(changes.files[1].hunks[0].lines.back(), added("line 10", 10));

    // Files share the budget: eight of 2,500 lines fill it, the ninth shows counts only.
    Experiment many = baseline("true", "Many");
    // Eight files of 2,500 lines make 20,000, and the ninth would bring them to 22,500. The prefix
    // puts the number of the file into its text, so lines that landed on the wrong file can be
    // told.
    for (int i = 1; i <= 9; ++i)
        sandbox.writeFile(lab.worktree(many) / ("f" + std::to_string(i) + ".txt"),
                          numberedLines(2500, "f" + std::to_string(i)));
    changes = lab.changes(many);
    ASSERT_EQ(changes.files.size(), 9u);
    // The files are sorted by name and numbered from 1, so index 0 must begin with "f1 1".
    for (int i = 0; i < 8; ++i) {
        const Changes::File& file = changes.files[i];
        EXPECT_EQ(file.shown, Shown::lines) << file.path;
        ASSERT_EQ(file.hunks.size(), 1u) << file.path;
        EXPECT_EQ(file.hunks[0].lines.front().text, "f" + std::to_string(i + 1) + " 1");
        EXPECT_EQ(file.hunks[0].lines.size(), 2500u);
    }
    EXPECT_EQ(changes.files[8],
              (Changes::File{
                  "f9.txt", std::nullopt, Changes::Kind::added, 2500, 0, Shown::tooLarge, {}}));
    // Nine times 2,500: the file whose lines are not shown counts towards the sum.
    EXPECT_EQ(changes.added(), 22500);
}

// Too many moved and edited files for git to pair them all: it lists them as deleted and
// added. The line form, asked for only the files that fit, is short enough to be paired; each
// file still shows its own lines.
TEST_F(NodeChanges, MovesTooManyToPairShowTheirLines)
{
    // A low limit stands for the thousands of files that pass git's own.
    const fs::path config = sandbox.root() / "home" / "gitconfig";
    sandbox.writeFile(config, readFile(config).value_or("") + "[diff]\n\trenameLimit = 2\n");
    for (const char* name : {"a", "b"})
        sandbox.commitFile("old/" + std::string(name) + ".txt", numberedLines(10, name));
    // Over the limit of lines for one file, so this move is in the full list but not among the
    // files whose lines are asked for. That leaves two moves for the second call, which fits the
    // limit of 2 set above.
    sandbox.commitFile("old/c.txt", numberedLines(3001, "c"));
    Experiment root = baseline();
    const fs::path tree = lab.worktree(root);
    for (const char* name : {"a", "b", "c"}) {
        const std::string old = "old/" + std::string(name) + ".txt";
        std::string text = readFile(tree / old).value();
        text.replace(text.find(" 2\n"), 3, " two\n");
        fs::remove(tree / old);
        sandbox.writeFile(tree / "new" / (std::string(name) + "-edited.txt"), text);
    }

    Changes changes = lab.changes(root);
    // No move is paired in the list, so three of them give six entries. If the second call paired
    // them after all, the old and new files would share one section and the two outputs would no
    // longer match.
    EXPECT_THAT(paths(changes),
                ElementsAre("new/a-edited.txt", "new/b-edited.txt", "new/c-edited.txt", "old/a.txt",
                            "old/b.txt", "old/c.txt"));
    for (const Changes::File& file : changes.files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(file.oldPath, std::nullopt);
        if (file.path.starts_with("new/c") || file.path.starts_with("old/c")) {
            EXPECT_EQ(file.shown, Shown::tooLarge);
            continue;
        }
        const bool isAdded = file.kind == Changes::Kind::added;
        // Both folders have names of three letters, so the letter of the file follows the slash at
        // index 4.
        const char* name = file.path[4] == 'a' ? "a" : "b";
        ASSERT_EQ(file.hunks.size(), 1u);
        const std::vector<Changes::Line>& lines = file.hunks[0].lines;
        ASSERT_EQ(lines.size(), 10u);
        // The second line tells the sides apart: the added file has the edited text with a new
        // number, the deleted one the original with an old number.
        EXPECT_EQ(lines[1], isAdded ? added(std::string(name) + " two", 2)
                                    : removed(std::string(name) + " 2", 2));
    }
}

TEST_F(NodeChanges, FilesAboveTheByteLimitNeverReachTheObjectStore)
{
    // A tracked file grown past the limit, an untracked checkpoint past it, a small file beside.
    sandbox.commitFile("weights.txt", "small\n");
    Experiment node = baseline();
    const fs::path tree = lab.worktree(node);
    // One byte more than 8 MiB, which is 8,388,609 bytes in a single line, so the limit that
    // applies here is on bytes and not on lines.
    const std::string large(8 * 1024 * 1024 + 1, 'x');
    sandbox.writeFile(tree / "weights.txt", large);
    // The extra byte gives the checkpoint a content, and so an object id, of its own; with equal
    // contents the two checks at the end would look up the same object.
    sandbox.writeFile(tree / "checkpoint.bin", large + "y");
    sandbox.writeFile(tree / "notes.txt", "one line\n");

    Changes changes = lab.changes(node);
    ASSERT_EQ(changes.files.size(), 3u);
    EXPECT_EQ(changes.files[0].path, "notes.txt");
    EXPECT_EQ(changes.files[0].shown, Shown::lines);
    // The files over the limit come after the ordinary ones, out of the order of paths:
    // checkpoint.bin would otherwise precede notes.txt. Their order among themselves is left open.
    // Git never counted their lines, so the counts are absent, but the kind is still known.
    EXPECT_THAT(std::vector(changes.files.begin() + 1, changes.files.end()),
                ::testing::UnorderedElementsAre(
                    Changes::File{"weights.txt", std::nullopt, Changes::Kind::modified,
                                  std::nullopt, std::nullopt, Shown::tooLarge, {}},
                    Changes::File{"checkpoint.bin", std::nullopt, Changes::Kind::added,
                                  std::nullopt, std::nullopt, Shown::tooLarge, {}}));
    const Git git(tree);
    for (const char* name : {"weights.txt", "checkpoint.bin"}) {
        // Without its write option hash-object computes the id and stores nothing, so the question
        // does not create the object it asks for. cat-file then fails if the object is not there.
        const std::string blob = git.runGit({"hash-object", "--", name});
        EXPECT_THROW(git.runGit({"cat-file", "-e", blob}), Git::Failure) << name;
    }
}

TEST_F(NodeChanges, RenamesWhosePathsOverflowACommandLine)
{
    // Enough renamed files that their old and new paths together pass the system's limit on a
    // command line's length.
    // Long paths, so that a thousand or two of files do it.
    const std::string top(250, 'f');
    const std::string folder = top + "/" + std::string(250, 'e') + "/" + std::string(250, 'd');
    // Each file counts with its old and its new path. The folder has 752 characters, so with a
    // limit of 2,097,152 bytes this is 2,097,152 / 1,544 = 1,358, plus 200 to be over it for
    // certain.
    const long count = ::sysconf(_SC_ARG_MAX) / (2 * (folder.size() + 20)) + 200;
    ProcessStart start;
    start.executable = "/bin/sh";
    // A loop in the shell makes the files from inside the folder, so their long paths are not
    // passed as arguments here. Writing the number into each gives them different contents, so
    // each rename has one possible origin.
    start.arguments = {"-c", "mkdir -p " + folder + " && cd " + folder + " && i=0; while [ $i -lt " +
                                 std::to_string(count) +
                                 " ]; do echo $i > file-number-$i; i=$((i + 1)); done"};
    start.environment = processEnvironment();
    start.directory = sandbox.repository();
    ASSERT_EQ(runProcess(start).exitCode, 0);
    sandbox.git({"add", "--all"});
    sandbox.git({"commit", "--quiet", "-m", "many files"});
    Experiment node = baseline();
    // Renames the top folder, which renames all the files under it without an edit.
    sandbox.git({"mv", top, std::string(250, 'g')}, lab.worktree(node));

    Changes changes = lab.changes(node);
    ASSERT_EQ(changes.files.size(), static_cast<size_t>(count));
    for (const Changes::File& file : changes.files) {
        EXPECT_EQ(file.kind, Changes::Kind::renamed);
        EXPECT_EQ(file.shown, Shown::lines);
        // A pure rename has no changed lines: it counts as shown, with nothing in it, and must not
        // be mistaken for a file left out for its size.
        EXPECT_TRUE(file.hunks.empty());
        // One failure is enough; the same one for more than a thousand files would bury the
        // report.
        if (::testing::Test::HasFailure())
            break;
    }
}

// A file made from a folder asks git for the folder's old files too; when it falls in a later
// batch than a file moved out of that folder, that batch sees only the move's old side.
TEST_F(NodeChanges, MoveOutOfAFolderMadeAFileInALaterBatchKeepsItsHunks)
{
    // Edited files with long paths between the two, enough to fill more than one batch.
    const std::string folder =
        std::string(250, 'm') + "/" + std::string(250, 'm') + "/" + std::string(250, 'm');
    // Writes 400 files with the same text at a long path, first in the repository and then in the
    // worktree with another text. They sort between b and zz, and so keep those two in different
    // batches.
    const auto fill = [&](const fs::path& where, const char* text) {
        ProcessStart start;
        start.executable = "/bin/sh";
        start.arguments = {"-c", "mkdir -p " + folder + " && cd " + folder +
                                     " && i=0; while [ $i -lt 400 ]; do echo " + text +
                                     " > n-$i; i=$((i + 1)); done"};
        start.environment = processEnvironment();
        start.directory = where;
        ASSERT_EQ(runProcess(start).exitCode, 0);
    };
    fill(sandbox.repository(), "old");
    sandbox.commitFile("zz/q", numberedLines(10));
    Experiment node = baseline();
    const fs::path tree = lab.worktree(node);
    fill(tree, "new");
    // The move goes from zz/q to b, and one edited line of ten leaves it recognisable as a rename.
    sandbox.git({"mv", "zz/q", "b"}, tree);
    sandbox.writeFile(tree / "b", numberedLines(9) + "line ten\n");
    // Clears the way for a file named zz. It removes nothing but an empty folder, which is what is
    // left once q has moved out.
    fs::remove(tree / "zz");
    sandbox.writeFile(tree / "zz", "a file now\n");

    Changes changes = lab.changes(node);
    // The 400 edited files, b and zz. The old path zz/q is part of b's entry and has none of its
    // own.
    ASSERT_EQ(changes.files.size(), 402u);
    // The tenth line changed, so three lines of context put the start at 7. The lines can be right
    // only if the batch with b sees both sides of the move.
    EXPECT_EQ(
        changes.files.front(),
        (Changes::File{"b",
                       "zz/q",
                       Changes::Kind::renamed,
                       1,
                       1,
                       Shown::lines,
                       {{7,
                         7,
                         "line 6",
                         {context("line 7", 7, 7), context("line 8", 8, 8), context("line 9", 9, 9),
                          removed("line 10", 10), added("line ten", 10)}}}}));
    EXPECT_EQ(changes.files.back(), (Changes::File{"zz",
                                                   std::nullopt,
                                                   Changes::Kind::added,
                                                   1,
                                                   0,
                                                   Shown::lines,
                                                   {{0, 1, "", {added("a file now", 1)}}}}));
}

TEST_F(NodeChanges, FrozenNodeEndsAtItsLastRunWithAResult)
{
    Experiment root = baseline();
    const std::string start = head();
    commitIn(root, "train.py", "lr = 1\n");
    tollin::Run answered = store->createRun(newId(), root, head(lab.worktree(root)), "/r1");
    // The result, an empty JSON object, is what freezes the node at this run's commit. The later
    // run ends without one and must not move that point.
    store->finishRun(answered.id, tollin::Run::Status::succeeded, 0, std::string("{}"));
    // Later work: a commit with a run that gave no result, and edits not committed.
    commitIn(root, "train.py", "lr = 2\n");
    tollin::Run failed = store->createRun(newId(), root, head(lab.worktree(root)), "/r2");
    store->finishRun(failed.id, tollin::Run::Status::failed, 1, std::nullopt);
    sandbox.writeFile(lab.worktree(root) / "scratch.txt", "later\n");

    // Neither "lr = 2" nor scratch.txt appears: a frozen node is read from the commit of its run,
    // and the worktree's later state is not looked at.
    Changes changes = lab.changes(root);
    EXPECT_EQ(changes, (Changes{start,
                                "main",
                                true,
                                {{"train.py",
                                  std::nullopt,
                                  Changes::Kind::added,
                                  1,
                                  0,
                                  Shown::lines,
                                  {{0, 1, "", {added("lr = 1", 1)}}}}}}));

    // A result's commit that is gone from the repository.
    tollin::Run lost = store->createRun(newId(), root, std::string(40, '0'), "/r3");
    // Now the latest run with a result, so its commit is the one asked for, although the earlier
    // run's commit could still be read.
    store->finishRun(lost.id, tollin::Run::Status::succeeded, 0, std::string("{}"));
    EXPECT_EQ(labErrorOf([&] { lab.changes(root); }),
              LabError("branch_missing", "The branch tollin/baseline is gone."));
}

TEST_F(NodeChanges, WorktreeThatIsGoneReadsTheBranch)
{
    Experiment root = baseline();
    commitIn(root, "kept.txt", "kept\n");
    sandbox.writeFile(lab.worktree(root) / "lost.txt", "never committed\n");
    // Takes the uncommitted lost.txt along; just what was committed on the branch can still be
    // read, and the node does not count as frozen for it.
    fs::remove_all(lab.worktree(root));

    Changes changes = lab.changes(root);
    EXPECT_FALSE(changes.frozen);
    EXPECT_THAT(paths(changes), ElementsAre("kept.txt"));
    EXPECT_EQ(changes.files[0].hunks[0].lines, std::vector{added("kept", 1)});
}

// The agent ran git itself in the worktree and left it on another commit or branch: what it
// holds is no longer the node's code, and no run would take it; the node's branch is read.
TEST_F(NodeChanges, WorktreeOffTheNodesBranchReadsTheBranch)
{
    Experiment root = baseline();
    const fs::path tree = lab.worktree(root);
    commitIn(root, "kept.txt", "kept\n");

    // The second case matters most: the worktree is at the very commit of the node's branch but
    // detached, so comparing commits would not notice. What counts is whether the branch itself is
    // checked out.
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> commands;
    } cases[] = {
        {"detached at the start", {{"checkout", "--quiet", "--detach", "HEAD~1"}}},
        {"detached at the node's tip", {{"checkout", "--quiet", "--detach"}}},
        {"a branch of the agent's own",
         {{"switch", "--quiet", "-c", "mine"},
          {"commit", "--quiet", "--allow-empty", "-m", "mine"}}},
        {"the project's branch", {{"checkout", "--quiet", "-B", "other", "main"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& command : c.commands)
            sandbox.git(command, tree);
        // Work there that is not on the node's branch.
        sandbox.writeFile(tree / "elsewhere.txt", "not the node's\n");
        sandbox.writeFile(tree / "kept.txt", "edited off the branch\n");

        Changes changes = lab.changes(root);
        EXPECT_FALSE(changes.frozen);
        EXPECT_THAT(paths(changes), ElementsAre("kept.txt"));
        // The branch still has "kept", so neither the edited text nor, in the cases that start
        // before that commit, a missing file may show.
        for (const Changes::File& file : changes.files)
            EXPECT_EQ(file.hunks[0].lines, std::vector{added("kept", 1)});

        // Removed by hand because a forced checkout leaves untracked files alone. The checkout
        // itself throws away the edit to kept.txt and puts the node's branch back for the next
        // case.
        fs::remove(tree / "elsewhere.txt");
        sandbox.git({"checkout", "--quiet", "--force", root.branch}, tree);
    }

    // Back on its branch, the worktree's own state is read again.
    sandbox.writeFile(tree / "pending.txt", "pending\n");
    EXPECT_THAT(paths(lab.changes(root)), ElementsAre("kept.txt", "pending.txt"));
}

TEST_F(NodeChanges, ProjectFolderBelowTheRepositoryTopReadsTheBranchWithItsLines)
{
    // The project's folder lies below the top of its repository, and git runs there when the
    // branch or a run's commit is read rather than the worktree.
    const std::string folder = "code";
    sandbox.commitFile(folder + "/main.py", "print(1)\n");
    Project nested = store->createProject("nested", {(sandbox.repository() / folder).string()});
    // Shares the store and the folders with the fixture's lab, and differs in the project it works
    // for.
    Lab nestedLab{store, nested, lab.runsFolder, lab.tools};
    Experiment node =
        nestedLab.createExperiment("Nested", "", std::nullopt, "python main.py", std::nullopt);
    const fs::path tree = nestedLab.worktree(node);
    // The worktree holds the whole repository, so the project's folder appears again inside it.
    sandbox.writeFile(tree / folder / "main.py", "print(2)\n");
    sandbox.git({"add", "--all"}, tree);
    sandbox.git({"commit", "--quiet", "-m", "edit"}, tree);
    const std::vector<Changes::Line> edit = {
        {Changes::Line::Kind::removed, "print(1)", 1, std::nullopt},
        {Changes::Line::Kind::added, "print(2)", std::nullopt, 1}};

    // The order is needed: the first case reads the commit from the worktree that the second
    // removes.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"frozen at a run's commit",
         [&] {
             tollin::Run answered = store->createRun(newId(), node, head(tree), "/r1");
             store->finishRun(answered.id, tollin::Run::Status::succeeded, 0, std::string("{}"));
         }},
        {"worktree gone", [&] { fs::remove_all(tree); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Changes changes = nestedLab.changes(node);
        // Paths count from the top of the repository, not from the folder git runs in. Asked for
        // relative to that folder, main.py would be looked for under code/code and get no lines.
        EXPECT_THAT(paths(changes), ElementsAre(folder + "/main.py"));
        for (const Changes::File& file : changes.files)
            EXPECT_EQ(file.hunks, std::vector<Changes::Hunk>({{1, 1, "", edit}}));
    }
}

TEST_F(NodeChanges, ProjectFolderWhoseNameIsNotUTF8StagesFromTheWorktreesIndex)
{
    // The byte E9 makes the path invalid as UTF-8. Git's answer about where the index lies
    // contains this path, so it has to be used byte for byte.
    const fs::path folder = sandbox.root() / "caf\xe9 project";
    sandbox.git({"init", "--quiet", "-b", "main", folder.string()}, sandbox.root());
    // A file the repository tracks although its ignore rules leave such files out: staging
    // from no index at all would take it for deleted.
    sandbox.writeFile(folder / ".gitignore", "*.bin\n");
    sandbox.writeFile(folder / "kept.bin", "data\n");
    sandbox.writeFile(folder / "train.py", "lr = 1\n");
    // Force is needed to track kept.bin against the ignore rule written just above.
    sandbox.git({"add", "--all", "--force"}, folder);
    sandbox.git({"commit", "--quiet", "-m", "code"}, folder);
    Project latin = store->createProject("latin", {folder.string()});
    Lab latinLab{store, latin, lab.runsFolder, lab.tools};
    Experiment node = latinLab.createExperiment("Baseline", "", std::nullopt, "true", std::nullopt);
    sandbox.writeFile(latinLab.worktree(node) / "train.py", "lr = 2\n");

    Changes changes = latinLab.changes(node);
    // kept.bin listed as deleted would mean that the worktree's index was not found and staging
    // began from an empty one.
    EXPECT_THAT(paths(changes), ElementsAre("train.py"));
}

TEST_F(NodeChanges, ChildAgainstItsParentsLine)
{
    Experiment root = baseline();
    commitIn(root, "a.txt", "a\n");
    // Made after a.txt was committed, so that file belongs to the child's starting point and is no
    // change of the child's.
    Experiment child = lab.createExperiment("Child", "", root.id, std::nullopt, std::nullopt);
    const std::string start = head(lab.worktree(child));
    commitIn(root, "b.txt", "parent moved on\n"); // no failure: the merge base stays
    commitIn(child, "c.txt", "c\n");

    Changes changes = lab.changes(child);
    // The base is the commit where the two lines part, not the tip of the parent. Compared with
    // the tip, b.txt would be listed as deleted by the child.
    EXPECT_EQ(changes.base, start);
    EXPECT_EQ(changes.against, "tollin/baseline");
    EXPECT_THAT(paths(changes), ElementsAre("c.txt"));

    // A deleted parent branch, then a deleted node branch.
    sandbox.git({"update-ref", "-d", "refs/heads/tollin/baseline"});
    EXPECT_EQ(labErrorOf([&] { lab.changes(child); }),
              LabError("branch_missing", "tollin/baseline is gone from the repository."));
    // Both branches are now gone, and the message names the child's: the node's own branch is
    // looked at before its parent's.
    sandbox.git({"update-ref", "-d", "refs/heads/tollin/child"});
    EXPECT_EQ(labErrorOf([&] { lab.changes(child); }),
              LabError("branch_missing", "The branch tollin/child is gone."));
}

// A line that shares no commit with the node's: git finds no merge base and says nothing.
TEST_F(NodeChanges, ALineWithNoCommitInCommonIsToldAsSuch)
{
    Experiment root = baseline();
    Experiment child = lab.createExperiment("Child", "", root.id, std::nullopt, std::nullopt);
    // Kept so that the branch can be put back at the end, after its reference has been moved to
    // the other history.
    const std::string rootTip = sandbox.git({"rev-parse", root.branch});

    // The person's project folder on a history of its own, as a branch for pages is.
    sandbox.git({"checkout", "--quiet", "--orphan", "pages"});
    sandbox.commitFile("index.html", "<p>pages</p>\n");
    EXPECT_EQ(labErrorOf([&] { lab.changes(root); }),
              LabError("git_failed",
                       "tollin/baseline has no commit in common with pages, so its changes have "
                       "no point to start from. A baseline is compared with the project folder's "
                       "HEAD: check out the branch it was made from there."));
    // The child is compared with its parent's branch and not with the project folder's HEAD, so it
    // is not affected yet.
    EXPECT_THAT(paths(lab.changes(child)), ElementsAre());

    // The parent's branch made anew from that history.
    sandbox.git({"update-ref", "refs/heads/" + root.branch, "pages"});
    EXPECT_EQ(labErrorOf([&] { lab.changes(child); }),
              LabError("git_failed",
                       "tollin/child has no commit in common with tollin/baseline, so its changes "
                       "have no point to start from. Bring back the commits tollin/baseline had "
                       "when tollin/child left it."));

    // What the messages say mends them.
    sandbox.git({"update-ref", "refs/heads/" + root.branch, rootTip});
    sandbox.git({"checkout", "--quiet", "main"});
    EXPECT_THAT(paths(lab.changes(root)), ElementsAre());
    EXPECT_THAT(paths(lab.changes(child)), ElementsAre());
}

TEST_F(NodeChanges, BaselineOnADetachedHead)
{
    // Made while main is still checked out, so the detached HEAD is the same commit and just the
    // name to compare against is missing; the first seven digits of the commit take its place.
    Experiment root = baseline();
    sandbox.git({"checkout", "--quiet", "--detach"});
    Changes changes = lab.changes(root);
    EXPECT_EQ(changes.against, head().substr(0, 7));
    EXPECT_THAT(changes.against, ::testing::MatchesRegex("[0-9a-f]{7}"));
}

TEST_F(NodeChanges, GitFailuresAndAProjectWithoutFolders)
{
    Experiment root = baseline();
    // Points the worktree's .git file at a folder that does not exist, so any git command run
    // there fails.
    sandbox.writeFile(lab.worktree(root) / ".git", "gitdir: /nonexistent/gitdir\n");
    LabError error = labErrorOf([&] { lab.changes(root); });
    EXPECT_EQ(error.code(), "git_failed");
    // The message carries the failed command and the start of git's own text. Finding the index is
    // the step that fails, and the temporary folder must be empty after a failure too.
    EXPECT_THAT(error.message(),
                ::testing::StartsWith(
                    "git rev-parse --path-format=absolute --git-path index failed: fatal: "));
    EXPECT_TRUE(fs::is_empty(temporary.path()));

    // A copy, so that the fixture's project keeps its folders. Without one there is no repository
    // to run git in, and that must come out as a LabError.
    Project folderless = project;
    folderless.folders.clear();
    Lab nowhere{store, folderless, lab.runsFolder, lab.tools};
    EXPECT_THROW(nowhere.changes(root), LabError);
}

} // namespace
} // namespace tollin
