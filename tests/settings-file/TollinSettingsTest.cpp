/*
 * Checks the application's settings in both directions: TOML text read into settings plus
 * warnings, and settings written as a whole file or as one changed line. Most expectations start
 * from default settings and apply only what a case changes. Written text is usually passed back
 * through Reading, which holds the writer and the reader to the same format. updatingLine is
 * tested on strings alone, while writeFile and updateFile run on real files in temporary folders,
 * with symbolic links, permissions and two processes writing at once.
 */
#include "TollinSettings.h"

#include "Files.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;
using test::writeTestFile;
using Key = TollinSettings::Key;
using Reading = TollinSettings::Reading;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Splits at line feeds only, so a carriage return stays at the end of its line. Blank lines are
// kept as empty strings: "a\n\nb" gives three entries.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    // A last line without a line feed still counts, while a text that ends in one gains no empty
    // entry: "a\n" and "a" both give one line.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Every setting away from its default, with texts that need escaping.
TollinSettings unusualSettings()
{
    // Starts from the defaults, so a setting added to the type but not here keeps its default, and
    // the read-back tests would not notice if the writer dropped it. Give each new setting another
    // value here as well.
    TollinSettings s;
    s.send = TollinSettings::SendKey::commandEnter;
    s.notifyTurns = false;
    s.notifyRuns = false;
    s.sound = "say \"hi\" \\ there";
    s.stayAwake = true;
    s.theme = TollinSettings::Theme::dark;
    // The file's word for this value is "default", not the name of the enumerator;
    // ValuesAreWhatTheFileHolds checks that.
    s.transcriptSize = TollinSettings::TranscriptSize::standard;
    s.codeFont = "Mono\n\tLine\r\x01\x7F é";
    s.defaultAgent = "C:\\Agents\\\"Codex\"";
    s.startInAuto = false;
    s.passAPIKeys = false;
    s.maxRuns = 9999;
    s.tree = TollinSettings::Tree::indented;
    s.logAgentTraffic = true;
    return s;
}

// MARK: The catalogue

TEST(TollinSettingsFields, MatchTheKeysInFileOrder)
{
    // The order of fields() is part of what is tested, since ElementsAre compares position by
    // position. A new setting must be added here at its place in the file, and to the list of
    // shared keys below.
    std::vector<std::string> keys;
    for (const auto& field : TollinSettings::fields())
        keys.push_back(field.key.description());
    EXPECT_THAT(keys,
                ElementsAre("composer.send", "notifications.turns", "notifications.runs",
                            "notifications.sound", "power.stay_awake", "appearance.theme",
                            "appearance.transcript_size", "appearance.code_font", "agents.default",
                            "agents.start_in_auto", "agents.pass_api_keys", "experiments.max_runs",
                            "experiments.tree", "advanced.log_agent_traffic"));
    const std::vector<Key> shared = {Key::send,           Key::notifyTurns,    Key::notifyRuns,
                                     Key::sound,          Key::stayAwake,      Key::theme,
                                     Key::transcriptSize, Key::codeFont,       Key::defaultAgent,
                                     Key::startInAuto,    Key::passAPIKeys,    Key::maxRuns,
                                     Key::tree,           Key::logAgentTraffic};
    // Must stop the test on a mismatch, because the loop indexes fields() by the length of the
    // other list and could run past its end.
    ASSERT_EQ(shared.size(), TollinSettings::fields().size());
    for (size_t i = 0; i < shared.size(); ++i)
        EXPECT_EQ(shared[i], TollinSettings::fields()[i].key) << i;
}

TEST(TollinSettingsFields, ValuesAreWhatTheFileHolds)
{
    TollinSettings s = unusualSettings();
    // Looks the key up in the catalogue rather than reading the member directly, so the test
    // covers the link between a key and its value. An unknown key is reported, and the placeholder
    // false only gives the lambda something to return.
    auto valueOf = [&](const Key& key) {
        for (const auto& field : TollinSettings::fields())
            if (field.key == key)
                return field.value(s);
        ADD_FAILURE() << key.description();
        return TollinSettings::Value(false);
    };
    EXPECT_EQ(valueOf(Key::send), TollinSettings::Value("command-enter"));
    EXPECT_EQ(valueOf(Key::transcriptSize), TollinSettings::Value("default"));
    EXPECT_EQ(valueOf(Key::maxRuns), TollinSettings::Value(std::int64_t(9999)));
    EXPECT_EQ(valueOf(Key::logAgentTraffic), TollinSettings::Value(true));
    EXPECT_EQ(valueOf(Key::defaultAgent), TollinSettings::Value(s.defaultAgent));
}

