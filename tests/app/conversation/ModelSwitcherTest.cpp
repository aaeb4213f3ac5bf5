/*
 * Drives the model switcher and its open panel through their public calls, simulated keys and
 * clicks, and compares what they show and report with fixed expectations. Two builders make the
 * agent's options; a test hands them to setOptions, opens the panel with setPresented and reads
 * the panel back from the switcher. A pick comes out through onChoose, which the tests record as
 * pairs of option id and value. Recording a pick does not change the options, so the current model
 * and effort stay as they were until a test calls setOptions again. Launch arguments and
 * appearance outlive a single switcher, so the tests that change them do it for a limited stretch.
 */
#include "ModelSwitcher.h"

#include "ActiveWindow.h"
#include "Grabs.h"
#include "LaunchArguments.h"
#include "MenuLabel.h"
#include "Palette.h"
#include "TemporaryFolder.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// Makes choices "m1", "m2" and so on, named "Model 1", "Model 2". The current value is not checked
// against them: models(3, "gone") gives an option whose current value matches no choice, which
// several tests rely on. With a count of 0 the choices are empty, for the caller to fill in by
// hand.
ConfigOption models(int count, std::optional<std::string> current = std::nullopt,
                    std::string id = "model", std::optional<std::string> category = "model")
{
    ConfigOption option{std::move(id), "Model", std::move(category), "select", std::nullopt, {}};
    if (current)
        option.currentValue = JSONValue(*current);
    // Counts from 1, so the value "m1" sits in row 0 of the panel and belongs to the key with the
    // digit 1.
    for (int index = 1; index <= count; ++index)
        option.choices.push_back(
            {"m" + std::to_string(index), "Model " + std::to_string(index), std::nullopt});
    return option;
}

// Each value serves as its own name, so a test can compare the text of the label or the menu
// directly with the value it set.
ConfigOption effort(std::optional<std::string> current,
                    std::vector<std::string> values = {"low", "medium", "high"})
{
    ConfigOption option{"effort", "Effort", "thought_level", "select", std::nullopt, {}};
    if (current)
        option.currentValue = JSONValue(*current);
    for (const std::string& value : values)
        option.choices.push_back({value, value, std::nullopt});
    return option;
}

// An option counts as the model either by the id "model" or by the category "model", and neither
// outranks the other: the first match in the agent's order wins. The two options here each meet
// one of the conditions, and swapping them swaps the answer.
TEST(ModelSwitcher, FindsTheModelAndEffortOptions)
{
    const ConfigOption byId = models(2, std::nullopt, "model", std::nullopt);
    const ConfigOption byCategory = models(2, std::nullopt, "llm", "model");
    EXPECT_EQ(ModelSwitcher::modelOption({byId, byCategory})->id, "model");
    EXPECT_EQ(ModelSwitcher::modelOption({byCategory, byId})->id, "llm");
    EXPECT_FALSE(ModelSwitcher::modelOption({effort("low")}));
    EXPECT_EQ(ModelSwitcher::effortOption({byId, effort("low")})->id, "effort");

    // Only an effort option: nothing drawn and nothing bound.
    ModelSwitcher switcher;
    switcher.setOptions({effort("low")});
    EXPECT_TRUE(switcher.isHidden());
    EXPECT_TRUE(switcher.boundKeys().empty());
}

