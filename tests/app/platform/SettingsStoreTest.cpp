#include "SettingsStore.h"

#include "FileSizeLimit.h"
#include "Files.h"
#include "TemporaryFolder.h"

#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;
using test::writeTestFile;
using Key = TollinSettings::Key;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::vector<std::string> kAgents = {"Claude Code", "Codex", "OpenCode"};

// Every file the folder holds, by name.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Events of the file watch arrive through the event loop; this lets them all land.
void settle()
{
    QTest::qWait(300);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    SettingsStoreTest() : url(folder / "config" / "settings.toml") { store.setAgents(kAgents); }

    // The launch's order: a first file only when none exists, then a reading and a watch.
    void launch(const TollinSettings& start = {})
    {
        if (!fs::exists(url))
            store.writeSettingsFile(start);
        store.reload();
        store.watch();
    }

    // Waits for the next reading caused by the file watch.
    bool waitForReload(QSignalSpy& spy) { return spy.count() > 0 || spy.wait(3000); }

    TemporaryFolder folder;
    fs::path url;
    SettingsStore store{url, [] { return QStringList{"JetBrains Mono", "DejaVu Sans Mono"}; }};
};

TEST(SettingsStorePath, FollowsTheEnvironmentRules)
{
    TemporaryFolder folder;
    ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "xdg").c_str());
    const fs::path defaultFile = folder / "xdg" / "Vandrel Tollin" / "settings.toml";
    struct Case {
        const char* settingsPath; // nullptr: absent
        const char* databasePath;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, defaultFile},
        {"", "/tmp/x.sqlite", defaultFile}, // empty but present: the default, not the database's
        {"/etc/t.toml", "/tmp/x.sqlite", "/etc/t.toml"},
        {nullptr, "/tmp/x.sqlite", "/tmp/x.sqlite.settings.toml"},
        {nullptr, "", fs::current_path() / ".settings.toml"},
    };
    for (const Case& each : cases) {
        ScopedEnvironment settings("TOLLIN_SETTINGS_PATH", each.settingsPath);
        ScopedEnvironment database("TOLLIN_DATABASE_PATH", each.databasePath);
        EXPECT_EQ(SettingsStore::settingsFileURL(), each.expected)
            << (each.settingsPath ? each.settingsPath : "(absent)") << " / "
            << (each.databasePath ? each.databasePath : "(absent)");
    }
}

TEST(SettingsStoreQuotedChoices, JoinsWithOrBeforeTheLast)
{
    EXPECT_EQ(SettingsStore::quotedChoices({}), "");
    EXPECT_EQ(SettingsStore::quotedChoices({"A"}), "\"A\"");
    EXPECT_EQ(SettingsStore::quotedChoices({"A", "B"}), "\"A\" or \"B\"");
    EXPECT_EQ(SettingsStore::quotedChoices(kAgents), "\"Claude Code\", \"Codex\" or \"OpenCode\"");
}

TEST_F(SettingsStoreTest, FirstLaunchWritesTheStartSettingsAndReadsThem)
{
    TollinSettings start;
    start.defaultAgent = "Codex";
    start.theme = TollinSettings::Theme::dark;
    launch(start);
    EXPECT_EQ(store.settings(), start);
    EXPECT_THAT(store.warnings(), IsEmpty());
    EXPECT_EQ(store.problem(), std::nullopt);
    EXPECT_EQ(TollinSettings::contentsOf(url), start);
}

