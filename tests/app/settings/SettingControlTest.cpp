/*
 * Drives settings rows through real widgets: a test looks up a row's Setting by its id, builds a
 * SettingControl for it on the fixture's workspace, shell and store, acts on the widget, and then
 * compares the settings file, the store's reading and what the widget shows. The fixture also
 * gathers what the controls ask of the application, such as alerts, sounds played and paths
 * revealed, and those lists grow through a test, so counts in later steps include earlier ones. A
 * change written straight to the file with updateFile shows in the store and its widgets after
 * store.reload(). The last test sets whole panes of rows into pictures.
 */
#include "SettingControl.h"

#include "../ui/Grabs.h"
#include "ButtonStyles.h"
#include "ChoiceMenu.h"
#include "CodeFontChoice.h"
#include "FileSizeLimit.h"
#include "Files.h"
#include "Fixture.h"
#include "LogCapture.h"
#include "SettingText.h"
#include "SettingsStore.h"
#include "ShellState.h"
#include "SoundChoice.h"
#include "Switch.h"
#include "TemporaryFolder.h"
#include "TreeChoice.h"
#include "Workspace.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Pane = SettingsPane::Kind;

using Controls = test::SettingsFixture;

// The control of the row with this id in the pane.
std::unique_ptr<SettingControl> controlOf(Controls& c, Pane pane, const QString& id)
{
    // Callers name a project pane by its kind alone; the id comes from the fixture's project. The
    // other panes carry an empty id.
    const SettingsPane shown = pane == Pane::project
                                   ? SettingsPane::project(QString::fromStdString(c.project.id))
                                   : SettingsPane{pane, {}};
    // The rows are computed from the projects and settings of this moment, so a control asked for
    // after a reload is built from the new values.
    for (const Setting& setting : settingsOf(shown, c.workspace->projects(), c.store.settings()))
        if (setting.id == id)
            return std::make_unique<SettingControl>(setting, *c.workspace, c.shell, c.store,
                                                    c.hooks());
    // ADD_FAILURE notes the failure but does not leave the function, so the caller still gets a
    // null pointer and can stop on it with ASSERT_NE.
    ADD_FAILURE() << "no row " << id.toStdString();
    return nullptr;
}

// Reads the file itself at each call, not the store's copy, so a check on it proves that the
// change reached the disk. If the reading yields nothing the result is empty, and a HasSubstr
// check then fails in the ordinary way.
std::string fileOf(const Controls& c)
{
    return readFile(c.url).value_or("");
}

// The items of a menu as it opens, by their titles, with the checked ones marked "✓".
QStringList shownItems(ChoiceMenu& menu)
{
    QStringList titles;
    // Separators are left out, so an expected list names choices only. The mark stands directly
    // before the title, without a space, as in "✓Glass".
    for (QAction* item : menu.items())
        if (!item->isSeparator())
            titles << (item->isChecked() ? "✓" : "") + item->text();
    return titles;
}

// Triggers the first item whose text is exactly the title, which runs its handlers without the
// menu being opened. The title is given without the check mark, since the mark is added by
// shownItems and is no part of the item's text.
void pick(ChoiceMenu& menu, const QString& title)
{
    // Returning at once ends the walk, so no item is touched after the trigger has run its
    // handlers.
    for (QAction* item : menu.items())
        if (item->text() == title)
            return item->trigger();
    ADD_FAILURE() << "no item " << title.toStdString();
}

// Follows one change in both directions: from the widget to the file and the store, then from the
// file through the store back to the same widget.
TEST(SettingControl, ASwitchWritesItsLineAndShowsWhatWasReadBack)
{
    Controls c;
    auto row = controlOf(c, Pane::general, "power.stay_awake");
    auto* toggle = qobject_cast<Switch*>(row->control());
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), "Keep the computer awake while agents work");
    toggle->click();
    // No event loop runs between the click and this check, so the write and the reading back must
    // be complete when click() returns.
    EXPECT_THAT(fileOf(c), HasSubstr("stay_awake = true"));
    EXPECT_TRUE(c.store.settings().stayAwake);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_DOUBLE_EQ(toggle->knobPosition(), 1.0); // reduced motion: no slide

    // A change by hand reaches the switch through the store.
    TollinSettings::updateFile(c.url, TollinSettings::Key::stayAwake, false, c.store.settings());
    // The row is not built again here: the switch made before the change has to follow the store's
    // new reading.
    c.store.reload();
    EXPECT_FALSE(toggle->isChecked());
}