TEST(ModelSwitcher, NextEffort)
{
    // A next of nullopt stands for no effort to step to.
    struct Case {
        std::optional<std::string> current;
        std::vector<std::string> values;
        std::optional<std::string> next;
    };
    // Stepping wraps round: "high" is the last of three, so "low" follows. A missing current
    // value, or one not among the choices, starts at the first. The last two rows have nowhere to
    // go: a sole choice that is already current, and an empty list.
    const Case cases[] = {
        {"high", {"low", "medium", "high"}, "low"},
        {std::nullopt, {"low", "medium", "high"}, "low"},
        {"medium", {"low", "medium", "high"}, "high"},
        {"unknown", {"low", "medium", "high"}, "low"},
        {"low", {"low"}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ConfigChoice> next =
            ModelSwitcher::nextChoice(effort(c.current, c.values));
        // Reduces the choice to its value and keeps an absent one as nullopt, so that both
        // outcomes go through one comparison.
        EXPECT_EQ(next ? std::optional(next->value) : std::nullopt, c.next);
    }
}

// Unlike the step to the next effort, moving the highlight with the keys does not wrap.
TEST(ModelSwitcher, KeyMovementStopsAtTheEnds)
{
    const std::vector<ConfigChoice> three = models(3).choices;
    struct Case {
        std::vector<ConfigChoice> matches;
        std::optional<std::string> from;
        int step;
        std::optional<std::string> to;
    };
    // A start that is missing or no longer among the matches enters the list from the end the step
    // comes from: +1 gives "m1", -1 gives "m3". With no matches the start is handed back as it
    // was, so "m2" stays "m2" and nullopt stays nullopt.
    const Case cases[] = {
        {three, "m1", 1, "m2"},         {three, "m3", 1, "m3"},
        {three, "m1", -1, "m1"},        {three, std::nullopt, -1, "m3"},
        {three, std::nullopt, 1, "m1"}, {three, "gone", 1, "m1"},
        {three, "gone", -1, "m3"},      {{}, std::nullopt, 1, std::nullopt},
        {{}, "m2", -1, "m2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SwitcherPanel::move(c.matches, c.from, c.step), c.to);
}

// The query loses its outer white space and is compared without regard to case.
TEST(ModelSwitcher, MatchesTrimmedQueryInNameOrValue)
{
    ConfigOption option = models(0);
    option.choices = {{"claude-opus", "Opus", std::nullopt},
                      {"gpt-5", "GPT-5 Codex", "codex tuned"},
                      {"codex-mini", "Mini", std::nullopt}};
    auto values = [&](const QString& query) {
        std::vector<std::string> found;
        for (const ConfigChoice& choice : SwitcherPanel::matches(option, query))
            found.push_back(choice.value);
        return found;
    };
    // Trimmed, the query is "CODEX": it meets "gpt-5" through its name "GPT-5 Codex", and
    // "codex-mini" through its value, since its name is just "Mini".
    EXPECT_EQ(values("  CODEX\t"), (std::vector<std::string>{"gpt-5", "codex-mini"}));
    // A query of blanks is empty once trimmed and filters nothing out.
    EXPECT_EQ(values(" "), (std::vector<std::string>{"claude-opus", "gpt-5", "codex-mini"}));
    EXPECT_EQ(values("tuned"), std::vector<std::string>{}); // descriptions are not searched
}

TEST(ModelSwitcher, TwelveModelsNumberTheFirstNineAndBindTheirKeys)
{
    ModelSwitcher switcher;
    std::vector<std::pair<std::string, std::string>> chosen;
    switcher.onChoose = [&](std::string id, std::string value) { chosen.emplace_back(id, value); };
    switcher.setOptions({models(12, "m2"), effort("high")});
    switcher.setPresented(true);
    SwitcherPanel* panel = switcher.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->shownValues().size(), 12u);
    EXPECT_EQ(panel->trailingText(0), "Ctrl+Alt+1");
    // Row 1 is the current model "m2": the check takes the place of its key hint. Row 9, the tenth
    // model, has no digit key left and shows nothing.
    EXPECT_EQ(panel->trailingText(1), "✓");
    EXPECT_EQ(panel->trailingText(8), "Ctrl+Alt+9");
    EXPECT_EQ(panel->trailingText(9), "");
    EXPECT_EQ(panel->footerHints(),
              (std::vector<QString>{"Ctrl+Alt+1 Pick a model", "Ctrl+Shift+E Next effort"}));
    // On opening, the highlight starts at the current model, not at the first row.
    EXPECT_EQ(*panel->highlighted(), "m2");

    // The search hides rows but keeps their numbers.
    panel->searchField()->setText("Model 1");
    EXPECT_EQ(panel->shownValues(), (std::vector<std::string>{"m1", "m10", "m11", "m12"}));
    // The highlighted "m2" is not among the matches, so the highlight falls to the first of them.
    EXPECT_EQ(*panel->highlighted(), "m1");
    // Row 1 is now "m10". Numbered by its place among the matches it would read "Ctrl+Alt+2"; as
    // the tenth model it has no number.
    EXPECT_EQ(panel->trailingText(1), "");

    std::vector<QKeySequence> keys = switcher.boundKeys();
    // Nine model keys and the next-effort key. The search still shows four rows, so filtering does
    // not unbind the keys of hidden models, and the current model keeps its key although its row
    // shows a check instead.
    ASSERT_EQ(keys.size(), 10u);
    EXPECT_EQ(keys.front(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1));
    EXPECT_EQ(keys.back(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));

    switcher.setShortcutsEnabled(false);
    EXPECT_TRUE(switcher.boundKeys().empty());
    switcher.setShortcutsEnabled(true);
    switcher.setOptions({models(12, "m2"), effort("high", {"high"})});
    EXPECT_EQ(switcher.boundKeys().size(), 9u); // one effort: no next effort to step to
}

// Return acts on the highlight and then closes the panel; without a highlighted match it does
// neither, and the typed query stays for the user to correct.
TEST(ModelSwitcher, ReturnPicksTheHighlightedMatchOrNothing)
{
    ModelSwitcher switcher;
    std::vector<std::pair<std::string, std::string>> chosen;
    switcher.onChoose = [&](std::string id, std::string value) { chosen.emplace_back(id, value); };
    switcher.setOptions({models(3, "m1")});
    switcher.setPresented(true);
    SwitcherPanel* panel = switcher.panel();
    // Starting from the current "m1", three steps go to "m2", "m3" and again "m3", where the
    // movement stops.
    QTest::keyClick(panel->searchField(), Qt::Key_Down);
    QTest::keyClick(panel->searchField(), Qt::Key_Down);
    QTest::keyClick(panel->searchField(), Qt::Key_Down);
    EXPECT_EQ(*panel->highlighted(), "m3");
    QTest::keyClick(panel->searchField(), Qt::Key_Return);
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, std::string>>{{"model", "m3"}}));
    EXPECT_FALSE(switcher.isPresented());

    switcher.setPresented(true);
    // Taken again after reopening: the pointer from before the close must not be relied on.
    panel = switcher.panel();
    QTest::keyClicks(panel->searchField(), " nothing ");
    // Matching trims the query, but the message quotes it exactly as typed, blanks included.
    EXPECT_EQ(panel->emptyText(), "No model matches “ nothing ”.");
    // Up has no row to land on here, so the Return after it must still find nothing to pick.
    QTest::keyClick(panel->searchField(), Qt::Key_Up);
    QTest::keyClick(panel->searchField(), Qt::Key_Return);
    // The one entry is the earlier pick of "m3".
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_TRUE(switcher.isPresented());
    EXPECT_EQ(panel->searchField()->text(), " nothing ");

    // Choosing the current model by its row still calls choose.
    panel->searchField()->clear();
    // Clearing the search brings back the full list, so row 0 is "m1". It is still the current
    // model, because the earlier pick of "m3" was only reported and no new options followed.
    panel->clickRow(0);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1].second, "m1");
    EXPECT_FALSE(switcher.isPresented());
}

