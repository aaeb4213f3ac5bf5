/*
 * Checks how a set of changed files is put into words, colours and a card of a fixed height. Small
 * builders make the files and the change set, which go through the ChangeText functions directly
 * and, for sizes and clicks, through a ChangesCard. Wording is mostly compared with the colours
 * stripped off, and colours are checked where they carry meaning.
 */
#include "NodeChangesCard.h"

#include "Palette.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// A count of nullopt means the lines were not counted, as for a binary file. It is kept apart from
// 0, since the two lead to different text in fileCounts.
Changes::File file(std::string path, std::optional<std::int64_t> added,
                   std::optional<std::int64_t> removed,
                   Changes::Kind kind = Changes::Kind::modified)
{
    Changes::File f;
    f.path = std::move(path);
    f.added = added;
    f.removed = removed;
    f.kind = kind;
    return f;
}

Changes changesOf(std::vector<Changes::File> files)
{
    Changes changes;
    changes.against = "tollin/baseline";
    changes.files = std::move(files);
    return changes;
}

// Drops the colours, so a case can list its expected wording alone.
std::vector<QString> texts(const std::vector<TextRun>& runs)
{
    std::vector<QString> out;
    for (const TextRun& run : runs)
        out.push_back(run.text);
    return out;
}

TEST(NodeChangesCard, TallyCountsFilesAndSumsLines)
{
    // The expected sign is U+2212, the true minus. An ASCII hyphen in the text would fail the
    // comparison.
    const QString minus = QStringLiteral("\u2212");
    struct Case {
        const char* name;
        std::vector<Changes::File> files;
        std::vector<QString> tally;
        QString more;
        std::size_t shown;
    };
    // One more than the six files a card lists, so the seventh moves into the "1 more" line.
    std::vector<Changes::File> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back(file("f" + std::to_string(i), 1, 0));
    // The sums are 20 * 12345 = 246900 and 20 * 2 = 40, large enough to show that no thousands
    // separator is put in.
    std::vector<Changes::File> twenty(20, file("f", 12345, 2));
    // A sum of zero leaves its part out: 3 added and 0 removed gives "+3" alone. Files without
    // counts still count as files but add nothing to the sums, so a lone binary file reads just "1
    // file".
    const std::vector<Case> cases = {
        {"none", {}, {"No changes against tollin/baseline"}, "", 0},
        {"one", {file("a.py", 12, 4)}, {"1 file", "+12", minus + "4"}, "", 1},
        {"two, one binary",
         {file("a.py", 3, 0), file("m.bin", std::nullopt, std::nullopt)},
         {"2 files", "+3"},
         "",
         2},
        {"only binary", {file("m.bin", std::nullopt, std::nullopt)}, {"1 file"}, "", 1},
        {"six", std::vector<Changes::File>(6, file("f", 0, 1)), {"6 files", minus + "6"}, "", 6},
        {"seven", seven, {"7 files", "+7"}, "1 more", 6},
        {"twenty, no grouping", twenty, {"20 files", "+246900", minus + "40"}, "14 more", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Changes changes = changesOf(c.files);
        EXPECT_EQ(texts(ChangeText::tally(changes)), c.tally);
        EXPECT_EQ(ChangeText::leftOut(changes), c.more);
        ChangesCard card(changes, {});
        EXPECT_EQ(card.shownFiles(), c.shown);
        EXPECT_EQ(card.toolTip(), "Open the changes against tollin/baseline");
        // Header 30; then a rule, 22 per line (and one for the left-out count), 8 of padding.
        const int lines = static_cast<int>(c.shown) + (c.more.isEmpty() ? 0 : 1);
        // With seven files there are six file lines and one for the left-out count, so 30 + 1 + 22
        // * 7 + 8 = 193. With no files the rule and the padding go too, leaving the header's 30.
        EXPECT_EQ(card.sizeHint().height(), c.files.empty() ? 30 : 30 + 1 + 22 * lines + 8);
    }
    EXPECT_EQ(ChangeText::tally(changesOf({})).front().colour, Palette::muted());
}

TEST(NodeChangesCard, LineCountsShowOnlyWhatIsThere)
{
    const QString minus = QStringLiteral("\u2212");
    struct Case {
        std::optional<std::int64_t> added;
        std::optional<std::int64_t> removed;
        std::vector<QString> texts;
    };
    // Zero and missing counts both produce no run here, so a pair with nothing to show gives an
    // empty list. When both are present, the added count comes first.
    const std::vector<Case> cases = {
        {5, 0, {"+5"}},
        {0, 3, {minus + "3"}},
        {0, 0, {}},
        {std::nullopt, std::nullopt, {}},
        {2, 7, {"+2", minus + "7"}},
    };
    for (const Case& c : cases) {
        const auto runs = ChangeText::lineCounts(c.added, c.removed);
        EXPECT_EQ(texts(runs), c.texts);
        for (const TextRun& run : runs)
            EXPECT_EQ(run.colour, run.text.startsWith("+") ? Palette::live() : Palette::failed());
    }
}

TEST(NodeChangesCard, FileCountsOrWhatTakesTheirPlace)
{
    const QString minus = QStringLiteral("\u2212");
    struct Case {
        const char* name;
        Changes::File file;
        Changes::File::Shown shown;
        std::vector<TextRun> runs;
    };
    // Known counts win over the reason a file is not shown: b.csv is too large to show but still
    // reads "+9000". Only when the counts are missing does a faint word, "binary" or "too large",
    // stand in for them.
    const std::vector<Case> cases = {
        {"counted",
         file("a.py", 2, 7),
         Changes::File::Shown::lines,
         {{"+2", Palette::live()}, {minus + "7", Palette::failed()}}},
        {"counted, too many lines",
         file("b.csv", 9000, 0),
         Changes::File::Shown::tooLarge,
         {{"+9000", Palette::live()}}},
        {"binary",
         file("m.bin", std::nullopt, std::nullopt),
         Changes::File::Shown::binary,
         {{"binary", Palette::faint()}}},
        {"left out unread",
         file("big.csv", std::nullopt, std::nullopt),
         Changes::File::Shown::tooLarge,
         {{"too large", Palette::faint()}}},
    };
    // Taken by value because the shown state is set on the copy; the table itself is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.file.shown = c.shown;
        EXPECT_EQ(ChangeText::fileCounts(c.file), c.runs);
    }
}