TEST(SettingControl, ARefusedChangeIsLoggedAndTheStoredValueShows)
{
    Controls c;
    auto row = controlOf(c, Pane::advanced, "advanced.log_agent_traffic");
    auto* toggle = qobject_cast<Switch*>(row->control());
    // The table header lacks its closing bracket, so the text as a whole is not TOML, although the
    // line of the setting looks right.
    const std::string broken = "[advanced\nlog_agent_traffic = false\n";
    test::writeTestFile(c.url, broken);
    c.store.reload();
    // The rest of the test means something only if the store has noticed the broken file, hence
    // the ASSERT.
    ASSERT_TRUE(c.store.problem());

    // Set up after the reload, so that the line looked for below comes from the click and not from
    // the reading of the broken file.
    test::LogCapture log;
    toggle->click();
    // Compared whole: a refused change may not tidy, shorten or replace text that a person still
    // has to mend.
    EXPECT_EQ(fileOf(c), broken);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_THAT(test::LogCapture::lines(),
                ::testing::Contains(HasSubstr("settings: could not change "
                                              "advanced.log_agent_traffic: settings.toml does "
                                              "not read as TOML")));
    // An alert is a pair of texts: [0] is the heading, which names the row by its title, and [1]
    // is the reason. The size is asserted first because the next lines index into the list.
    ASSERT_EQ(c.alerts.size(), 1u);
    EXPECT_EQ(c.alerts[0][0], "Tollin could not save your change to Log agent traffic.");
    EXPECT_THAT(c.alerts[0][1].toStdString(), HasSubstr("does not read as TOML"));
}

// A change the disk does not take (full, over quota; as root, a file size limit) is told over
// the control that made it, every kind of control alike; the control shows the stored value,
// the file keeps its bytes, and the same pick works once there is room again.
TEST(SettingControl, AChangeTheDiskRefusesIsToldAndCanBeMadeAgain)
{
    using Act = std::function<void(SettingControl&)>;
    // One control and one change to it. `act` makes the change through the widget, `changed` tells
    // whether the store's settings hold the new value, and `title` is the row's title as the alert
    // must quote it.
    struct Case {
        Pane pane;
        const char* id;
        const char* title;
        Act act;
        std::function<bool(const TollinSettings&)> changed;
    };
    // Each act has to choose something other than the value in force, because picking the checked
    // item writes nothing and so could not be refused. For example, "Runs at once" starts at 2 and
    // the act picks 8; the sound starts at Glass and the act picks Tink.
    const std::vector<Case> cases = {
        {Pane::general, "power.stay_awake", "Keep the computer awake while agents work",
         [](SettingControl& row) { qobject_cast<Switch*>(row.control())->click(); },
         [](const TollinSettings& s) { return s.stayAwake; }},
        {Pane::experiments, "experiments.max_runs", "Runs at once",
         [](SettingControl& row) { pick(*qobject_cast<ChoiceMenu*>(row.control()), "8"); },
         [](const TollinSettings& s) { return s.maxRuns == 8; }},
        {Pane::agents, "agents.default", "Default agent",
         [](SettingControl& row) { pick(*qobject_cast<ChoiceMenu*>(row.control()), "Codex"); },
         [](const TollinSettings& s) { return s.defaultAgent == "Codex"; }},
        {Pane::general, "notifications.sound", "Completion sound",
         [](SettingControl& row) {
             // The sound control holds its menu beside a test button, so the menu is fetched from
             // it. The code font control below is itself a ChoiceMenu and goes to pick() directly.
             pick(*qobject_cast<SoundChoice*>(row.control())->menu(), "Tink");
         },
         [](const TollinSettings& s) { return s.sound == "Tink"; }},
        {Pane::appearance, "appearance.code_font", "Code font",
         [](SettingControl& row) {
             pick(*qobject_cast<CodeFontChoice*>(row.control()), "JetBrains Mono");
         },
         [](const TollinSettings& s) { return s.codeFont == "JetBrains Mono"; }},
        {Pane::experiments, "experiments.tree", "Experiment tree",
         [](SettingControl& row) {
             // The tree is chosen by clicking a card, not from a menu, so pick() does not serve
             // here.
             qobject_cast<TreeChoice*>(row.control())
                 ->card(TollinSettings::Tree::indented)
                 ->click();
         },
         [](const TollinSettings& s) { return s.tree == TollinSettings::Tree::indented; }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.id);
        // A new fixture for each case starts with no alerts and an unchanged file, so one case's
        // retry cannot hide what happens in the next.
        Controls c;
        auto row = controlOf(c, each.pane, each.id);
        ASSERT_NE(row, nullptr);
        const std::string before = fileOf(c);
        {
            // The limit lasts as long as this block. The refused act must run inside it, and the
            // checks and the retry come after it has ended.
            test::FileSizeLimit full(16);
            each.act(*row);
        }
        // The failed save must leave the former bytes whole, with no cut-off or emptied file in
        // their place.
        EXPECT_EQ(fileOf(c), before);
        EXPECT_FALSE(each.changed(c.store.settings()));
        ASSERT_EQ(c.alerts.size(), 1u);
        EXPECT_EQ(c.alerts[0][0],
                  QStringLiteral("Tollin could not save your change to %1.").arg(each.title));
        EXPECT_THAT(c.alerts[0][1].toStdString(), HasSubstr("settings.toml could not be saved"));
        // This is the system's own wording for the error, so the cause must travel from the failed
        // write up to the alert.
        EXPECT_THAT(c.alerts[0][1].toStdString(), HasSubstr("File too large"));
        EXPECT_TRUE(c.played.empty()); // a sound not taken is not played as if it were

        // The same act on the same widget works only if the widget went back to the stored value.
        // A switch left on would be turned off by this second click, and a menu left with the new
        // item checked would treat the pick as a repeat and write nothing.
        each.act(*row);
        EXPECT_TRUE(each.changed(c.store.settings()));
        // Still the one alert from the refused attempt: the successful one adds none.
        EXPECT_EQ(c.alerts.size(), 1u);
    }
}