// Assistive technology hears each model of the open panel as a button named by the model, the
// current one with the selected trait; pressing it chooses the model as a click does. The rows
// were heard as unnamed-role panes that offered no action, and none said which model was current.
// The footer's key hints are heard once each, not again as their cap and label.
TEST(ModelSwitcher, AssistiveTechnologyHearsTheModelsAsButtons)
{
    ModelSwitcher switcher;
    std::vector<std::pair<std::string, std::string>> chosen;
    switcher.onChoose = [&](std::string id, std::string value) { chosen.emplace_back(id, value); };
    switcher.setOptions({models(3, "m2"), effort("high")});
    switcher.setPresented(true);
    SwitcherPanel* panel = switcher.panel();
    ASSERT_NE(panel, nullptr);
    // Looks a row up by its accessible name, as assistive technology would tell it apart, and
    // gives null when no widget has that name. Qt keeps the returned interface in its own cache,
    // so the test must not delete it.
    auto row = [&](const QString& name) -> QAccessibleInterface* {
        for (QWidget* child : panel->findChildren<QWidget*>())
            if (child->accessibleName() == name)
                return QAccessible::queryAccessibleInterface(child);
        return nullptr;
    };
    for (int index = 1; index <= 3; ++index) {
        const QString name = "Model " + QString::number(index);
        SCOPED_TRACE(name.toStdString());
        QAccessibleInterface* heard = row(name);
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->role(), QAccessible::Button);
        EXPECT_EQ(heard->state().selected, index == 2);
        ASSERT_NE(heard->actionInterface(), nullptr);
        // The whole list is compared, so an extra action on a row fails as well as a missing
        // press.
        EXPECT_EQ(heard->actionInterface()->actionNames(),
                  QStringList{QAccessibleActionInterface::pressAction()});
    }
    // Each key hint of the footer is one text that reads its keys and its label.
    QStringList hints;
    // The cap's parent is the hint as a whole, with cap and label inside it. It must report no
    // children, or the same words would be heard a second time from its parts.
    for (QWidget* cap : panel->findChildren<QWidget*>("keyCap")) {
        QAccessibleInterface* hint = QAccessible::queryAccessibleInterface(cap->parentWidget());
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->role(), QAccessible::StaticText);
        EXPECT_EQ(hint->childCount(), 0);
        hints << hint->text(QAccessible::Name);
    }
    EXPECT_EQ(hints, (QStringList{"Ctrl+Alt+1 Pick a model", "Ctrl+Shift+E Next effort"}));

    row("Model 3")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, std::string>>{{"model", "m3"}}));
    EXPECT_FALSE(switcher.isPresented());
}

