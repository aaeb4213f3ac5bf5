/*
 * Checks the settings catalogue as plain data, with no widgets: settingsOf turns a pane, the
 * projects and the current settings into rows, and titleOf names the pane. A table written out
 * here is compared with the fixed panes row by row, and further tests look at the values choices
 * stand for, the actions of buttons, the panes of projects and the file paths shown. Rows are
 * computed at each call, so a test that changes the settings or the environment asks for them
 * again, whereas a choice's current() reads whichever settings it is handed.
 */
#include "Setting.h"

#include "ProjectStore.h"
#include "SettingsStore.h"
#include "TemporaryFolder.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using Kind = Setting::Control::Kind;
using Pane = SettingsPane::Kind;

// What is expected of one row. `hint` says only whether the row has a hint, not what it reads, so
// a hint can be reworded without touching the table.
struct Row {
    const char* id;
    const char* title;
    Kind control;
    const char* key; // the setting it edits, "" for none
    bool hint;
};

// A pane's place in the table matters too, since the grouping check compares the panes by
// position.
struct PaneRows {
    Pane pane;
    const char* name;
    const char* symbol;
    std::vector<Row> rows;
};

// Every fixed pane with its rows, in order.
const std::vector<PaneRows> kCatalogue = {
    {Pane::general, "General", "slider.horizontal.3",
     {{"composer.send", "Send messages with", Kind::choice, "composer.send", true},
      {"notifications.turns", "Agent notifications", Kind::flag, "notifications.turns", false},
      {"notifications.runs", "Run notifications", Kind::flag, "notifications.runs", false},
      {"notifications.sound", "Completion sound", Kind::sound, "notifications.sound", false},
      {"power.stay_awake", "Keep the computer awake while agents work", Kind::flag,
       "power.stay_awake", false}}},
    {Pane::appearance, "Appearance", "paintpalette",
     {{"appearance.theme", "Theme", Kind::choice, "appearance.theme", false},
      {"appearance.transcript_size", "Transcript text size", Kind::choice,
       "appearance.transcript_size", false},
      {"appearance.code_font", "Code font", Kind::codeFont, "appearance.code_font", false}}},
    {Pane::agents, "Agents", "terminal",
     {{"agents.default", "Default agent", Kind::agent, "agents.default", false},
      {"agents.start_in_auto", "Start in Auto", Kind::flag, "agents.start_in_auto", true}}},
    {Pane::environment, "Environment", "key",
     {{"hf-token", "Hugging Face token", Kind::huggingFace, "", false},
      {"agents.pass_api_keys", "Pass API keys to agents", Kind::flag, "agents.pass_api_keys",
       false},
      {"shell-environment", "Shell environment", Kind::action, "", true}}},
    {Pane::experiments, "Experiments", "point.3.filled.connected.trianglepath.dotted",
     {{"experiments.max_runs", "Runs at once", Kind::choice, "experiments.max_runs", false},
      {"experiments.tree", "Experiment tree", Kind::tree, "experiments.tree", false},
      {"runs-folder", "Run files", Kind::action, "", false}}},
    {Pane::literature, "Literature", "books.vertical",
     {{"openalex-key", "OpenAlex key", Kind::openAlex, "", false}}},
    {Pane::advanced, "Advanced", "wrench.and.screwdriver",
     {{"settings-file", "settings.toml", Kind::settingsFile, "", true},
      {"database", "Database", Kind::action, "", false},
      {"onboarding", "Introduction", Kind::action, "", false},
      {"advanced.log_agent_traffic", "Log agent traffic", Kind::flag,
       "advanced.log_agent_traffic", true}}},
};

TEST(SettingsCatalogue, PanesToRows)
{
    // Declared outside the loop, so an id used in two different panes is caught as well as one
    // used twice in the same pane.
    QSet<QString> ids;
    for (const PaneRows& expected : kCatalogue) {
        const SettingsPane pane{expected.pane, {}};
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(pane.name(), expected.name);
        EXPECT_EQ(pane.symbol(), expected.symbol);
        // An empty list of projects is enough here: the title of a fixed pane does not depend on
        // them.
        EXPECT_EQ(titleOf(pane, {}), expected.name);
        const std::vector<Setting> rows = settingsOf(pane, {}, TollinSettings());
        // The ASSERT keeps the indexing below within both lists when a row has been added on one
        // side only.
        ASSERT_EQ(rows.size(), expected.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = expected.rows[i];
            SCOPED_TRACE(row.id);
            EXPECT_EQ(rows[i].id, row.id);
            EXPECT_EQ(rows[i].title, row.title);
            EXPECT_FALSE(rows[i].detail.isEmpty());
            EXPECT_EQ(rows[i].hint.has_value(), row.hint);
            EXPECT_EQ(rows[i].control.kind, row.control);
            // Absent for rows that edit no setting, such as buttons and keyring rows; those are
            // compared with the empty string in the table.
            const auto key = rows[i].control.key();
            EXPECT_EQ(key ? key->description() : "", row.key);
            // A row that edits a setting is known by its key.
            if (key) {
                // The id and the dotted key in the file are the same text, for example
                // "composer.send".
                EXPECT_EQ(rows[i].id.toStdString(), key->description());
            }
            EXPECT_FALSE(ids.contains(rows[i].id)) << "ids are unique across panes";
            ids.insert(rows[i].id);
        }
    }
    // The rail's groups hold every fixed pane once, in the catalogue's order.
    std::vector<SettingsPane> grouped;
    for (const auto* group : {&SettingsPane::personal(), &SettingsPane::agentsAndExperiments(),
                              &SettingsPane::more()})
        grouped.insert(grouped.end(), group->begin(), group->end());
    // The same number of panes and the same pane at each index together rule out one that is
    // missing, doubled or moved.
    ASSERT_EQ(grouped.size(), kCatalogue.size());
    for (size_t i = 0; i < grouped.size(); ++i)
        EXPECT_EQ(grouped[i].kind, kCatalogue[i].pane);
}