// One fixture serves all the cases, which works because none of them is meant to change anything.
TEST(SettingControl, RepickingTheCheckedItemWritesNothing)
{
    Controls c;
    struct Case {
        Pane pane;
        const char* id;
        const char* checked;
    };
    // The third entry is the title checked in an untouched fixture, so a changed default has to be
    // changed here as well.
    for (const Case& each : std::vector<Case>{{Pane::general, "composer.send", "Enter"},
                                              {Pane::appearance, "appearance.theme", "System"},
                                              {Pane::experiments, "experiments.max_runs", "2"},
                                              {Pane::agents, "agents.default", "Claude Code"},
                                              {Pane::general, "notifications.sound", "Glass"},
                                              {Pane::appearance, "appearance.code_font",
                                               "System"}}) {
        SCOPED_TRACE(each.id);
        auto row = controlOf(c, each.pane, each.id);
        // findChild searches the descendants and not the widget itself. It finds the menu inside a
        // compound control such as the sound choice; where the control is the menu, it finds
        // nothing and the cast below takes over.
        ChoiceMenu* menu = row->control()->findChild<ChoiceMenu*>();
        if (!menu)
            menu = qobject_cast<ChoiceMenu*>(row->control());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->selection(), each.checked);
        EXPECT_TRUE(shownItems(*menu).contains(QStringLiteral("✓") + each.checked));
        const std::string before = fileOf(c);
        // The time of writing is kept too, because a rewrite with the same bytes would pass the
        // comparison of contents.
        const fs::file_time_type written = fs::last_write_time(c.url);
        // Counts the store's readings from here on, so the pick may not even cause a reload.
        QSignalSpy readings(&c.store, &SettingsStore::reloaded);
        pick(*menu, each.checked);
        EXPECT_EQ(readings.count(), 0);
        EXPECT_EQ(fileOf(c), before);
        EXPECT_EQ(fs::last_write_time(c.url), written);
    }
    // Glass was picked again in the loop, so this also says that a repeated pick gives no preview
    // of the sound.
    EXPECT_TRUE(c.played.empty());
}