TEST(NodeChangesCard, LettersHelpWordsAndPaths)
{
    struct Kind {
        Changes::Kind kind;
        QString letter;
        QString help;
    };
    for (const Kind& k :
         {Kind{Changes::Kind::added, "A", "Added"}, Kind{Changes::Kind::deleted, "D", "Deleted"},
          Kind{Changes::Kind::modified, "M", "Modified"},
          Kind{Changes::Kind::renamed, "R", "Renamed"},
          Kind{Changes::Kind::copied, "C", "Copied"}}) {
        EXPECT_EQ(ChangeText::letter(k.kind), k.letter);
        EXPECT_EQ(ChangeText::helpWord(k.kind), k.help);
    }
    using Split = std::pair<QString, QString>;
    // The folder part keeps its slash, so for ordinary paths the two parts joined give the whole
    // path back. A path ending in a slash is the exception: the name is repeated without it, and
    // "/" alone is both parts, so the name is never blank in these cases.
    EXPECT_EQ(ChangeText::splitPath("src/models/net.py"), Split("src/models/", "net.py"));
    EXPECT_EQ(ChangeText::splitPath("net.py"), Split("", "net.py"));
    EXPECT_EQ(ChangeText::splitPath("odd/"), Split("odd/", "odd"));
    EXPECT_EQ(ChangeText::splitPath("/"), Split("/", "/"));
}

TEST(NodeChangesCard, CardIsOneButtonAndTheSkeletonIsNot)
{
    int pressed = 0;
    ChangesCard card(changesOf({file("a.py", 1, 1)}), [&] { ++pressed; });
    // No parent or layout sizes the card here, so it is given its own hint. One file makes it 30 +
    // 1 + 22 + 8 = 61 high, which the click below has to fall within.
    card.resize(card.sizeHint().width(), card.sizeHint().height());
    card.show();
    // A y of 40 lies below the 30 of the header, among the file lines, so this shows that the
    // press works there and not just on the header.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(20, 40));
    EXPECT_EQ(pressed, 1);

    ChangesCardSkeleton skeleton;
    EXPECT_EQ(skeleton.accessibleName(), "Reading the changes");
    // As high as a card listing three files, 105, so swapping the skeleton for such a card does
    // not change the height.
    EXPECT_EQ(skeleton.sizeHint().height(), 30 + 1 + 3 * 22 + 8);
}

} // namespace
} // namespace tollin