TEST_F(SettingsStoreTest, ChecksOfTheApplication)
{
    struct Case {
        std::string file;
        std::vector<std::string> agents;
        std::vector<std::string> warnings;
        std::string defaultAgent;
    };
    const std::vector<Case> cases = {
        {"[agents]\ndefault = \"Cursor\"\n",
         kAgents,
         {"agents.default must be \"Claude Code\", \"Codex\" or \"OpenCode\"; it is \"Cursor\""},
         "Claude Code"},
        {"[agents]\ndefault = \"Cursor\"\n",
         {"Codex"},
         {"agents.default must be \"Codex\"; it is \"Cursor\""},
         "Claude Code"},
        {"[agents]\ndefault = \"Cursor\"\n", {}, {}, "Cursor"},
        {"[appearance]\ncode_font = \"system\"\n", kAgents, {}, "Claude Code"},
        {"[appearance]\ncode_font = \"JetBrains Mono\"\n", kAgents, {}, "Claude Code"},
        {"[appearance]\ncode_font = \"System\"\n",
         kAgents,
         {"appearance.code_font names \"System\", which this computer does not have; code is set "
          "in the system font"},
         "Claude Code"},
        {"[notifications]\nsound = \"none\"\n", kAgents, {}, "Claude Code"},
        {"[notifications]\nsound = \"Tink\"\n", kAgents, {}, "Claude Code"},
        {"[notifications]\nsound = \"Klaxon\"\n",
         kAgents,
         {"notifications.sound names \"Klaxon\", which is not a sound Tollin can play"},
         "Claude Code"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.file);
        writeTestFile(url, each.file);
        SettingsStore checked(url, [] { return QStringList{"JetBrains Mono"}; });
        checked.setAgents(each.agents);
        checked.reload();
        EXPECT_EQ(checked.warnings(), each.warnings);
        EXPECT_EQ(checked.settings().defaultAgent, each.defaultAgent);
        EXPECT_EQ(readFile(url), each.file); // the file keeps what the person wrote
    }
}

TEST_F(SettingsStoreTest, WarningsOfTheReadingComeBeforeTheChecks)
{
    writeTestFile(url, "[notifications]\nsound = \"Klaxon\"\n[agents]\ndefault = \"X\"\n"
                       "[appearance]\ncode_font = \"Nope\"\n[experiments]\nmax_runs = \"many\"\n");
    store.reload();
    ASSERT_EQ(store.warnings().size(), 4u);
    EXPECT_THAT(store.warnings()[0], StartsWith("experiments.max_runs"));
    EXPECT_THAT(store.warnings()[1], StartsWith("agents.default"));
    EXPECT_THAT(store.warnings()[2], StartsWith("appearance.code_font"));
    EXPECT_THAT(store.warnings()[3], StartsWith("notifications.sound"));
}

// Appends in place (the same file, as `>>` in a shell does): one reading each, and the file is
// still watched for the next.
TEST_F(SettingsStoreTest, AnAppendedLineGivesOneReading)
{
    writeTestFile(url, "[agents]\ndefault = \"Codex\"\n");
    launch();
    settle();
    QSignalSpy reloads(&store, &SettingsStore::reloaded);
    const std::vector<std::pair<std::string, std::function<bool(const TollinSettings&)>>> appends =
        {
            {"[experiments]\nmax_runs = 5\n", [](const auto& s) { return s.maxRuns == 5; }},
            {"[composer]\nsend = \"command-enter\"\n",
             [](const auto& s) { return s.send == TollinSettings::SendKey::commandEnter; }},
        };
    for (const auto& [line, applied] : appends) {
        reloads.clear();
        FILE* file = std::fopen(url.c_str(), "a");
        ASSERT_NE(file, nullptr);
        std::fputs(line.c_str(), file);
        std::fclose(file);
        ASSERT_TRUE(waitForReload(reloads)) << line;
        settle();
        EXPECT_EQ(reloads.count(), 1) << line;
        EXPECT_TRUE(applied(store.settings())) << line;
        EXPECT_EQ(store.settings().defaultAgent, "Codex");
    }
}

// An editor that saves by writing a new file and renaming it over the old one, three times over:
// each save is seen, so the watch follows the new file every time.
TEST_F(SettingsStoreTest, ARenameOverTheFileIsStillFollowed)
{
    launch();
    QSignalSpy changes(&store, &SettingsStore::settingsChanged);
    for (int maxRuns : {4, 5, 6}) {
        TollinSettings edited;
        edited.maxRuns = maxRuns;
        const fs::path saved = url.parent_path() / ".settings.toml.swp";
        writeTestFile(saved, TollinSettings::fileText(edited));
        fs::rename(saved, url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.settings().maxRuns == maxRuns; }, 3000))
            << maxRuns;
    }
    settle();
    EXPECT_EQ(changes.count(), 3);
}

