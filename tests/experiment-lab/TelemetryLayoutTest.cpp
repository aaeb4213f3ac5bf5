/*
 * Pins down how text becomes a TelemetryLayout along three ways in: parse() on a string, load() on
 * a worktree folder, and defaultLayout() on a list of keys. Accepted input is mostly checked by
 * building the expected layout by hand and comparing it whole, so a field that parsing should have
 * left alone is checked too. Refused input goes through failureOf(), which turns the Invalid
 * exception into its message for an exact comparison. The tests that need a real file share a
 * fixture with a temporary folder standing in for the worktree.
 */
#include "TelemetryLayout.h"

#include "TOML.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using Panel = TelemetryLayout::Panel;
using Scale = TelemetryLayout::Scale;
using Stat = TelemetryLayout::Stat;
using Reduce = TelemetryLayout::Reduce;
using ::testing::ElementsAre;

// The message that parsing the text fails with, or "" when it parses.
std::string failureOf(std::string_view text)
{
    // Catches Invalid and nothing wider, so an unrelated exception escaping parse() fails the test
    // instead of passing for a refusal.
    try {
        TelemetryLayout::parse(text);
    } catch (const TelemetryLayout::Invalid& invalid) {
        return invalid.message();
    }
    // An empty result stands for success, which works because no case in the table of refusals
    // expects an empty message.
    return "";
}