// The agent names the efforts: an "&" in a name is shown as it is, and makes no letter that picks
// the effort while its menu is open.
TEST(ModelSwitcher, AnAmpersandInAnEffortsNameIsText)
{
    ModelSwitcher switcher;
    std::vector<std::pair<std::string, std::string>> chosen;
    switcher.onChoose = [&](std::string id, std::string value) { chosen.emplace_back(id, value); };
    ConfigOption efforts = effort("low");
    // Handed to a menu action as it is, "&Max & slow" would make M a mnemonic. The name therefore
    // has to reach the action with its ampersands escaped.
    efforts.choices.push_back({"max", "&Max & slow", std::nullopt});
    switcher.setOptions({models(3, "m1"), efforts});
    switcher.setPresented(true);
    ASSERT_NE(switcher.panel(), nullptr);
    ASSERT_NE(switcher.panel()->effortRow(), nullptr);
    QMenu* menu = switcher.panel()->effortRow()->menu();
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Qt gives an empty sequence here when the text holds no unescaped "&" before a letter.
    for (QAction* action : menu->actions())
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty())
            << action->text().toStdString();
    // With a live mnemonic this key would trigger the third effort and record a pick, so an empty
    // record shows the key did nothing.
    QTest::keyClick(menu, Qt::Key_M);
    EXPECT_TRUE(chosen.empty());
    menu->hide();
}