// MARK: Reading

struct ReadingCase {
    const char* name;
    std::string text;
    // Applied to default settings, so a case states only what its text should change; unchanged
    // means that the defaults stay.
    std::function<void(TollinSettings&)> expectedChange;
    // Compared in order, so the sequence of the warnings is tested as well as their wording.
    std::vector<std::string> warnings;
};

TEST(TollinSettingsReading, TakesValuesAndWarnsInSortedOrder)
{
    const std::string maxRunsMessage = "experiments.max_runs must be a whole number, 0 or more";
    const std::string themeMessage = "appearance.theme must be \"system\", \"light\" or \"dark\"";
    auto unchanged = [](TollinSettings&) {};
    // A refused value leaves its setting at the default and adds a warning, while the other
    // settings in the same text are still taken. For max_runs, 9999 is accepted and 10000 is not,
    // and 3.0 counts as the whole number 3. A text that is none of the allowed choices is quoted
    // in the warning; a value of the wrong kind is not. Warnings sort by byte value, which puts
    // Agents before agents and agents.a before agents.b whatever their order in the file.
    const std::vector<ReadingCase> cases = {
        {"empty", "", unchanged, {}},
        {"max_runs 0", "[experiments]\nmax_runs = 0", [](auto& s) { s.maxRuns = 0; }, {}},
        {"max_runs 9999", "[experiments]\nmax_runs = 9999", [](auto& s) { s.maxRuns = 9999; }, {}},
        {"max_runs 3.0", "[experiments]\nmax_runs = 3.0", [](auto& s) { s.maxRuns = 3; }, {}},
        {"max_runs 10000", "[experiments]\nmax_runs = 10000", unchanged, {maxRunsMessage}},
        {"max_runs 1.5", "[experiments]\nmax_runs = 1.5", unchanged, {maxRunsMessage}},
        {"max_runs -1", "[experiments]\nmax_runs = -1", unchanged, {maxRunsMessage}},
        {"max_runs text", "[experiments]\nmax_runs = \"4\"", unchanged, {maxRunsMessage}},
        {"turns as text",
         "[notifications]\nturns = \"yes\"",
         unchanged,
         {"notifications.turns must be true or false"}},
        {"theme as number", "[appearance]\ntheme = 1", unchanged, {themeMessage}},
        {"theme in other case",
         "[appearance]\ntheme = \"Dark\"",
         unchanged,
         {themeMessage + "; it is \"Dark\""}},
        {"transcript size unknown",
         "[appearance]\ntranscript_size = 'huge'",
         unchanged,
         {"appearance.transcript_size must be \"small\", \"default\" or \"large\"; it is "
          "\"huge\""}},
        {"empty sound",
         "[notifications]\nsound = \"\"",
         unchanged,
         {"notifications.sound must be a name in quotes"}},
        {"sound of one space",
         "[notifications]\nsound = \" \"",
         [](auto& s) { s.sound = " "; },
         {}},
        {"sorted by table, then key",
         "alpha = 1\n[zeta]\n[agents]\nb = 1\na = 2",
         unchanged,
         {"agents.a is not a setting", "agents.b is not a setting", "alpha is not a setting",
          "zeta is not a setting"}},
        {"composer as a plain value", "composer = 1", unchanged, {"composer must be a [table]"}},
        {"composer as an array of tables",
         "[[composer]]\nsend = \"command-enter\"",
         unchanged,
         {"composer must be a [table]"}},
        {"refusals across tables, upper case first",
         "[experiments]\ntree = 'wide'\nmax_runs = -1\n[composer]\nsend = 'ctrl'\n[Agents]\n"
         "[agents]\ndefault = 'Codex'\nstart_in_auto = 0\n",
         [](auto& s) { s.defaultAgent = "Codex"; },
         {"Agents is not a setting", "agents.start_in_auto must be true or false",
          "composer.send must be \"enter\" or \"command-enter\"; it is \"ctrl\"", maxRunsMessage,
          "experiments.tree must be \"graph\" or \"indented\"; it is \"wide\""}},
        {"every setting taken",
         "[advanced]\nlog_agent_traffic = true\n[composer]\nsend = 'command-enter'\n"
         "[appearance]\ntheme = 'light'\ntranscript_size = 'large'\ncode_font = 'Iosevka'\n"
         "[notifications]\nturns = false\nruns = false\nsound = 'none'\n[power]\n"
         "stay_awake = true\n[experiments]\ntree = 'indented'\nmax_runs = 7\n[agents]\n"
         "default = 'Codex'\nstart_in_auto = false\npass_api_keys = false\n",
         [](auto& s) {
             // The tables of this text stand in another order than the catalogue's, which shows
             // that reading does not depend on the order of the file.
             s.logAgentTraffic = true;
             s.send = TollinSettings::SendKey::commandEnter;
             s.theme = TollinSettings::Theme::light;
             s.transcriptSize = TollinSettings::TranscriptSize::large;
             s.codeFont = "Iosevka";
             s.notifyTurns = s.notifyRuns = false;
             s.sound = "none";
             s.stayAwake = true;
             s.tree = TollinSettings::Tree::indented;
             s.maxRuns = 7;
             s.defaultAgent = "Codex";
             s.startInAuto = s.passAPIKeys = false;
         },
         {}},
    };
    for (const auto& c : cases) {
        TollinSettings expected;
        c.expectedChange(expected);
        // One comparison covers both settings and warnings: the left side reads the text, the
        // right side is put together from the expected parts.
        EXPECT_EQ(Reading(c.text), Reading(expected, c.warnings)) << c.name;
    }
}