// A count of zero gives an empty string.
std::string repeated(std::string_view text, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

// Sets the title and keys and leaves the other fields at their defaults. Comparing a parsed panel
// with one of these therefore also proves that parsing added no scale, limit or rule of its own.
Panel panel(std::string title, std::vector<std::string> y)
{
    Panel panel;
    panel.title = std::move(title);
    panel.y = std::move(y);
    return panel;
}

TEST(TelemetryLayoutTest, ReadsTheSampleRunsLayout)
{
    // The first panel gives y as a list and the others as a plain string. Both forms must end up
    // as a vector, so y = "lr" is expected as {"lr"}.
    const TelemetryLayout layout = TelemetryLayout::parse(R"(# Charts of the sample run
x = "step"

[[panel]]
title = "Loss"
y = ["loss", "eval.loss"]
scale = "log"

[[panel]]
title = "Learning rate"
y = "lr"

[[panel]]
title = "Throughput"
y = "tokens_per_second"
wide = true

[[stat]]
title = "Loss"
y = "loss"

[[stat]]
title = "Best eval"
y = "eval.loss"
reduce = "min"

[[stat]]
title = "Tokens/s"
y = "tokens_per_second"
)");
    Panel loss = panel("Loss", {"loss", "eval.loss"});
    loss.scale = Scale::log;
    Panel throughput = panel("Throughput", {"tokens_per_second"});
    throughput.wide = true;
    TelemetryLayout expected;
    expected.x = "step";
    expected.panels = {loss, panel("Learning rate", {"lr"}), throughput};
    // Two of the stats name no reduce, and for those the expected value is Reduce::last.
    expected.stats = {{"Loss", "loss", Reduce::last},
                      {"Best eval", "eval.loss", Reduce::min},
                      {"Tokens/s", "tokens_per_second", Reduce::last}};
    EXPECT_EQ(layout, expected);
}

TEST(TelemetryLayoutTest, FillsInWhatThePanelsAndStatsLeaveOut)
{
    // Neither panel has a title and the first names loss twice, so this covers the made-up title
    // and the removal of duplicates together.
    const TelemetryLayout layout = TelemetryLayout::parse(R"(
[[panel]]
y = ["loss", "eval.loss", "loss"]
x = "tokens"
min = -2
max = 5.5
rule = 0

[[panel]]
y = "lr"
scale = "log"
max = -1
rule = -5

[[stat]]
y = "eval.loss"
reduce = "max"
)");
    // The keys loss, eval.loss, loss shrink to the two distinct ones in the order first named, and
    // the title is those two joined by a comma and a space.
    Panel first = panel("loss, eval.loss", {"loss", "eval.loss"});
    first.x = "tokens";
    first.min = -2;
    first.max = 5.5;
    first.rule = 0;
    // A log scale puts its above-zero rule on min alone: a max of -1 and a rule of -5 are accepted
    // here, while the table of refusals has min = 0 turned down.
    Panel second = panel("lr", {"lr"});
    second.scale = Scale::log;
    second.max = -1;
    second.rule = -5;
    TelemetryLayout expected;
    // expected.x stays unset: the x = "tokens" of the first panel belongs to that panel and does
    // not become the x of the layout.
    expected.panels = {first, second};
    expected.stats = {{"eval.loss", "eval.loss", Reduce::max}};
    EXPECT_EQ(layout, expected);

    // A file of known keys only, or of nothing at all, draws nothing but is a layout.
    EXPECT_EQ(TelemetryLayout::parse(""), TelemetryLayout());
    EXPECT_EQ(TelemetryLayout::parse("# nothing yet\n"), TelemetryLayout());
}

TEST(TelemetryLayoutTest, CutsTitlesToEightyCharacters)
{
    // Three bytes and two code points that count as one character. A hundred of them are 300 bytes
    // and must be cut to 240, so a limit counted in bytes or in code points would fail here.
    const std::string combining = "e\xCC\x81"; // e and a combining acute: one character
    // Eight bytes that count as one character. Cutting 81 flags to 80 has to drop a whole flag and
    // never leave a lone regional indicator at the end.
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // two regional indicators
    struct Case {
        std::string title;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {std::string(100, 'a'), std::string(80, 'a')},
        {std::string(80, 'a'), std::string(80, 'a')},
        {repeated(combining, 100), repeated(combining, 80)},
        {repeated(flag, 81), repeated(flag, 80)},
    };
    for (const Case& each : cases) {
        // The same title goes to a panel and to a stat, as both are held to the same limit.
        const TelemetryLayout layout =
            TelemetryLayout::parse("[[panel]]\ny = \"a\"\ntitle = \"" + each.title +
                                   "\"\n[[stat]]\ny = \"a\"\ntitle = \"" + each.title + "\"\n");
        EXPECT_EQ(layout.panels.at(0).title, each.kept);
        EXPECT_EQ(layout.stats.at(0).title, each.kept);
    }
}

TEST(TelemetryLayoutTest, RefusesInvalidFilesWithTheirMessages)
{
    using namespace std::string_literals;
    // Starts with the closing quote of the refused key, so that a case can write the opening quote
    // and the key and then append this.
    const std::string keyMessage = "\" is not a key; use dots between names, like eval.loss";
    struct Case {
        std::string text;
        std::string message;
    };
    // Where a table has several stray keys, the one named is the first in alphabetical order, not
    // in file order: alpha is reported although zeta stands above it, and beta although color
    // does. The two cases with a NUL byte need the s suffix on their messages, since a plain
    // literal would end at the NUL when turned into a std::string. Five equal keys are refused as
    // five, so the limit on y is applied before duplicates are removed.
    const std::vector<Case> cases = {
        {std::string(16385, '#'), "must be under 16 KiB"},
        {"zeta = 1\nalpha = 2\nx = \"step\"\n",
         "the file has \"alpha\", which is not one of x, panel, stat"},
        {"x = 1\n", "x must be a key, like \"loss\""},
        // A NUL byte in a key or a value does not cut the message short.
        {"\"ze\\u0000ta\" = 1\n",
         "the file has \"ze\0ta\", which is not one of x, panel, stat"s},
        {"x = \"a\\u0000b\"\n", "x: \"a\0b"s + keyMessage},
        {"x = \"a b\"\n", "x: \"a b" + keyMessage},
        {"[panel]\ny = \"loss\"\n", "has panel as a value; write each one as a [[panel]] table"},
        {"panel = [\"loss\"]\n", "has panel as a value; write each one as a [[panel]] table"},
        {"stat = 3\n", "has stat as a value; write each one as a [[stat]] table"},
        {repeated("[[panel]]\ny = \"a\"\n", 33), "has 33 [[panel]] tables; the maximum is 32"},
        {repeated("[[stat]]\ny = \"a\"\n", 17), "has 17 [[stat]] tables; the maximum is 16"},
        // Limits are checked before any table is read.
        {repeated("[[panel]]\n", 33), "has 33 [[panel]] tables; the maximum is 32"},
        {"[[panel]]\ny = \"a\"\n[[panel]]\ny = []\n", "[[panel]] 2: y names no keys"},
        {"[[panel]]\ny = [\"a\", \"b\", \"c\", \"d\", \"e\"]\n",
         "[[panel]] 1: y has 5 keys; a panel draws at most 4"},
        {"[[panel]]\ny = [\"a\", \"a\", \"a\", \"a\", \"a\"]\n",
         "[[panel]] 1: y has 5 keys; a panel draws at most 4"},
        {"[[panel]]\ny = \"eval..loss\"\n", "[[panel]] 1: y: \"eval..loss" + keyMessage},
        {"[[panel]]\ny = [\"ok\", \"a b\"]\n", "[[panel]] 1: y: \"a b" + keyMessage},
        {"[[panel]]\ny = \".loss\"\n", "[[panel]] 1: y: \".loss" + keyMessage},
        {"[[panel]]\ny = \"loss.\"\n", "[[panel]] 1: y: \"loss." + keyMessage},
        {"[[panel]]\ny = \"\"\n", "[[panel]] 1: y: \"" + keyMessage},
        {"[[panel]]\ny = \"l\xC3\xB6ss\"\n", "[[panel]] 1: y: \"l\xC3\xB6ss" + keyMessage},
        {"[[panel]]\ny = [1]\n", "[[panel]] 1: y must be a key, like \"loss\""},
        {"[[panel]]\ntitle = \"Loss\"\n", "[[panel]] 1 needs y, the key or keys to draw"},
        {"[[panel]]\ny = 3\n", "[[panel]] 1: y must be a key or a list of keys"},
        {"[[panel]]\ny = true\n", "[[panel]] 1: y must be a key or a list of keys"},
        {"[[panel]]\ny = \"a\"\nx = \"a b\"\n", "[[panel]] 1: x: \"a b" + keyMessage},
        {"[[panel]]\ny = \"a\"\nx = 2\n", "[[panel]] 1: x must be a key, like \"loss\""},
        {"[[panel]]\ny = \"a\"\ntitle = 3\n", "[[panel]] 1: title must be a string"},
        {"[[panel]]\ny = \"a\"\nscale = 2\n", "[[panel]] 1: scale must be one of linear, log"},
        {"[[panel]]\ny = \"a\"\nscale = \"Log\"\n",
         "[[panel]] 1: scale must be one of linear, log"},
        {"[[panel]]\ny = \"a\"\nmin = \"1\"\n", "[[panel]] 1: min must be a number"},
        {"[[panel]]\ny = \"a\"\nmax = true\n", "[[panel]] 1: max must be a number"},
        {"[[panel]]\ny = \"a\"\nrule = [1]\n", "[[panel]] 1: rule must be a number"},
        {"[[panel]]\ny = \"a\"\nwide = \"yes\"\n", "[[panel]] 1: wide must be true or false"},
        {"[[panel]]\ny = \"a\"\nmin = 1\nmax = 1\n", "[[panel]] 1: min must be below max"},
        {"[[panel]]\ny = \"a\"\nmin = 2\nmax = 1\n", "[[panel]] 1: min must be below max"},
        {"[[panel]]\ny = \"a\"\nscale = \"log\"\nmin = 0\n",
         "[[panel]] 1: min must be above zero on a log scale"},
        {"[[panel]]\ny = \"a\"\ncolor = \"red\"\nbeta = 1\n",
         "[[panel]] 1 has \"beta\", which is not one of title, x, y, scale, min, max, rule, wide"},
        // The checks go in a fixed order: stray keys first, then y, then the rest.
        {"[[panel]]\ncolor = \"red\"\n",
         "[[panel]] 1 has \"color\", which is not one of title, x, y, scale, min, max, rule, wide"},
        {"[[panel]]\ntitle = 3\n", "[[panel]] 1 needs y, the key or keys to draw"},
        {"[[panel]]\ny = \"a\"\nwide = 1\nmin = \"x\"\n", "[[panel]] 1: min must be a number"},
        {"[[stat]]\ntitle = \"Loss\"\n", "[[stat]] 1: y is required"},
        {"[[stat]]\ny = \"a\"\n[[stat]]\ny = \"b c\"\n", "[[stat]] 2: y: \"b c" + keyMessage},
        {"[[stat]]\ny = \"a\"\ntitle = false\n", "[[stat]] 1: title must be a string"},
        {"[[stat]]\ny = \"a\"\nreduce = \"mean\"\n",
         "[[stat]] 1: reduce must be one of last, min, max"},
        {"[[stat]]\ny = \"a\"\nscale = \"log\"\n",
         "[[stat]] 1 has \"scale\", which is not one of title, y, reduce"},
        // Panels are read before stats.
        {"[[stat]]\n[[panel]]\n", "[[panel]] 1 needs y, the key or keys to draw"},
    };
    for (const Case& each : cases) {
        // The text is cut for the trace because some cases run to 16 KiB.
        SCOPED_TRACE(each.text.substr(0, 200));
        // A case that parses after all yields "" and fails here, so no separate check that
        // something was thrown is needed.
        EXPECT_EQ(failureOf(each.text), each.message);
    }
}

TEST(TelemetryLayoutTest, PassesOnTheTOMLReadersMessage)
{
    // The second y repeats a key within one table, which TOML forbids, and it stands on the third
    // line.
    const std::string text = "[[panel]]\ny = \"a\"\ny = \"b\"\n";
    std::string expected;
    try {
        // Takes the wording from the TOML reader itself, so the test pins only the prefix and the
        // fact that the message is passed on unchanged.
        TOML::parse(text);
    } catch (const TOML::Failure& failure) {
        expected = "is not TOML: " + failure.message();
    }
    // Also guards the setup: had TOML::parse() accepted the text, expected would be empty and this
    // would stop the test before the comparison.
    ASSERT_THAT(expected, ::testing::EndsWith(" on line 3"));
    EXPECT_EQ(failureOf(text), expected);
}

TEST(TelemetryLayoutTest, AcceptsTheLimitsThemselves)
{
    // 16384 bytes exactly: a valid panel padded with a comment.
    std::string text = "[[panel]]\ny = \"a\"\n#";
    // The text so far is 19 bytes, so 16384 - 19 = 16365 more bring it to the limit. The refusals
    // start one byte later, at 16385.
    text += std::string(TelemetryLayout::maximumBytes - text.size(), 'x');
    EXPECT_EQ(TelemetryLayout::parse(text).panels.size(), 1u);

    // Takes the three counts to their limits at once: 32 panels, 4 keys in each of them, and 16
    // stats.
    const TelemetryLayout many =
        TelemetryLayout::parse(repeated("[[panel]]\ny = [\"a\", \"b\", \"c\", \"d\"]\n", 32) +
                               repeated("[[stat]]\ny = \"a\"\n", 16));
    EXPECT_EQ(many.panels.size(), 32u);
    EXPECT_EQ(many.stats.size(), 16u);
}

// Gives each test a folder of its own, with no telemetry file in it until the test puts one there.
class TelemetryLayoutFileTest : public ::testing::Test {
protected:
    TemporaryFolder m_worktree;
    // Built from m_worktree, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    fs::path m_file = m_worktree / std::string(TelemetryLayout::fileName);
};

TEST_F(TelemetryLayoutFileTest, GivesNoLayoutWithoutAReadableFile)
{
    EXPECT_EQ(TelemetryLayout::fileName, "telemetry.toml");
    // No file is an ordinary state, reported as nullopt and not as an exception.
    EXPECT_EQ(TelemetryLayout::load(m_worktree.path()), std::nullopt);
    fs::create_directory(m_file);
    EXPECT_EQ(TelemetryLayout::load(m_worktree.path()), std::nullopt);
    // Clears the directory away, since mkfifo() fails when the path already exists.
    fs::remove(m_file);
    // Asserted because without the FIFO the last check would pass merely for want of a file.
    ASSERT_EQ(mkfifo(m_file.c_str(), 0600), 0); // would block an ordinary open
    EXPECT_EQ(TelemetryLayout::load(m_worktree.path()), std::nullopt);
}

TEST_F(TelemetryLayoutFileTest, LoadsAndRefusesFiles)
{
    test::writeTestFile(m_file, "x = \"step\"\n[[panel]]\ny = \"loss\"\n");
    std::optional<TelemetryLayout> layout = TelemetryLayout::load(m_worktree.path());
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->x, "step");
    // The title falls back to the key, as it does in text given to parse().
    EXPECT_THAT(layout->panels, ElementsAre(panel("loss", {"loss"})));

    // Ill-formed bytes are read as U+FFFD, never refused for themselves.
    test::writeTestFile(m_file, "[[panel]]\ny = \"loss\"\ntitle = \"L\xFFss\"\n");
    layout = TelemetryLayout::load(m_worktree.path());
    ASSERT_TRUE(layout.has_value());
    // The single byte FF comes back as the three bytes EF BF BD, and the letters around it are
    // kept.
    EXPECT_EQ(layout->panels.at(0).title, "L\xEF\xBF\xBDss");

    test::writeTestFile(m_file, "[[panel]]\ny = 3\n");
    // A file that can be read but is wrong throws, which lets a caller tell it from a file that is
    // not there.
    EXPECT_THROW(TelemetryLayout::load(m_worktree.path()), TelemetryLayout::Invalid);

    // The size counts the decoded text: an ill-formed byte becomes three.
    std::string text = "[[panel]]\ny = \"a\"\n#";
    // On disk the file is exactly 16384 bytes: 19 of opening text, 16364 of padding and the FF
    // byte. Decoding turns FF into three bytes, making 16386, so a check of the size on disk alone
    // would let it through.
    text += std::string(TelemetryLayout::maximumBytes - text.size() - 1, 'x') + "\xFF";
    test::writeTestFile(m_file, text);
    // Spelt out as try and catch because EXPECT_THROW checks the type of the exception but not its
    // message.
    try {
        TelemetryLayout::load(m_worktree.path());
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const TelemetryLayout::Invalid& invalid) {
        EXPECT_EQ(invalid.message(), "must be under 16 KiB");
    }
    test::writeTestFile(m_file, std::string(1'000'000, '#'));
    EXPECT_THROW(TelemetryLayout::load(m_worktree.path()), TelemetryLayout::Invalid);
}