// The agent changes its options while the effort menu is open (its answer to a pick, or an
// update of its own during a turn): the menu stays open, its check follows the agent, and a
// click in it still picks. When the agent drops the effort, the row and its menu go.
TEST(ModelSwitcher, AnOpenEffortMenuFollowsTheAgentsChange)
{
    ModelSwitcher switcher;
    std::vector<std::pair<std::string, std::string>> chosen;
    switcher.onChoose = [&](std::string id, std::string value) { chosen.emplace_back(id, value); };
    switcher.setOptions({models(3, "m1"), effort("low")});
    switcher.setPresented(true);
    ASSERT_NE(switcher.panel(), nullptr);
    ASSERT_NE(switcher.panel()->effortRow(), nullptr);
    // The guarded pointer turns null when the menu is deleted, which lets the test tell a menu
    // that was kept from one that was replaced.
    QPointer<QMenu> menu = switcher.panel()->effortRow()->menu();
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Collects every checked text instead of stopping at the first, so an old check left beside
    // the new one makes the comparison fail.
    auto checked = [&] {
        std::vector<std::string> texts;
        for (QAction* action : menu->actions())
            if (action->isChecked())
                texts.push_back(action->text().toStdString());
        return texts;
    };

    // The same choices with another current one, then other choices.
    for (const ConfigOption& changed :
         {effort("high"), effort("max", {"low", "medium", "high", "max"})}) {
        SCOPED_TRACE(*changed.currentValue->asString());
        // The current model changes along with the effort, so the open menu must also survive an
        // update of the model rows around it.
        switcher.setOptions({models(3, "m2"), changed});
        ASSERT_FALSE(menu.isNull());
        EXPECT_TRUE(menu->isVisible());
        // It must be the same menu object: a new one with the right items would have closed the
        // one the user is looking at.
        EXPECT_EQ(switcher.panel()->effortRow()->menu(), menu.data());
        EXPECT_EQ(checked(), std::vector<std::string>{*changed.currentValue->asString()});
        EXPECT_EQ(switcher.panel()->effortRow()->accessibleDescription().toStdString(),
                  *changed.currentValue->asString());
    }
    EXPECT_EQ(menu->actions().size(), 4);
    // The second round left "low", "medium", "high" and "max", so the action at index 1 is
    // "medium".
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[1]).center());
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, std::string>>{{"effort", "medium"}}));
    // Picking an effort leaves the panel open, whereas picking a model closes it.
    EXPECT_TRUE(switcher.isPresented());

    // The click closed the menu, so it is opened again to have the effort disappear under an open
    // one.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    switcher.setOptions({models(3, "m2")});
    // No events are processed after setOptions, so the menu has to be gone by the time that call
    // returns, not at some later turn of the event loop.
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(switcher.panel()->effortRow(), nullptr);
}

// However many models the agent offers, the panel opens on the screen with its search field in
// sight: below the label, else above it, else from the top of the screen; never past a side.
TEST(ModelSwitcher, TheOpenPanelKeepsItsSearchFieldOnTheScreen)
{
    struct Case {
        int models;
        bool nearBottom;
        bool nearRight;
    };
    // Three models leave room beside the label; three hundred make a list taller than a screen can
    // hold, which forces the last fallback.
    for (const Case& c : {Case{3, false, false}, Case{3, true, true}, Case{300, true, false},
                          Case{300, false, true}}) {
        SCOPED_TRACE(std::to_string(c.models) + (c.nearBottom ? " bottom" : " top") +
                     (c.nearRight ? " right" : " left"));
        QWidget window;
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.resize(120, 40);
        auto* switcher = new ModelSwitcher(&window);
        switcher->setOptions({models(c.models, "m1"), effort("low")});
        const QRect room = QApplication::primaryScreen()->availableGeometry();
        // The offscreen platform shows a window 2 px off where it was put (its frame margins).
        const QRect onScreen = room.adjusted(-2, -2, 2, 2);
        // The window is 120 wide and 40 tall. Near the right it ends at the screen's edge, and
        // near the bottom about 20 pixels remain below it, too few for a panel, so the panel must
        // open above.
        window.move(c.nearRight ? room.right() - 120 : room.left() + 20,
                    c.nearBottom ? room.bottom() - 60 : room.top() + 20);
        window.show();
        // The panel is placed from the label's position on the screen, which is settled once the
        // window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        switcher->setPresented(true);
        SwitcherPanel* panel = switcher->panel();
        ASSERT_NE(panel, nullptr);
        const QRect placed = panel->geometry();
        // The panel is a window of its own, so its geometry is already in screen coordinates; the
        // search field lies inside it and has to be mapped before the two can be compared with the
        // screen.
        const QRect field(panel->searchField()->mapToGlobal(QPoint(0, 0)),
                          panel->searchField()->size());
        EXPECT_TRUE(onScreen.contains(field)) << field.y() << " in " << room.y();
        EXPECT_GE(placed.left(), onScreen.left());
        EXPECT_LE(placed.right(), onScreen.right());
        // With 300 models the panel may cover the label and run past the bottom, so those cases
        // check just the field and the sides.
        if (c.models == 3) {
            // Room enough: beside the label, never over it.
            const QRect label(switcher->label()->mapToGlobal(QPoint(0, 0)),
                              switcher->label()->size());
            EXPECT_FALSE(placed.intersects(label));
            EXPECT_TRUE(onScreen.contains(placed));
        }
        switcher->setPresented(false);
    }
}