// An editor that saves by truncating the file and writing it in place: the watch may tell of the
// file while only part of it is written. Nothing of that part is published: no setting goes back
// to its default or takes a number cut short, no problem shows, and a character cut in two does
// not get the file moved aside under the editor; the finished file is read.
TEST_F(SettingsStoreTest, AFileBeingWrittenInPlaceIsReadOnceItSettles)
{
    const std::string saved = "[experiments]\nmax_runs = 12 # Zürich\n\n[power]\nstay_awake = "
                              "true\n";
    const std::vector<std::pair<std::string, size_t>> cuts = {
        {"just truncated", 0},
        {"cut at a line's end", saved.find("\n\n") + 1},
        {"cut inside a number", saved.find("12") + 1},
        {"cut inside a character", saved.find("ü") + 1},
        {"cut inside a header", saved.find("[power") + 3},
    };
    for (const auto& [name, cut] : cuts) {
        SCOPED_TRACE(name);
        writeTestFile(url, "[experiments]\nmax_runs = 5\n\n[power]\nstay_awake = true\n");
        launch();
        settle();
        ASSERT_EQ(store.settings().maxRuns, 5);
        std::vector<TollinSettings> published;
        QMetaObject::Connection seen =
            QObject::connect(&store, &SettingsStore::settingsChanged,
                             [&] { published.push_back(store.settings()); });
        QSignalSpy problems(&store, &SettingsStore::problemChanged);

        FILE* file = std::fopen(url.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fwrite(saved.data(), 1, cut, file);
        std::fflush(file);
        // The watch's word of the partial file lands while the editor is still writing.
        QTest::qWait(30);
        std::fwrite(saved.data() + cut, 1, saved.size() - cut, file);
        std::fclose(file);

        ASSERT_TRUE(QTest::qWaitFor([&] { return store.settings().maxRuns == 12; }, 3000));
        settle();
        QObject::disconnect(seen);
        ASSERT_FALSE(published.empty());
        EXPECT_EQ(published.size(), 1u);
        EXPECT_EQ(published.front().maxRuns, 12);
        EXPECT_TRUE(published.front().stayAwake);
        EXPECT_EQ(problems.count(), 0);
        EXPECT_EQ(readFile(url), saved);
        EXPECT_EQ(namesIn(url.parent_path()), std::vector<std::string>{"settings.toml"});
    }
}

// An editor that keeps a backup moves the old file aside and then writes a new one in its place.
// In between the file is missing: the store must not write its own file there, which the
// editor's new file could land on or be replaced by.
TEST_F(SettingsStoreTest, AFileMovedToABackupWhileSavingIsNotWrittenBack)
{
    writeTestFile(url, "[experiments]\nmax_runs = 5\n");
    launch();
    settle();
    fs::rename(url, url.parent_path() / "settings.toml~");
    QTest::qWait(30);
    EXPECT_FALSE(fs::exists(url));
    writeTestFile(url, "[experiments]\nmax_runs = 6\n");

    ASSERT_TRUE(QTest::qWaitFor([&] { return store.settings().maxRuns == 6; }, 3000));
    settle();
    EXPECT_EQ(readFile(url), "[experiments]\nmax_runs = 6\n");
}

// Other files of the folder coming and going without pause (a busy folder) put the reading of an
// edit off, but not for as long as they last.
TEST_F(SettingsStoreTest, AnEditIsReadWhileTheFolderKeepsChanging)
{
    launch();
    settle();
    const fs::path other = url.parent_path() / "other.ini";
    TollinSettings::updateFile(url, Key::maxRuns, std::int64_t(7), store.settings());
    bool read = false;
    for (int step = 0; step < 150 && !read; ++step) {
        if (step % 2 == 0)
            writeTestFile(other, "x");
        else
            fs::remove(other);
        QTest::qWait(20);
        read = store.settings().maxRuns == 7;
    }
    EXPECT_TRUE(read);
}

TEST_F(SettingsStoreTest, ADeletedFileIsWrittenBackWithTheSettingsInForce)
{
    TollinSettings start;
    start.stayAwake = true;
    launch(start);
    QSignalSpy changes(&store, &SettingsStore::settingsChanged);
    fs::remove(url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(url); }, 3000));
    settle();
    EXPECT_EQ(TollinSettings::contentsOf(url), start);
    EXPECT_EQ(store.settings(), start);
    EXPECT_EQ(changes.count(), 0);

    // Still watched after coming back.
    TollinSettings::updateFile(url, Key::maxRuns, std::int64_t(9), start);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.settings().maxRuns == 9; }, 3000));
}