TEST(SettingControl, ChoicesWriteTheirValues)
{
    Controls c;
    auto runs = controlOf(c, Pane::experiments, "experiments.max_runs");
    auto* menu = qobject_cast<ChoiceMenu*>(runs->control());
    pick(*menu, "No limit");
    // The file holds a number for every choice of this row, and "No limit" is stored as 0.
    EXPECT_THAT(fileOf(c), HasSubstr("max_runs = 0"));
    EXPECT_EQ(menu->selection(), "No limit");

    auto send = controlOf(c, Pane::general, "composer.send");
    pick(*qobject_cast<ChoiceMenu*>(send->control()), "Ctrl+Enter");
    // The label and the stored word differ: the item reads "Ctrl+Enter" while the file says
    // "command-enter". The file's word is what has to stay the same between readings.
    EXPECT_THAT(fileOf(c), HasSubstr("send = \"command-enter\""));

    // A value no choice holds: an empty face and no check mark.
    TollinSettings::updateFile(c.url, TollinSettings::Key::maxRuns, std::int64_t(-1),
                               c.store.settings());
    c.store.reload();
    // Built after the reload, so its choices are computed with the odd number in force.
    auto odd = controlOf(c, Pane::experiments, "experiments.max_runs");
    menu = qobject_cast<ChoiceMenu*>(odd->control());
    // Holds only if the reading hands -1 on. Should the store replace it with a number in range,
    // some item would rightly be checked and there would be nothing to test.
    if (c.store.settings().maxRuns == -1) {
        EXPECT_EQ(menu->selection(), "");
        EXPECT_FALSE(shownItems(*menu).join("").contains("✓"));
    }
}

TEST(SettingControl, TheAgentMenuListsTheHarnessesAndShowsTheStoredName)
{
    Controls c;
    auto row = controlOf(c, Pane::agents, "agents.default");
    auto* menu = qobject_cast<ChoiceMenu*>(row->control());
    // ElementsAre fixes the order as well as the names, and the mark on the first shows which
    // agent is the default.
    EXPECT_THAT(shownItems(*menu), ElementsAre("✓Claude Code", "Codex", "OpenCode"));
    pick(*menu, "Codex");
    // Here the item's text is itself the stored value, capital letter included.
    EXPECT_THAT(fileOf(c), HasSubstr("default = \"Codex\""));
    EXPECT_EQ(menu->selection(), "Codex");
}

// Takes one control through silence, a listed sound and an unlisted name in turn; `played` is
// never emptied, so each check on it covers all the steps before.
TEST(SettingControl, TheSoundChoice)
{
    Controls c;
    auto row = controlOf(c, Pane::general, "notifications.sound");
    auto* sound = qobject_cast<SoundChoice*>(row->control());
    ASSERT_NE(sound, nullptr);
    EXPECT_THAT(shownItems(*sound->menu()),
                ElementsAre("None", "✓Glass", "Tink", "Pop", "Purr", "Submarine", "Hero",
                            "MTA R211 Door Chime"));

    pick(*sound->menu(), "None");
    // Silence is stored in lower case, unlike the item's title, while a listed sound is stored
    // under its title.
    EXPECT_THAT(fileOf(c), HasSubstr("sound = \"none\""));
    EXPECT_EQ(sound->menu()->selection(), "None");
    // With silence chosen there is nothing to try out, so the button is off until a sound is
    // picked.
    EXPECT_FALSE(sound->testButton()->isEnabled());
    EXPECT_TRUE(c.played.empty()); // silence plays nothing

    pick(*sound->menu(), "Tink");
    EXPECT_THAT(fileOf(c), HasSubstr("sound = \"Tink\""));
    EXPECT_THAT(c.played, ElementsAre("Tink")); // at once
    ASSERT_TRUE(sound->testButton()->isEnabled());
    sound->testButton()->click();
    // The first entry came from the pick and the second from the button: each plays the sound
    // once.
    EXPECT_THAT(c.played, ElementsAre("Tink", "Tink"));

    // A name from outside the list shows as written, checks nothing, and can be tested.
    TollinSettings::updateFile(c.url, TollinSettings::Key::sound, std::string("Basso"),
                               c.store.settings());
    c.store.reload();
    // The menu made at the start follows the reload. Its face shows the stored name although no
    // item bears it.
    EXPECT_EQ(sound->menu()->selection(), "Basso");
    EXPECT_FALSE(shownItems(*sound->menu()).join("").contains("✓"));
    EXPECT_TRUE(sound->testButton()->isEnabled());
}