// The default layout takes step as x wherever it stands in the list, and gives each other key a
// panel of its own in the order given, with no stats. Without step, x stays unset.
TEST(TelemetryLayoutTest, MakesTheDefaultLayoutFromKeys)
{
    // More keys than the 32 panels a layout may have, so only k0 to k31 should get one.
    std::vector<std::string> forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back("k" + std::to_string(i));
    struct Case {
        std::vector<std::string> keys;
        std::optional<std::string> x;
        std::vector<std::string> panels;
    };
    const std::vector<Case> cases = {
        {{"step", "loss", "lr"}, "step", {"loss", "lr"}},
        {{"loss", "step", "eval.loss"}, "step", {"loss", "eval.loss"}},
        {{"loss", "acc"}, std::nullopt, {"loss", "acc"}},
        {{"step"}, "step", {}},
        {{}, std::nullopt, {}},
        {forty, std::nullopt, std::vector<std::string>(forty.begin(), forty.begin() + 32)},
    };
    for (const Case& each : cases) {
        const TelemetryLayout layout = TelemetryLayout::defaultLayout(each.keys);
        EXPECT_EQ(layout.x, each.x);
        std::vector<Panel> expected;
        for (const std::string& key : each.panels)
            expected.push_back(panel(key, {key}));
        // The expected panels carry the key as both title and only y, with no other setting.
        EXPECT_EQ(layout.panels, expected);
        EXPECT_TRUE(layout.stats.empty());
    }
}

} // namespace
} // namespace tollin