TEST_F(SettingsStoreTest, InvalidTOMLSetsTheProblemAndKeepsEverything)
{
    launch();
    QSignalSpy settingsChanges(&store, &SettingsStore::settingsChanged);
    const std::string broken = "[experiments]\nmax_runs = = 3\n";
    writeFileAtomically(url, broken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.problem().has_value(); }, 3000));
    EXPECT_THAT(*store.problem(), ::testing::HasSubstr("2"));

    const std::optional<std::string> refused = store.setSetting(Key::stayAwake, true);
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, ::testing::HasSubstr("settings.toml does not read as TOML"));
    EXPECT_THAT(*refused, ::testing::HasSubstr(*store.problem()));
    settle();
    EXPECT_EQ(readFile(url), broken); // left exactly as the person wrote it
    EXPECT_EQ(store.settings(), TollinSettings());
    EXPECT_EQ(settingsChanges.count(), 0);

    writeFileAtomically(url, "[experiments]\nmax_runs = 3\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.problem().has_value(); }, 3000));
    EXPECT_EQ(store.settings().maxRuns, 3);
}

// A file that did not read, then deleted or replaced by something unreadable: the file written in
// its place reads, so the problem goes and changes are taken again, whether the watch or a direct
// reading saw it.
TEST_F(SettingsStoreTest, AFileWrittenAfterABrokenOneClearsTheProblem)
{
    const std::string broken = "[experiments]\nmax_runs = = 3\n";
    for (bool byWatch : {false, true}) {
        SCOPED_TRACE(byWatch ? "by the watch" : "by reload");
        TemporaryFolder place;
        const fs::path file = place / "settings.toml";
        SettingsStore brokenStore(file, [] { return QStringList(); });
        brokenStore.setAgents(kAgents);
        writeTestFile(file, broken);
        brokenStore.reload();
        ASSERT_TRUE(brokenStore.problem().has_value());
        QSignalSpy problems(&brokenStore, &SettingsStore::problemChanged);

        if (byWatch) {
            brokenStore.watch();
            fs::remove(file);
            ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(file); }, 3000));
            settle();
        } else {
            fs::remove(file);
            brokenStore.reload();
        }
        EXPECT_EQ(TollinSettings::contentsOf(file), TollinSettings());
        EXPECT_EQ(brokenStore.problem(), std::nullopt);
        EXPECT_EQ(problems.count(), 1);
        EXPECT_EQ(brokenStore.setSetting(Key::maxRuns, std::int64_t(4)), std::nullopt);
        EXPECT_EQ(TollinSettings::contentsOf(file).maxRuns, 4);
        EXPECT_EQ(brokenStore.settings().maxRuns, 4);
    }
}