TEST(TollinSettingsReading, FailsAsAWholeOnInvalidTOML)
{
    try {
        Reading("[agents]\ndefault = 'a'\n\ndefault = 'b'\n");
        ADD_FAILURE() << "read";
    } catch (const TOML::Failure& failure) {
        EXPECT_EQ(failure.message(), "default is defined twice on line 4");
    }
}

TEST(TollinSettingsContentsOf, GivesDefaultsForAnyProblem)
{
    TemporaryFolder folder;
    // Writes raw bytes rather than settings, so the texts can be malformed or not UTF-8.
    auto settingsOf = [&](const std::string& bytes) {
        writeFileAtomically(folder / "s.toml", bytes);
        return TollinSettings::contentsOf(folder / "s.toml");
    };
    TollinSettings limited;
    limited.maxRuns = 5;
    // An unknown key only causes a warning, so the 5 beside it is kept. In the next case the
    // repeated key makes the whole text unreadable, and even the first 5 is dropped in favour of
    // the default.
    EXPECT_EQ(settingsOf("[experiments]\nmax_runs = 5\nextra = 1\n"), limited);
    EXPECT_EQ(settingsOf("[experiments]\nmax_runs = 5\nmax_runs = 6\n"), TollinSettings());
    // The lone byte E9 is not valid UTF-8. It stands in a comment, yet the whole file is given up
    // for the defaults.
    EXPECT_EQ(settingsOf("[experiments]\nmax_runs = 5 # caf\xE9\n"), TollinSettings());
    EXPECT_EQ(TollinSettings::contentsOf(folder / "missing.toml"), TollinSettings());
    // A path that names a folder is one more problem that has to end in defaults and not in an
    // exception.
    EXPECT_EQ(TollinSettings::contentsOf(folder.path()), TollinSettings());
}