// "None" written by hand is a name the list lacks: it is not silence, and the store warns that
// it plays nothing. The menu must not call it the "None" item, or picking "None" to mend it
// would do nothing.
TEST(SettingControl, ASoundThatOnlyReadsLikeNoneIsNotTheNoneItem)
{
    Controls c;
    // The capital letter is the point: "None" is a sound's name like any other, and "none" alone
    // means silence.
    TollinSettings::updateFile(c.url, TollinSettings::Key::sound, std::string("None"),
                               c.store.settings());
    c.store.reload();
    auto row = controlOf(c, Pane::general, "notifications.sound");
    auto* sound = qobject_cast<SoundChoice*>(row->control());
    EXPECT_EQ(sound->menu()->selection(), "None"); // the stored name, as written
    EXPECT_FALSE(shownItems(*sound->menu()).join("").contains("✓"));
    // The button shows how the value is taken: it is on for a name, even an unknown one, and off
    // for silence.
    EXPECT_TRUE(sound->testButton()->isEnabled());

    // Face and item read alike, yet this pick must count as a change and replace "None" with
    // "none".
    pick(*sound->menu(), "None");
    EXPECT_THAT(fileOf(c), HasSubstr("sound = \"none\""));
    EXPECT_EQ(c.store.settings().sound, "none");
    EXPECT_THAT(shownItems(*sound->menu()), ::testing::Contains("✓None"));
    EXPECT_FALSE(sound->testButton()->isEnabled());
    EXPECT_TRUE(c.played.empty());
}

TEST(SettingControl, TheCodeFontChoice)
{
    Controls c;
    auto row = controlOf(c, Pane::appearance, "appearance.code_font");
    auto* fonts = qobject_cast<CodeFontChoice*>(row->control());
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->selection(), "System");
    EXPECT_THAT(shownItems(*fonts), ElementsAre("✓System", "JetBrains Mono", "DejaVu Sans Mono"));
    // Each family's item is set in that family.
    const QList<QAction*> items = fonts->items();
    // The separator stands between "System" and the families, so the first family is at index 2
    // here, though it comes second in shownItems, which skips separators.
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->font().family(), "JetBrains Mono");

    pick(*fonts, "DejaVu Sans Mono");
    EXPECT_THAT(fileOf(c), HasSubstr("code_font = \"DejaVu Sans Mono\""));
    EXPECT_EQ(fonts->selection(), "DejaVu Sans Mono");
    pick(*fonts, "System");
    // "System" is stored as the lower-case word "system", while a family is stored under its own
    // name.
    EXPECT_THAT(fileOf(c), HasSubstr("code_font = \"system\""));

    // A family this computer lacks keeps its name on the face, with no item checked.
    TollinSettings::updateFile(c.url, TollinSettings::Key::codeFont, std::string("Menlo"),
                               c.store.settings());
    c.store.reload();
    EXPECT_EQ(fonts->selection(), "Menlo");
    EXPECT_FALSE(shownItems(*fonts).join("").contains("✓"));
}