// Names from the agent with line breaks or tabs in them show on one line, the breaks as spaces:
// in the label, in the model rows and in the effort menu.
TEST(ModelSwitcher, NamesWithBreaksShowOnOneLine)
{
    // Puts the given white space into a model's name, its description and an effort's name, so
    // that the broken and the plain switcher differ in nothing else.
    auto options = [](const std::string& space) {
        ConfigOption model = models(0, "opus");
        model.choices = {{"opus", "Opus" + space + "latest", "Most" + space + "capable"},
                         {"haiku", "Haiku", std::nullopt}};
        ConfigOption efforts = effort("high", {"low", "high"});
        efforts.choices[1].name = "high" + space + "effort";
        return std::vector<ConfigOption>{model, efforts};
    };
    for (const char* brk : {"\n", "\r\n", "\t", "\u2028"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        const std::string space = std::string(brk) == "\r\n" ? "  " : " ";
        ModelSwitcher broken;
        ModelSwitcher plain;
        broken.setOptions(options(brk));
        plain.setOptions(options(space));
        std::vector<QImage> panels;
        // Plain comes first, so panels[0] is the expected picture and panels[1] the one under
        // test.
        for (ModelSwitcher* switcher : {&plain, &broken}) {
            switcher->resize(switcher->sizeHint());
            switcher->show();
            switcher->setPresented(true);
            ASSERT_NE(switcher->panel(), nullptr);
            panels.push_back(switcher->panel()->grab().toImage());
        }
        EXPECT_EQ(broken.label()->shownText(), plain.label()->shownText());
        EXPECT_EQ(broken.label()->grab().toImage(), plain.label()->grab().toImage());
        // The pictures cover the names and descriptions in the rows, which are not read as text
        // here. The effort menu is closed while they are taken, so its items are compared by text
        // below.
        EXPECT_TRUE(panels[0] == panels[1]);
        const QList<QAction*> items = broken.panel()->effortRow()->menu()->actions();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[1]->text(), QString::fromStdString("high" + space + "effort"));
        broken.setPresented(false);
        plain.setPresented(false);
    }
}