// Looks at what stands behind the labels: the value a choice writes, the value a row reads back,
// and the action a button carries.
TEST(SettingsCatalogue, ActionsAndChoicesWriteTheFileValues)
{
    const std::vector<Setting> general = settingsOf({Pane::general, {}}, {}, TollinSettings());
    // A reference into `general`, which therefore has to live as long as `send` is used.
    const Setting::Control& send = general[0].control;
    ASSERT_EQ(send.choices.size(), 2u);
    EXPECT_EQ(send.choices[0], (Setting::Choice{"Enter", std::string("enter")}));
    EXPECT_EQ(send.choices[1], (Setting::Choice{"Ctrl+Enter", std::string("command-enter")}));
    TollinSettings settings;
    // Changed after the rows were made: current() must answer from the settings passed to it and
    // not from those the row was built with.
    settings.send = TollinSettings::SendKey::commandEnter;
    EXPECT_EQ(send.current(settings), TollinSettings::Value(std::string("command-enter")));

    const std::vector<Setting> appearance = settingsOf({Pane::appearance, {}}, {}, settings);
    settings.transcriptSize = TollinSettings::TranscriptSize::standard;
    // The names part here: the size called `standard` in code is the word "default" in the file.
    EXPECT_EQ(appearance[1].control.choices[1].value, TollinSettings::Value(std::string("default")));
    EXPECT_EQ(appearance[1].control.current(settings), TollinSettings::Value(std::string("default")));

    struct ActionRow {
        Pane pane;
        size_t row;
        const char* label;
        Setting::Action::Kind action;
    };
    // The row numbers count from 0 in the catalogue's order, so {environment, 2} is
    // "shell-environment". A row put in before one of these shifts its number.
    for (const ActionRow& expected : std::vector<ActionRow>{
             {Pane::environment, 2, "Reload", Setting::Action::Kind::reloadEnvironment},
             {Pane::experiments, 2, "Show in File Manager", Setting::Action::Kind::revealRuns},
             {Pane::advanced, 1, "Show in File Manager", Setting::Action::Kind::revealDatabase},
             {Pane::advanced, 2, "Show Again", Setting::Action::Kind::showOnboarding}}) {
        const Setting row = settingsOf({expected.pane, {}}, {}, settings)[expected.row];
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(row.control.label, expected.label);
        EXPECT_EQ(row.control.action.kind, expected.action);
    }
}

// The list of choices depends on the value in force, so that a number set by hand still has an
// item to be checked.
TEST(SettingsCatalogue, MaxRunsChoices)
{
    struct Case {
        std::int64_t current;
        std::vector<const char*> labels;
        const char* selected; // "" for none
    };
    // The usual numbers are 1, 2, 4 and 8. A current 3 is put in between 2 and 4, and 16 after 8
    // but before "No limit". 2 and 0 are there already and are not doubled, and -3 is not offered,
    // so nothing is selected.
    const std::vector<Case> cases = {
        {2, {"1", "2", "4", "8", "No limit"}, "2"},
        {3, {"1", "2", "3", "4", "8", "No limit"}, "3"},
        {16, {"1", "2", "4", "8", "16", "No limit"}, "16"},
        {0, {"1", "2", "4", "8", "No limit"}, "No limit"},
        {-3, {"1", "2", "4", "8", "No limit"}, ""}, // a hand-edited file the reading let through
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        TollinSettings settings;
        settings.maxRuns = c.current;
        const Setting row = settingsOf({Pane::experiments, {}}, {}, settings)[0];
        std::vector<std::string> labels;
        QString selected;
        // Finds the selected label by comparing values, not texts. If none matches, `selected`
        // stays a null QString, which compares equal to "".
        for (const Setting::Choice& choice : row.control.choices) {
            labels.push_back(choice.label.toStdString());
            if (choice.value == row.control.current(settings))
                selected = choice.label;
        }
        EXPECT_EQ(labels, std::vector<std::string>(c.labels.begin(), c.labels.end()));
        EXPECT_EQ(selected, c.selected);
        // Every entry writes its number as an integer; "No limit" writes 0.
        EXPECT_EQ(row.control.choices.back().value, TollinSettings::Value(std::int64_t(0)));
        // The ends stay put whatever was added: 1 comes first and "No limit" last.
        EXPECT_EQ(row.control.choices.front().value, TollinSettings::Value(std::int64_t(1)));
    }
}