TEST(TollinSettingsFileURL, FollowsTheEnvironment)
{
    TemporaryFolder folder;
    ScopedEnvironment config("XDG_CONFIG_HOME", folder.path().c_str());
    // Lies below the temporary XDG_CONFIG_HOME, so the expected path does not depend on the
    // account that runs the test.
    const fs::path standard = folder / "Vandrel Tollin" / "settings.toml";
    {
        ScopedEnvironment path("TOLLIN_SETTINGS_PATH", nullptr);
        EXPECT_EQ(TollinSettings::fileURL(), standard);
    }
    {
        // An empty variable counts the same as one that is not set; it is not taken as an empty
        // path.
        ScopedEnvironment path("TOLLIN_SETTINGS_PATH", "");
        EXPECT_EQ(TollinSettings::fileURL(), standard);
    }
    {
        ScopedEnvironment path("TOLLIN_SETTINGS_PATH", "/tmp/x/my settings.toml");
        EXPECT_EQ(TollinSettings::fileURL(), fs::path("/tmp/x/my settings.toml"));
    }
    {
        // A relative path is resolved against the current working directory, not against the
        // configuration folder.
        ScopedEnvironment path("TOLLIN_SETTINGS_PATH", "conf/s.toml");
        EXPECT_EQ(TollinSettings::fileURL(), fs::current_path() / "conf/s.toml");
    }
}

// MARK: The whole file

TEST(TollinSettingsFileText, DocumentsEverySettingAndReadsBack)
{
    const std::string text = TollinSettings::fileText(TollinSettings());
    const std::vector<std::string> lines = linesOf(text);
    // Stops the test on a wrong count, since fixed positions are read next. A setting or comment
    // line added to the file changes this number, and also the one in
    // UpdatedDefaultFileReadsTheNewValue.
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(lines[0],
              "# Vandrel Tollin's settings. Tollin reads this file whenever it changes, and");
    EXPECT_EQ(lines[1],
              "# writes the line for a setting you change in the app. Your comments stay.");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "[composer]");
    EXPECT_EQ(lines[4], "# The keys that send a prompt: \"enter\" (Shift+Enter adds a new line) or "
                        "\"command-enter\".");
    EXPECT_EQ(lines[5], "send = \"enter\"");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "[notifications]");
    // The leading line feed makes this match a whole line, and matching at the end shows that the
    // file closes with exactly this setting and its line feed.
    EXPECT_TRUE(text.ends_with("\nlog_agent_traffic = false\n"));
    // Comment lines start with #, so an opening bracket at the start of a line is enough to pick
    // out the headers.
    std::vector<std::string> headers;
    for (const auto& line : lines)
        if (line.starts_with("["))
            headers.push_back(line);
    EXPECT_THAT(headers, ElementsAre("[composer]", "[notifications]", "[power]", "[appearance]",
                                     "[agents]", "[experiments]", "[advanced]"));

    EXPECT_EQ(Reading(text), Reading(TollinSettings(), {}));
}