TEST(ModelSwitcher, HiddenShortcutsFireInTheWindow)
{
    QWidget window;
    auto* switcher = new ModelSwitcher(&window);
    std::vector<std::pair<std::string, std::string>> chosen;
    switcher->onChoose = [&](std::string id, std::string value) { chosen.emplace_back(id, value); };
    switcher->setOptions({models(3, "m1"), effort("medium")});
    // Key shortcuts answer only in an active window, so showing it is not enough.
    test::showActive(window);
    QTest::keyClick(&window, Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    // "high" follows the current "medium", and both picks arrive although the panel was never
    // opened.
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, std::string>>{{"model", "m3"},
                                                                        {"effort", "high"}}));
    switcher->setShortcutsEnabled(false);
    QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(chosen.size(), 2u);

    // The open panel names the keys in its footer and has the keyboard: the keys work there
    // too, and leave it open. Turned off, they work in neither.
    switcher->setShortcutsEnabled(true);
    switcher->setPresented(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(switcher->panel()));
    QLineEdit* field = switcher->panel()->searchField();
    QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    // The second effort pick is "high" again and not "low": the options still name "medium" as
    // current, since a pick alone does not move it.
    EXPECT_EQ(chosen,
              (std::vector<std::pair<std::string, std::string>>{
                  {"model", "m3"}, {"effort", "high"}, {"model", "m1"}, {"effort", "high"}}));
    EXPECT_TRUE(switcher->isPresented());
    // The digit and the letter were taken as shortcuts and did not reach the search field as text.
    EXPECT_TRUE(field->text().isEmpty());
    // Three models and the next effort. Opening the panel does not add its own bindings to this
    // count.
    EXPECT_EQ(switcher->boundKeys().size(), 4u);
    switcher->setShortcutsEnabled(false);
    QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(chosen.size(), 4u);
    switcher->setShortcutsEnabled(true);
    // Closed and opened again: bound once in the switcher's window, once in the new panel.
    switcher->setPresented(false);
    switcher->setPresented(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(switcher->panel()));
    QTest::keyClick(switcher->panel()->searchField(), Qt::Key_2,
                    Qt::ControlModifier | Qt::AltModifier);
    // Exactly one more pick: a key bound nowhere would leave the count at 4, and one that fired in
    // both places would raise it to 6.
    EXPECT_EQ(chosen.size(), 5u);
}

// A current value that matches none of the choices has no name to show. The label then falls back
// to the option's own name, "Model", while the accessible value stays empty.
TEST(ModelSwitcher, LabelShowsModelAndEffortOrTheOptionName)
{
    ModelSwitcher switcher;
    switcher.setOptions({models(3, "m2"), effort("high")});
    EXPECT_EQ(switcher.label()->labelText(), "Model 2");
    EXPECT_EQ(switcher.label()->secondText(), "high");
    EXPECT_EQ(ModelSwitcher::accessibleValue({models(3, "m2"), effort("high")}), "Model 2, high");
    switcher.setOptions({models(3, "gone")});
    EXPECT_EQ(switcher.label()->labelText(), "Model");
    EXPECT_EQ(switcher.label()->secondText(), "");
    EXPECT_EQ(ModelSwitcher::accessibleValue({models(3, "gone")}), "");
}

// Launched into the picture of the open switcher, it opens once it is on screen (only then does
// its label have a place to open under); in any other scene it starts closed.
TEST(ModelSwitcher, OpensAtStartOnlyInItsScene)
{
    // The launch arguments are shared by the whole test program, so they are kept here and put
    // back at the end for the tests that run later.
    const QStringList before = launchArguments();
    test::ScopedEnvironment database("TOLLIN_DATABASE_PATH", "/tmp/unused.sqlite");
    for (const char* scene : {"model-switcher", "composer"}) {
        SCOPED_TRACE(scene);
        setLaunchArguments({"app", "--tollin-screen", scene});
        QWidget window;
        auto* switcher = new ModelSwitcher(&window);
        switcher->setOptions({models(3, "m2"), effort("high")});
        // Having its options is not enough to open it, even in its own scene; the window is not
        // shown yet.
        EXPECT_FALSE(switcher->isPresented());
        window.show();
        // Gives an opening that waits for the event loop its chance to happen. Without this, the
        // check that "composer" stays closed would prove little.
        QApplication::processEvents();
        EXPECT_EQ(switcher->isPresented(), std::string(scene) == "model-switcher");
        switcher->setPresented(false);
        // Once: closed again, it stays closed when shown again.
        window.hide();
        window.show();
        QApplication::processEvents();
        EXPECT_FALSE(switcher->isPresented());
    }
    setLaunchArguments(before);
}