TEST(SettingsCatalogue, ProjectPanes)
{
    Project project{"0F2C64B6-9E3B-4C4D-8E53-5B4C35C1A1D2", "vision", {"/src/a", "/src/b", "/c"}};
    Project other{"7A1F0B8E-0000-4000-8000-000000000001", "rubric", {"/src/rubric"}};
    // The project sought is second in the list, so the title and rows must be found by id and not
    // by position.
    const std::vector<Project> projects{other, project};
    const SettingsPane pane = SettingsPane::project(QString::fromStdString(project.id));

    EXPECT_EQ(titleOf(pane, projects), "vision");
    EXPECT_EQ(pane.symbol(), "folder");
    const std::vector<Setting> rows = settingsOf(pane, projects, TollinSettings());
    ASSERT_EQ(rows.size(), 2u);
    // The id of the project is part of the row's id, which keeps the rows of two projects apart.
    EXPECT_EQ(rows[0].id, "folders-" + pane.projectID);
    EXPECT_EQ(rows[0].title, "Source folders");
    EXPECT_EQ(rows[0].detail, "/src/a\n/src/b\n/c"); // one path a line, the first first
    EXPECT_EQ(rows[0].control.label, QStringLiteral("Add Folder\u2026"));
    // The action carries the project's id along, so whoever performs it needs nothing else to know
    // which project gets the folder.
    EXPECT_EQ(rows[0].control.action, (Setting::Action{Setting::Action::Kind::addFolder,
                                                       pane.projectID}));
    EXPECT_EQ(rows[1].id, "remove-" + pane.projectID);
    EXPECT_EQ(rows[1].title, "Remove from Tollin");
    EXPECT_EQ(rows[1].control.label, QStringLiteral("Remove\u2026"));
    EXPECT_EQ(rows[1].control.action.kind, Setting::Action::Kind::removeProject);

    // A project removed since: no rows, and the plain name.
    const SettingsPane gone = SettingsPane::project("5D5D5D5D-0000-4000-8000-000000000000");
    // An id that matches no project is an ordinary case and gives an empty list, not an error.
    EXPECT_TRUE(settingsOf(gone, projects, TollinSettings()).empty());
    EXPECT_EQ(titleOf(gone, projects), "Project");

    // One pane per project: equal and hashed alike for one id, apart for two.
    const SettingsPane again = SettingsPane::project(QString::fromStdString(project.id));
    EXPECT_EQ(pane, again);
    // Equal panes must hash alike, or a hashed container would miss a pane that it holds. The
    // reverse is not checked, because different panes may share a hash.
    EXPECT_EQ(qHash(pane), qHash(again));
    EXPECT_NE(pane, SettingsPane::project(QString::fromStdString(other.id)));
    EXPECT_NE(pane, (SettingsPane{Pane::general, {}}));
}

// The paths shown come from the environment, so the test sets both variables and takes its files
// from a temporary folder.
TEST(SettingsCatalogue, FileRowsNameTheFilesInUse)
{
    test::TemporaryFolder folder;
    const std::string database = (folder / "lab.sqlite").string();
    // Given as null so that no settings path is in force, whatever the surrounding environment
    // says; the path then follows from the database's, as "lab.sqlite" gives
    // "lab.sqlite.settings.toml".
    test::ScopedEnvironment settingsPath("TOLLIN_SETTINGS_PATH", nullptr);
    test::ScopedEnvironment databasePath("TOLLIN_DATABASE_PATH", database.c_str());
    std::vector<Setting> rows = settingsOf({Pane::advanced, {}}, {}, TollinSettings());
    EXPECT_EQ(rows[0].detail.toStdString(), database + ".settings.toml");
    EXPECT_EQ(rows[1].detail.toStdString(), ProjectStore::defaultDatabaseURL().string());
    EXPECT_EQ(rows[1].detail.toStdString(), database);

    const std::string moved = (folder / "elsewhere.toml").string();
    // A path of its own wins over the one derived from the database. This object is destroyed
    // before `settingsPath`, so the two changes to the same variable are undone in reverse order.
    test::ScopedEnvironment movedPath("TOLLIN_SETTINGS_PATH", moved.c_str());
    // The detail is text fixed when the row was made, so the rows must be computed again to show
    // the new path.
    rows = settingsOf({Pane::advanced, {}}, {}, TollinSettings());
    EXPECT_EQ(rows[0].detail.toStdString(), moved);
}

} // namespace
} // namespace tollin