TEST_F(SettingsStoreTest, SetSettingRewritesTheLineAndPublishesOnlyChanges)
{
    writeTestFile(url, "# mine\n[power]\nstay_awake = false # for long runs\n");
    launch();
    QSignalSpy changes(&store, &SettingsStore::settingsChanged);
    EXPECT_EQ(store.setSetting(Key::stayAwake, true), std::nullopt);
    EXPECT_TRUE(store.settings().stayAwake);
    EXPECT_EQ(readFile(url), "# mine\n[power]\nstay_awake = true # for long runs\n");
    EXPECT_EQ(changes.count(), 1);

    store.setSetting(Key::stayAwake, true); // the same value: rewritten, nobody told
    settle();
    EXPECT_EQ(changes.count(), 1);
}

// A file broken by hand since the last reading, before its watch has told the store: the change
// is refused all the same, the file is left alone and the store learns the problem.
TEST_F(SettingsStoreTest, AChangeIntoAFileBrokenSinceTheLastReadingIsRefused)
{
    writeTestFile(url, "[power]\nstay_awake = false\n");
    store.reload();
    const std::string broken = "[power\nstay_awake = false\n";
    writeTestFile(url, broken);
    const std::optional<std::string> refused = store.setSetting(Key::stayAwake, true);
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, ::testing::HasSubstr("does not read as TOML"));
    EXPECT_EQ(readFile(url), broken);
    EXPECT_TRUE(store.problem().has_value());
    EXPECT_FALSE(store.settings().stayAwake);
}

// A file that reads, only with a warning, but that the change would break (the table's name taken
// by a plain key, a key inserted into an array running over lines) is left as it is; the refusal
// names what the change would break and does not call the file broken.
TEST_F(SettingsStoreTest, AChangeThatWouldBreakAReadableFileIsRefusedAsSuch)
{
    using Value = TollinSettings::Value;
    const std::vector<std::tuple<std::string, Key, Value, std::string>> cases = {
        {"agents = \"Codex\"\n", Key::defaultAgent, Value("OpenCode"), "agents is defined twice"},
        {"[experiments]\nmodels = [\n  1,\n]\n", Key::maxRuns, Value(std::int64_t(4)),
         "expected a value on line 3"},
    };
    for (const auto& [text, key, value, why] : cases) {
        SCOPED_TRACE(text);
        writeTestFile(url, text);
        store.reload();
        ASSERT_EQ(store.problem(), std::nullopt);
        const std::optional<std::string> refused = store.setSetting(key, value);
        ASSERT_TRUE(refused.has_value());
        EXPECT_THAT(*refused,
                    StartsWith("settings.toml was left as it is: writing " + key.description()));
        EXPECT_THAT(*refused, ::testing::HasSubstr(why));
        EXPECT_THAT(*refused, ::testing::Not(::testing::HasSubstr("does not read as TOML")));
        EXPECT_EQ(readFile(url), text);
        EXPECT_EQ(store.problem(), std::nullopt);
    }
}

// A change that cannot be written (a full disk, a quota; root passes every permission, so the
// test meets it as a file size limit) is refused with the reason, the file and the settings in
// force stay, and once the disk has room the same change is taken.
TEST_F(SettingsStoreTest, AChangeThatCannotBeWrittenIsRefusedWithTheReason)
{
    launch();
    const std::optional<std::string> before = readFile(url);
    ASSERT_TRUE(before.has_value());
    QSignalSpy changes(&store, &SettingsStore::settingsChanged);
    std::optional<std::string> refused;
    {
        test::FileSizeLimit full(16);
        refused = store.setSetting(Key::maxRuns, std::int64_t(8));
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, ::testing::HasSubstr("settings.toml could not be saved"));
    EXPECT_THAT(*refused, ::testing::HasSubstr("File too large"));
    EXPECT_THAT(*refused, ::testing::HasSubstr("experiments.max_runs"));
    EXPECT_EQ(readFile(url), before);
    EXPECT_EQ(namesIn(url.parent_path()), std::vector<std::string>{"settings.toml"});
    EXPECT_EQ(store.settings().maxRuns, 2);
    EXPECT_EQ(store.problem(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);

    EXPECT_EQ(store.setSetting(Key::maxRuns, std::int64_t(8)), std::nullopt);
    EXPECT_EQ(store.settings().maxRuns, 8);
}

// An unreadable file that cannot be moved aside (here its name leaves no room for the suffix)
// is not replaced, and the change is refused rather than reported as made.
TEST_F(SettingsStoreTest, AChangeOverAnUnreadableFileThatCannotBeMovedAsideIsRefused)
{
    const fs::path file = folder / (std::string(240, 's') + ".toml");
    writeTestFile(file, "# caf\xe9\n");
    SettingsStore unreadableStore(file, [] { return QStringList(); });
    unreadableStore.setAgents(kAgents);
    const std::optional<std::string> refused =
        unreadableStore.setSetting(Key::maxRuns, std::int64_t(4));
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, ::testing::HasSubstr("could not be moved aside"));
    EXPECT_THAT(*refused, ::testing::HasSubstr("experiments.max_runs was not changed"));
    EXPECT_EQ(readFile(file), "# caf\xe9\n");
    EXPECT_EQ(unreadableStore.settings().maxRuns, 2);
}