TEST(ModelSwitcher, Pictures)
{
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        AppearanceScope scope(a);
        // No generated choices: the ones set next carry descriptions, so the picture shows rows
        // with two texts.
        ConfigOption option = models(0, "sonnet");
        option.choices = {{"opus", "Opus", "Most capable for complex work"},
                          {"sonnet", "Sonnet", "Best for everyday tasks"},
                          {"haiku", "Haiku", "Fastest for quick answers"}};
        ModelSwitcher switcher;
        switcher.setOptions({option, effort("medium")});
        switcher.show();
        EXPECT_TRUE(saveGrab(switcher, QString("model-switcher-label-") + appearanceName(a)));
        switcher.setPresented(true);
        ASSERT_NE(switcher.panel(), nullptr);
        // The highlight starts on the current "Sonnet"; one step down puts it on "Haiku", so the
        // picture shows the check and the highlight on different rows.
        QTest::keyClick(switcher.panel()->searchField(), Qt::Key_Down);
        EXPECT_TRUE(
            saveGrab(*switcher.panel(), QString("model-switcher-panel-") + appearanceName(a)));
        switcher.setPresented(false);
    }
}

// The key caps of the footer: 16 tall, centred in the 32 of the footer, their outline drawn
// whole at top and bottom in both appearances.
TEST(ModelSwitcher, KeyCapsSitWholeInTheFooter)
{
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearanceName(a));
        AppearanceScope scope(a);
        ModelSwitcher switcher;
        switcher.setOptions({models(3, "m1"), effort("high")});
        switcher.show();
        switcher.setPresented(true);
        ASSERT_NE(switcher.panel(), nullptr);
        SwitcherPanel& panel = *switcher.panel();
        // Lets events that are already waiting, such as layout and polish, run before the picture
        // is taken and the positions are read.
        QTest::qWait(0);
        const QImage picture = panel.grab().toImage();
        const auto caps = panel.findChildren<QWidget*>("keyCap");
        // One cap for picking a model and one for the next effort; both options are set, so both
        // hints are present.
        ASSERT_EQ(caps.size(), 2);
        for (QWidget* cap : caps) {
            // Two levels up: the cap sits in its hint, and the hint in the footer. Another widget
            // between them would make the 32 below fail.
            QWidget* footer = cap->parentWidget()->parentWidget();
            const QRect footerRect(footer->mapTo(&panel, QPoint(0, 0)), footer->size());
            const QRect capRect(cap->mapTo(&panel, QPoint(0, 0)), cap->size());
            EXPECT_EQ(footerRect.height(), 32);
            EXPECT_EQ(capRect.height(), 16);
            EXPECT_TRUE(footerRect.contains(capRect));
            // With 32 and 16 the gap is 8 on both sides: a footer from 0 to 31 holds a cap from 8
            // to 23. A difference of one pixel is allowed.
            EXPECT_NEAR(capRect.top() - footerRect.top(), footerRect.bottom() - capRect.bottom(),
                        1);
            // The footer itself must end inside the panel, or its lower part would be cut off with
            // the caps in it.
            EXPECT_LE(footerRect.bottom(), panel.rect().bottom());
            const int x = capRect.center().x();
            // Looks at the middle column, away from the cap's corners. A row that was clipped, or
            // blended with its neighbour by smoothing, would not have the exact line colour.
            EXPECT_EQ(picture.pixelColor(x, capRect.top()), Palette::line());
            EXPECT_EQ(picture.pixelColor(x, capRect.bottom()), Palette::line());
        }
        saveGrab(panel, QString("model-switcher-footer-") + appearanceName(a));
        switcher.setPresented(false);
    }
}

} // namespace
} // namespace tollin