TEST(TollinSettingsFileText, WritesEscapedValuesThatReadBack)
{
    const TollinSettings settings = unusualSettings();
    const std::string text = TollinSettings::fileText(settings);
    EXPECT_THAT(text, ::testing::HasSubstr("sound = \"say \\\"hi\\\" \\\\ there\"\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("code_font = \"Mono\\n\\tLine\\r\\u0001\\u007F é\"\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("max_runs = 9999\n"));
    EXPECT_EQ(Reading(text), Reading(settings, {}));
}

TEST(TollinSettingsFileText, ReplacesBytesThatAreNotUTF8)
{
    TollinSettings settings;
    // The byte FF cannot occur in UTF-8. Written out as it is, it would make the whole file
    // unreadable and lose every setting in it, so the writer puts U+FFFD in its place and keeps
    // the A.
    settings.defaultAgent = "A\xFF";
    EXPECT_EQ(Reading(TollinSettings::fileText(settings)).settings.defaultAgent, "A\uFFFD");
}

// MARK: One setting

struct UpdateCase {
    const char* name;
    std::string before;
    Key key;
    TollinSettings::Value value;
    // Compared byte for byte with the whole resulting text, so spacing, comments and line endings
    // outside the changed line are checked too.
    std::string after;
};

void expectUpdates(const std::vector<UpdateCase>& cases)
{
    for (const auto& c : cases) {
        // A refusal is reported under the name of its case, and the loop goes on with the next
        // one.
        try {
            EXPECT_EQ(TollinSettings::updatingLine(c.before, c.key, c.value), c.after) << c.name;
        } catch (const TollinSettings::UpdateFailure& failure) {
            ADD_FAILURE() << c.name << ": " << failure.what();
        }
    }
}

TEST(TollinSettingsUpdatingLine, RewritesOnlyTheSettingsLine)
{
    const Key agent = Key::defaultAgent;
    const TollinSettings::Value codex("Codex");
    // On a line that is found, the text up to and including the equals sign stays, then come one
    // space, the new value and, if there was a comment, one space and that comment:
    // default='a#b'#c becomes default= "Codex" #c. A carriage return survives only as part of a
    // comment, so a rewritten line without one ends in a line feed alone. A key not found goes
    // after the last key line of its table, or else after the header; a table not found is
    // appended after a blank line. The value's range is not checked here: -12 is written although
    // reading refuses negative numbers.
    const std::vector<UpdateCase> cases = {
        {"comment kept, spacing before = kept",
         "# mine\n[agents]\ndefault   = \"Claude Code\"    # my agent\n\n# end\n", agent, codex,
         "# mine\n[agents]\ndefault   = \"Codex\" # my agent\n\n# end\n"},
        {"# inside the old value is no comment", "[agents]\ndefault = \"a#b\" # c\n", agent, codex,
         "[agents]\ndefault = \"Codex\" # c\n"},
        {"# inside a value with an escaped quote", "[agents]\ndefault = \"a\\\"#b\"\n", agent,
         codex, "[agents]\ndefault = \"Codex\"\n"},
        {"# inside a literal value", "[agents]\ndefault='a#b'#c\n", agent, codex,
         "[agents]\ndefault= \"Codex\" #c\n"},
        {"quoted key and quoted header", "[ \"agents\" ]\n\t\"default\"\t= 'x'\n", agent, codex,
         "[ \"agents\" ]\n\t\"default\"\t= \"Codex\"\n"},
        {"other tables and top level untouched",
         "default = 1\n[other]\ndefault = 2\n[agents]\npass_api_keys = true\n", agent, codex,
         "default = 1\n[other]\ndefault = 2\n[agents]\npass_api_keys = true\n"
         "default = \"Codex\"\n"},
        {"an array of tables is never searched", "[agents]\n[[x]]\ndefault = 'a'\n", agent, codex,
         "[agents]\ndefault = \"Codex\"\n[[x]]\ndefault = 'a'\n"},
        {"inserted after the table's last key line",
         "[agents]\nstart_in_auto = true\n# note\n\n[experiments]\nmax_runs = 1\n", agent, codex,
         "[agents]\nstart_in_auto = true\ndefault = \"Codex\"\n# note\n\n[experiments]\n"
         "max_runs = 1\n"},
        {"inserted right after a header with no key lines", "[agents]\n# nothing yet\n", agent,
         codex, "[agents]\ndefault = \"Codex\"\n# nothing yet\n"},
        {"table appended after text without a final line feed", "# only this", agent, codex,
         "# only this\n\n[agents]\ndefault = \"Codex\"\n"},
        {"table appended to an empty text", "", agent, codex, "\n[agents]\ndefault = \"Codex\"\n"},
        {"crlf kept on lines not rewritten",
         "[agents]\r\nstart_in_auto = true\r\ndefault = \"x\"\r\n# end\r\n", agent, codex,
         "[agents]\r\nstart_in_auto = true\r\ndefault = \"Codex\"\n# end\r\n"},
        {"crlf kept with the comment", "[agents]\r\ndefault = \"x\" # c\r\n", agent, codex,
         "[agents]\r\ndefault = \"Codex\" # c\r\n"},
        {"crlf insertion ends with a line feed alone", "[agents]\r\nstart_in_auto = true\r\n",
         agent, codex, "[agents]\r\nstart_in_auto = true\r\ndefault = \"Codex\"\n"},
        {"a byte order mark before the table's header is kept",
         "\xEF\xBB\xBF[agents]\ndefault = 'x'\n", agent, codex,
         "\xEF\xBB\xBF[agents]\ndefault = \"Codex\"\n"},
        {"a number", "[experiments]\nmax_runs = 2 # two\n", Key::maxRuns,
         TollinSettings::Value(std::int64_t(-12)), "[experiments]\nmax_runs = -12 # two\n"},
        {"a boolean", "[advanced]\nlog_agent_traffic=false", Key::logAgentTraffic,
         TollinSettings::Value(true), "[advanced]\nlog_agent_traffic= true"},
        {"a string that needs escapes", "[notifications]\n", Key::sound,
         TollinSettings::Value("a\"b\\c\nd"), "[notifications]\nsound = \"a\\\"b\\\\c\\nd\"\n"},
    };
    expectUpdates(cases);
}

TEST(TollinSettingsUpdatingLine, UpdatedDefaultFileReadsTheNewValue)
{
    // The default file already has a line for each of the two keys, so both updates replace text
    // and the number of lines stays 44. An insertion would raise it.
    const std::string text = TollinSettings::fileText(TollinSettings());
    std::string updated = TollinSettings::updatingLine(text, Key::maxRuns, std::int64_t(0));
    updated = TollinSettings::updatingLine(updated, Key::theme, "dark");
    TollinSettings expected;
    expected.maxRuns = 0;
    expected.theme = TollinSettings::Theme::dark;
    EXPECT_EQ(Reading(updated), Reading(expected, {}));
    EXPECT_EQ(linesOf(updated).size(), 44u);
}

// Texts whose update would no longer read: the caller gets an error instead of a broken file.
TEST(TollinSettingsUpdatingLine, RefusesAResultThatWouldNotRead)
{
    // In the first two texts the table has to be appended, which defines agents a second time. In
    // the third, the last key line of the table opens an array, so a line put after it would land
    // inside the brackets. In the fourth, a bare key cannot contain a space.
    const std::vector<std::pair<std::string, Key>> cases = {
        {"agents = 1\n", Key::defaultAgent},
        {"[[agents]]\ndefault = 'a'\n", Key::defaultAgent},
        {"[agents]\nmodels = [\n[1],\n]\n", Key::defaultAgent},
        {"[agents]\n", Key{"agents", "two words"}},
    };
    for (const auto& [text, key] : cases)
        EXPECT_THROW(TollinSettings::updatingLine(text, key, "Codex"),
                     TollinSettings::UpdateFailure)
            << text;
}

// Text that already did not read is still walked and rewritten; nothing is refused.
TEST(TollinSettingsUpdatingLine, RewritesTextThatAlreadyDidNotRead)
{
    const Key agent = Key::defaultAgent;
    const TollinSettings::Value codex("Codex");
    // A refusal depends on the old text having been readable, so these results come back although
    // they still do not parse. The walk goes line by line: x = = 1 counts as a key line after
    // which the new one is inserted, and of two equal keys only the first is changed. updateFile
    // is stricter and refuses such a file, as RefusedUpdateLeavesTheFileUntouched shows.
    const std::vector<UpdateCase> cases = {
        {"only the first of two occurrences", "[agents]\ndefault = 'a'\ndefault = 'b'\n", agent,
         codex, "[agents]\ndefault = \"Codex\"\ndefault = 'b'\n"},
        {"a broken line elsewhere stays", "[agents]\ndefault = 'a' # note\nx = = 1\n", agent, codex,
         "[agents]\ndefault = \"Codex\" # note\nx = = 1\n"},
        {"inserted into a broken table", "[agents]\nx = = 1\n[other\n", agent, codex,
         "[agents]\nx = = 1\ndefault = \"Codex\"\n[other\n"},
        {"appended to broken text", "x = \"open", agent, codex,
         "x = \"open\n\n[agents]\ndefault = \"Codex\"\n"},
    };
    expectUpdates(cases);
}

// MARK: Files

TEST(TollinSettingsFiles, WriteFileCreatesFoldersAndReadsBack)
{
    TemporaryFolder folder;
    // Neither a nor b exists yet, so writeFile has to create both levels before it can write.
    const fs::path url = folder / "a" / "b" / "settings.toml";
    TollinSettings settings = unusualSettings();
    TollinSettings::writeFile(url, settings);
    // contentsOf answers with defaults when it cannot read a file, so only settings that differ
    // from the defaults prove that something was written.
    EXPECT_EQ(TollinSettings::contentsOf(url), settings);
}

TEST(TollinSettingsFiles, UpdateFileRewritesOneLine)
{
    TemporaryFolder folder;
    const fs::path url = folder / "settings.toml";
    writeFileAtomically(url, "# keep me\r\n[experiments]\r\nmax_runs = 2\r\n");
    // A file the person made private stays so.
    fs::permissions(url, fs::perms::owner_read | fs::perms::owner_write);
    // The last argument does not matter here: the file exists, so its own text is the starting
    // point and only the line for max_runs changes. That line loses its carriage return, as in the
    // updatingLine cases.
    TollinSettings::updateFile(url, Key::maxRuns, std::int64_t(4), TollinSettings());
    EXPECT_EQ(readFile(url), "# keep me\r\n[experiments]\r\nmax_runs = 4\n");
    // Putting a new file in the place of the old one would give it fresh permissions, so the
    // update has to carry the old mode over.
    EXPECT_EQ(fs::status(url).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TollinSettingsFiles, UpdateFileStartsFromTheCurrentSettingsWhenMissing)
{
    TemporaryFolder folder;
    const fs::path url = folder / "settings.toml";
    TollinSettings current;
    // Set away from the default to show that a new file is filled from the settings passed in and
    // not from default ones.
    current.theme = TollinSettings::Theme::light;
    TollinSettings::updateFile(url, Key::defaultAgent, "Codex", current);
    TollinSettings expected = current;
    expected.defaultAgent = "Codex";
    EXPECT_EQ(Reading(*readFile(url)), Reading(expected, {}));
}

// A file that would stop reading, and one that does not read now (the person is shown why and
// mends it first): neither is written.
TEST(TollinSettingsFiles, RefusedUpdateLeavesTheFileUntouched)
{
    // The first text reads now but would not after the update, because agents would be both a
    // value and a table. The second already repeats a key and does not read at all.
    for (const std::string before :
         {"agents = \"top level\"\n", "[agents]\ndefault = 'a'\ndefault = 'b'\n"}) {
        TemporaryFolder folder;
        const fs::path url = folder / "settings.toml";
        writeFileAtomically(url, before);
        EXPECT_THROW(TollinSettings::updateFile(url, Key::defaultAgent, "Codex", TollinSettings()),
                     TollinSettings::UpdateFailure)
            << before;
        EXPECT_EQ(readFile(url), before);
        // The settings file must be the only entry in its folder, so a refused update may not
        // leave a temporary or helper file beside it. The empty braces stand for the end iterator.
        EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(folder.path()), {}),
                    ElementsAre(url));
    }
}

// Two instances of the application changing different settings of one file at the same moment:
// each reads the file, changes its line and renames its text over the file. A change made right
// after the other's read would be replaced by a text without it. Each process checks, after every
// change of its own, that the file holds it (the other only ever writes its own key), and exits
// with the number of its changes it found gone.
TEST(TollinSettingsFiles, TwoProcessesChangingAtOnceKeepBothChanges)
{
    TemporaryFolder folder;
    const fs::path url = folder / "settings.toml";
    // Written before the fork so that both processes start from an existing file; the empty
    // settings they pass to updateFile are then not needed as a starting point.
    TollinSettings::writeFile(url, TollinSettings());
    constexpr int kChanges = 200;
    // Runs in a child process and does not return: each path ends in _exit. Returning would let
    // the child carry on with the fork loop and the rest of the test program. _exit also skips
    // destructors, so the child does not destroy its copy of folder while the other process still
    // works in it.
    auto changeMany = [&url](bool runs) {
        int lost = 0;
        // An exit status keeps only eight bits, so a count of 256 would look like 0. The count is
        // therefore capped at 254, which leaves 255 to mean that an exception ended the work.
        try {
            for (int i = 1; i <= kChanges; ++i) {
                const std::string name = "Sound " + std::to_string(i);
                if (runs)
                    TollinSettings::updateFile(url, Key::maxRuns, std::int64_t(i), {});
                else
                    TollinSettings::updateFile(url, Key::sound, name, {});
                // Read afresh from the file after each change, so an update overwritten by the
                // other process is counted as soon as it can be seen, not only at the end.
                const TollinSettings now = TollinSettings::contentsOf(url);
                if (runs ? now.maxRuns != i : now.sound != name)
                    ++lost;
            }
        } catch (...) {
            ::_exit(255);
        }
        ::_exit(std::min(lost, 254));
    };
    std::vector<pid_t> children;
    for (bool runs : {true, false}) {
        // Returns 0 in the child and the child's process id in the parent. Only the parent reaches
        // push_back, so the list holds exactly the processes to wait for.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            changeMany(runs);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        // Waits for each child by its id, so it does not matter which of them finishes first. The
        // exit status has a meaning only if the child exited by itself, which is why WIFEXITED is
        // asserted before it is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "changes lost by process " << child;
    }
    // The last round of each process must be present together: max_runs 200 and "Sound 200", with
    // all other settings still at their defaults.
    TollinSettings expected;
    expected.maxRuns = kChanges;
    expected.sound = "Sound " + std::to_string(kChanges);
    EXPECT_EQ(TollinSettings::contentsOf(url), expected);
}

// A settings file kept in a dotfiles folder behind a chain of links (one relative) keeps its links;
// the file they end at gets the new text, also when it is still missing.
TEST(TollinSettingsFiles, WritesGoThroughLinksAndKeepThem)
{
    // Both ways of writing go through the same checks, and each must leave max_runs at 7 in the
    // file at the end of the links.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> writes = {
        {"writeFile", [](const fs::path& url) {
             TollinSettings settings;
             settings.maxRuns = 7;
             TollinSettings::writeFile(url, settings);
         }},
        {"updateFile", [](const fs::path& url) {
             TollinSettings::updateFile(url, Key::maxRuns, std::int64_t(7), TollinSettings());
         }},
    };
    for (const auto& [name, write] : writes) {
        for (bool targetExists : {true, false}) {
            SCOPED_TRACE(name + (targetExists ? " over a file" : " to a missing file"));
            TemporaryFolder folder;
            const fs::path target = folder / "dotfiles" / "tollin" / "settings.toml";
            // Without a file, the target's folder is still created, so that the last link points
            // to a name that can be written but does not exist yet.
            if (targetExists)
                writeTestFile(target, TollinSettings::fileText(TollinSettings()));
            else
                fs::create_directories(target.parent_path());
            fs::create_directories(folder / "config");
            // A relative link is resolved from the folder that holds it, here config, and not from
            // the working directory. The path is config/settings.toml, then config/middle, then
            // dotfiles/tollin/settings.toml.
            fs::create_symlink("../dotfiles/tollin/settings.toml", folder / "config" / "middle");
            fs::create_symlink(folder / "config" / "middle", folder / "config" / "settings.toml");

            write(folder / "config" / "settings.toml");

            // Renaming a new file over the path as given would replace the link with a plain file,
            // so the chain has to be followed to its end before anything is written.
            EXPECT_TRUE(fs::is_symlink(folder / "config" / "settings.toml"));
            EXPECT_TRUE(fs::is_symlink(folder / "config" / "middle"));
            // Reads the target by its own path and not through the links, so the 7 must have
            // arrived in the file itself.
            EXPECT_EQ(TollinSettings::contentsOf(target).maxRuns, 7);
        }
    }
}

// Links that lead back to themselves are refused with an error, never followed forever, and
// nothing is written.
TEST(TollinSettingsFiles, ALoopOfLinksIsRefused)
{
    TemporaryFolder folder;
    // The first link is made before its target exists, which is allowed. The second then points
    // back with a relative path, so the loop mixes both forms.
    fs::create_symlink(folder / "b", folder / "a");
    fs::create_symlink("a", folder / "b");
    // The error comes from the file system library and is not an UpdateFailure, so callers of
    // updateFile have to expect both kinds of exception.
    EXPECT_THROW(TollinSettings::writeFile(folder / "a", TollinSettings()),
                 fs::filesystem_error);
    EXPECT_THROW(TollinSettings::updateFile(folder / "a", Key::maxRuns, std::int64_t(3), {}),
                 fs::filesystem_error);
    // is_symlink looks at the entry itself without following it, so it can give an answer even
    // inside a loop.
    EXPECT_TRUE(fs::is_symlink(folder / "a"));
    EXPECT_TRUE(fs::is_symlink(folder / "b"));
}

} // namespace
} // namespace tollin