// The settings file kept elsewhere behind a link: writes go to the file it names, the link stays,
// and the file behind it is watched.
TEST_F(SettingsStoreTest, ALinkedFileKeepsItsLink)
{
    const fs::path target = folder / "dotfiles" / "settings.toml";
    writeTestFile(target, "[agents]\ndefault = \"Codex\"\n");
    fs::create_directories(url.parent_path());
    fs::create_symlink(target, url);
    launch();
    EXPECT_EQ(store.settings().defaultAgent, "Codex");

    store.setSetting(Key::maxRuns, std::int64_t(8));
    EXPECT_TRUE(fs::is_symlink(url));
    EXPECT_EQ(TollinSettings::contentsOf(target).maxRuns, 8);
    EXPECT_EQ(store.settings().maxRuns, 8);

    settle();
    TollinSettings::updateFile(target, Key::maxRuns, std::int64_t(3), store.settings());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.settings().maxRuns == 3; }, 3000));

    // A link whose file is gone gets the file back behind it.
    fs::remove(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(target); }, 3000));
    EXPECT_TRUE(fs::is_symlink(url));
    EXPECT_EQ(TollinSettings::contentsOf(target).maxRuns, 3);
}

// What cannot be read as UTF-8 text is moved aside before a file with the settings in force takes
// its place, by a reading and by a change alike (CI runs as root, so unreadable means another
// encoding or a folder in the file's place).
TEST_F(SettingsStoreTest, AnUnreadableFileIsMovedAsideFirst)
{
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> unreadable = {
        {"latin-1", [](const fs::path& path) { writeTestFile(path, "# caf\xe9\n"); }},
        {"folder", [](const fs::path& path) { writeTestFile(path / "inside.txt", "kept"); }},
    };
    for (bool bySetSetting : {false, true}) {
        for (const auto& [name, make] : unreadable) {
            SCOPED_TRACE(name + (bySetSetting ? " by setSetting" : " by reload"));
            TemporaryFolder place;
            const fs::path file = place / "settings.toml";
            SettingsStore unreadableStore(file, [] { return QStringList(); });
            unreadableStore.setAgents(kAgents);
            make(file);
            if (bySetSetting)
                unreadableStore.setSetting(Key::maxRuns, std::int64_t(4));
            else
                unreadableStore.reload();

            std::vector<std::string> names = namesIn(place.path());
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0], "settings.toml");
            EXPECT_THAT(names[1], StartsWith("settings.toml.unreadable-"));
            const fs::path aside = place / names[1];
            if (name == "folder")
                EXPECT_EQ(readFile(aside / "inside.txt"), "kept");
            else
                EXPECT_EQ(readFile(aside), "# caf\xe9\n");
            EXPECT_EQ(TollinSettings::contentsOf(file).maxRuns, bySetSetting ? 4 : 2);
            EXPECT_EQ(unreadableStore.problem(), std::nullopt);
        }
    }
}

} // namespace
} // namespace tollin