TEST(SettingControl, AddingFoldersSkipsARefusedOneAndSaysSoOnce)
{
    Controls c;
    // Refuses every folder whose path holds "refused", as a store may refuse a folder.
    c.addTrigger("CREATE TRIGGER refuse BEFORE INSERT ON project_folder "
                 "WHEN NEW.path LIKE '%refused%' "
                 "BEGIN SELECT RAISE(ABORT, 'not this one'); END;");
    // A project's rows have the project's id in their own id, so the same row can be told apart
    // between projects.
    auto row = controlOf(c, Pane::project, "folders-" + QString::fromStdString(c.project.id));

    // An empty list is what a cancelled panel gives: no folder is added and no alert is due.
    c.chosenFolders = {};
    row->perform(row->setting().control.action); // the panel cancelled
    EXPECT_THAT(c.workspace->projects()[0].folders, ElementsAre("/src/vision"));

    // The refused folder stands between two good ones, so the result shows that the loop goes on
    // after a failure. Its name holds markup, which the alert and the log must carry as written.
    c.chosenFolders = {"/src/first", "/src/refused <b>two</b>", "/src/third"};
    test::LogCapture log;
    row->perform(row->setting().control.action);
    EXPECT_THAT(c.workspace->projects()[0].folders,
                ElementsAre("/src/vision", "/src/first", "/src/third"));
    ASSERT_EQ(c.alerts.size(), 1u);
    EXPECT_EQ(c.alerts[0][0], "A folder could not be added.");
    EXPECT_THAT(c.alerts[0][1].toStdString(), HasSubstr("/src/refused <b>two</b>"));
    // The trigger's own message must reach the alert, so that the reader learns why and not just
    // which folder.
    EXPECT_THAT(c.alerts[0][1].toStdString(), HasSubstr("not this one"));
    EXPECT_THAT(test::LogCapture::lines(),
                ::testing::Contains(HasSubstr("could not add the folder /src/refused <b>two</b>")));

    // Two refused of three: still one alert, naming both.
    c.chosenFolders = {"/src/refused-a", "/src/fourth", "/src/refused-b"};
    row->perform(row->setting().control.action);
    // The list still holds the alert from the round before, so this round's is the second, at
    // index 1.
    ASSERT_EQ(c.alerts.size(), 2u);
    EXPECT_EQ(c.alerts[1][0], "2 folders could not be added.");
    // One line break means two lines, one for each refused folder.
    EXPECT_EQ(c.alerts[1][1].count('\n'), 1);
    // The last folder chosen was refused, so the good one in the middle must now be the last in
    // the project.
    EXPECT_EQ(c.workspace->projects()[0].folders.back(), "/src/fourth");
}

TEST(SettingControl, ShowingTheIntroductionAgainForgetsItAndLeavesTheSettings)
{
    Controls c;
    test::TemporaryFolder preferences;
    QSettings stored(QString::fromStdString((preferences / "preferences.ini").string()),
                     QSettings::IniFormat);
    // The three marks of a finished introduction are set beforehand, beside a width that has
    // nothing to do with it, so that both the forgetting and the sparing can be seen.
    for (const char* key : {"onboarding.done", "onboarding.answers", "onboarding.leadSent"})
        stored.setValue(key, true);
    stored.setValue("sidebarWidth", 300);
    // Stands in for the introduction's own reset, which the application hands in.
    int resets = 0;
    c.resetOnboarding = [&] {
        ++resets;
        for (const char* key : {"onboarding.done", "onboarding.answers", "onboarding.leadSent"})
            stored.remove(key);
    };
    // Settings are opened with a search typed in, so that the closing and the emptied query
    // checked below are real changes.
    c.shell.openSettings(SettingsPane{Pane::advanced, {}});
    c.shell.setSettingsQuery("intro");
    // Watches from after the opening, so the single signal counted below belongs to the click.
    QSignalSpy onboarding(&c.shell, &ShellState::showsOnboardingChanged);

    auto row = controlOf(c, Pane::advanced, "onboarding");
    qobject_cast<QPushButton*>(row->control())->click();
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(stored.contains("onboarding.done"));
    EXPECT_FALSE(stored.contains("onboarding.answers"));
    EXPECT_FALSE(stored.contains("onboarding.leadSent"));
    EXPECT_EQ(stored.value("sidebarWidth").toInt(), 300);
    EXPECT_FALSE(c.shell.showsSettings());
    EXPECT_EQ(c.shell.settingsQuery(), "");
    EXPECT_TRUE(c.shell.showsOnboarding());
    EXPECT_EQ(onboarding.count(), 1);
}

TEST(SettingControl, TheOtherActions)
{
    Controls c;
    auto runs = controlOf(c, Pane::experiments, "runs-folder");
    qobject_cast<QPushButton*>(runs->control())->click();
    EXPECT_TRUE(fs::is_directory(c.folder / "Runs")); // made first, then shown
    auto database = controlOf(c, Pane::advanced, "database");
    qobject_cast<QPushButton*>(database->control())->click();
    // Both paths in the order of the clicks: each button reveals its own place and nothing
    // besides.
    EXPECT_THAT(c.revealed, ElementsAre(c.folder / "Runs", ProjectStore::defaultDatabaseURL()));

    auto environment = controlOf(c, Pane::environment, "shell-environment");
    qobject_cast<QPushButton*>(environment->control())->click();
    EXPECT_EQ(c.environmentReloads, 1);

    // The file row acts on the file the store owns.
    auto file = controlOf(c, Pane::advanced, "settings-file");
    // The row holds two buttons in one control. The texts are checked before the clicks, so the
    // indices below are known to mean "show" and "open".
    const QList<QPushButton*> buttons = file->control()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "Show in File Manager");
    EXPECT_EQ(buttons[1]->text(), "Open");
    buttons[0]->click();
    buttons[1]->click();
    EXPECT_EQ(c.revealed.back(), c.url);
    EXPECT_THAT(c.opened, ElementsAre(c.url));

    // Remove asks the page; a project gone since asks nothing.
    auto remove = controlOf(c, Pane::project, "remove-" + QString::fromStdString(c.project.id));
    // The fixture notes the request instead of removing the project, which is why the project is
    // still there for the next lines.
    remove->perform(remove->setting().control.action);
    EXPECT_THAT(c.removed, ElementsAre(c.project.id));
    // The action is handed in directly with an id that no project has, as if the project had gone
    // while its row was still on screen.
    remove->perform({Setting::Action::Kind::removeProject, "5D5D5D5D-0000-4000-8000-0000000000"});
    EXPECT_EQ(c.removed.size(), 1u);

    // The keyring rows draw themselves: no control here.
    EXPECT_EQ(controlOf(c, Pane::environment, "hf-token")->control(), nullptr);
}

// Every pane's rows, the texts at the leading side and the control at the trailing end, as the
// settings page will set them, in both appearances.
TEST(SettingControl, Pictures)
{
    Controls c;
    // A second folder makes the project's row show a text of more than one line.
    c.projects->addFolder("/src/vision-data", c.project.id);
    // The folder was added through the project store, so the workspace has to read the projects
    // again before the rows are computed from it.
    c.workspace->reload();
    std::vector<SettingsPane> panes;
    for (const auto* group : {&SettingsPane::personal(), &SettingsPane::agentsAndExperiments(),
                              &SettingsPane::more()})
        panes.insert(panes.end(), group->begin(), group->end());
    // The three groups hold the fixed panes alone, so the project's pane is added by hand.
    panes.push_back(SettingsPane::project(QString::fromStdString(c.project.id)));
    for (const SettingsPane& pane : panes) {
        const QString name = "settings-" + pane.name().toLower();
        // The callback fills an empty sheet and asks for the colours itself, so they are looked up
        // afresh each time a sheet is filled.
        grabInBothAppearances(name, [&](QWidget& sheet, Appearance) {
            QPalette palette = sheet.palette();
            palette.setColor(QPalette::Window, Palette::paper());
            sheet.setPalette(palette);
            auto* column = new QVBoxLayout(&sheet);
            column->setContentsMargins(24, 16, 24, 16);
            column->setSpacing(0);
            bool first = true;
            for (const Setting& setting :
                 settingsOf(pane, c.workspace->projects(), c.store.settings())) {
                // The line goes in before every row but the first, so five rows get four lines and
                // none stands at the edge.
                if (!first) {
                    auto* rule = new QFrame;
                    rule->setFixedHeight(1);
                    // HexArgb keeps the colour's alpha; the default form of name() would drop it
                    // and draw a see-through line as a solid one.
                    rule->setStyleSheet("background: " + Palette::line().name(QColor::HexArgb));
                    column->addWidget(rule);
                }
                first = false;
                auto* row = new QWidget;
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(0, 14, 0, 14);
                line->setSpacing(24);
                // The tree's cards are tall: its texts keep to their top.
                const Qt::Alignment align = setting.control.kind == Setting::Control::Kind::tree
                                                ? Qt::AlignTop
                                                : Qt::AlignVCenter;
                // The text takes the stretch of 1 and the control 0, so all spare width goes to
                // the text and the control is pushed to the trailing end.
                line->addWidget(new SettingText(setting), 1, align);
                line->addWidget(new SettingControl(setting, *c.workspace, c.shell, c.store,
                                                   c.hooks()),
                                0, align);
                column->addWidget(row);
            }
            // The width is fixed first, so that adjustSize() finds the height that the texts need
            // when wrapped to it.
            sheet.setFixedWidth(640);
            sheet.adjustSize();
        });
    }
}

} // namespace
} // namespace tollin
