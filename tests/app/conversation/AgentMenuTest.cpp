#include "AgentMenu.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

ConfigOption option(std::string id, std::optional<std::string> category,
                    std::optional<JSONValue> current = std::nullopt)
{
    return {id,
            "Name of " + id,
            std::move(category),
            "select",
            std::move(current),
            {{"ask", "Always ask", "Asks before every edit"}, {"auto", "Auto", std::nullopt}}};
}

TEST(ModeMenu, WhichOptionCountsAsTheModeOption)
{
    struct Case {
        const char* name;
        std::vector<ConfigOption> options;
        std::optional<std::string> mode; // the id found
    };
    const Case cases[] = {
        {"none", {option("model", "model"), option("effort", "thought_level")}, std::nullopt},
        {"category first",
         {option("permissions", "mode"), option("mode", std::nullopt)},
         "permissions"},
        {"id first", {option("mode", std::nullopt), option("permissions", "mode")}, "mode"},
        {"category of another name", {option("model", "model"), option("x", "mode")}, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ConfigOption> found = ModeMenu::modeOption(c.options);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.mode);
        ModeMenu menu;
        menu.setOptions(c.options);
        EXPECT_EQ(menu.isVisibleTo(nullptr) || !menu.isHidden(), c.mode.has_value());
    }
}

TEST(ModeMenu, LabelAndChecksFollowTheCurrentChoice)
{
    struct Case {
        std::optional<JSONValue> current;
        QString label;
        int checked; // index of the checked item, -1 for none
    };
    const Case cases[] = {
        {JSONValue("auto"), "Auto", 1},
        {JSONValue(3), "Name of mode", -1},
        {JSONValue("gone"), "Name of mode", -1},
        {std::nullopt, "Name of mode", -1},
    };
    for (const Case& c : cases) {
        ModeMenu menu;
        std::vector<std::pair<std::string, std::string>> chosen;
        menu.onChoose = [&](std::string id, std::string value) { chosen.emplace_back(id, value); };
        menu.setOptions({option("mode", "mode", c.current)});
        EXPECT_EQ(menu.labelText(), c.label);
        QList<QAction*> items;
        for (QAction* action : menu.items()->actions()) {
            if (!action->isSeparator())
                items << action;
        }
        ASSERT_EQ(items.size(), 2);
        for (int index = 0; index < 2; ++index)
            EXPECT_EQ(items[index]->isChecked(), index == c.checked);
        EXPECT_EQ(items[0]->toolTip(), "Asks before every edit");
        // Picking the checked item calls nothing; another calls choose with the option's id.
        for (QAction* item : items)
            item->trigger();
        const std::size_t expected = c.checked >= 0 ? 1 : 2;
        ASSERT_EQ(chosen.size(), expected);
        EXPECT_EQ(chosen[0].first, "mode");
    }
}

// The agent names the modes: an "&" in a name is shown as it is, and makes no letter that picks
// the mode while the menu is open.
TEST(ModeMenu, AnAmpersandInANameIsText)
{
    ConfigOption mode = option("mode", "mode", JSONValue("ask"));
    mode.choices.push_back({"bypass", "&Bypass permissions & ask nothing", std::nullopt});
    ModeMenu menu;
    std::vector<std::string> chosen;
    menu.onChoose = [&](std::string, std::string value) { chosen.push_back(value); };
    menu.setOptions({mode});
    QMenu* items = menu.items();
    items->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(items));
    for (QAction* action : items->actions())
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty())
            << action->text().toStdString();
    QTest::keyClick(items, Qt::Key_B);
    QTest::keyClick(items, Qt::Key_A);
    EXPECT_TRUE(chosen.empty());
}

// The agent changes its mode, or the modes it offers, while the menu is open: the open menu
// follows at once, so the check shows the mode the agent uses and a click on the mode it left
// asks for that mode again; an agent that no longer offers modes closes it.
TEST(ModeMenu, AnOpenMenuFollowsTheAgentsChange)
{
    ModeMenu menu;
    std::vector<std::string> chosen;
    menu.onChoose = [&](std::string, std::string value) { chosen.push_back(value); };
    menu.setOptions({option("mode", "mode", JSONValue("ask"))});
    QMenu* items = menu.items();
    items->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(items));
    auto shown = [&] {
        std::vector<std::pair<std::string, bool>> texts;
        for (QAction* action : items->actions())
            if (!action->isSeparator())
                texts.emplace_back(action->text().toStdString(), action->isChecked());
        return texts;
    };

    ConfigOption offered = option("mode", "mode", JSONValue("auto"));
    offered.choices.push_back({"plan", "Plan", std::nullopt});
    menu.setOptions({offered});
    EXPECT_EQ(menu.labelText(), "Auto");
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, bool>>{
                           {"Always ask", false}, {"Auto", true}, {"Plan", false}}));

    QAction* ask = nullptr;
    for (QAction* action : items->actions())
        if (action->text() == "Always ask")
            ask = action;
    ASSERT_TRUE(ask);
    QTest::mouseClick(items, Qt::LeftButton, {}, items->actionGeometry(ask).center());
    EXPECT_EQ(chosen, std::vector<std::string>{"ask"});

    // An agent that no longer offers modes closes the open menu with its label.
    items->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(items));
    menu.setOptions({});
    EXPECT_FALSE(items->isVisible());
    EXPECT_TRUE(shown().empty());
}

// The options are handed over again while the menu is open with its mode option unchanged (the
// agent changes its model, or nothing of the options changes at all): the item the person has
// moved to with the keys stays where it is, and Return picks it.
TEST(ModeMenu, AnOpenMenuKeepsTheItemMovedToWhileTheModeStaysTheSame)
{
    const ConfigOption mode = option("mode", "mode", JSONValue("ask"));
    ConfigOption model = option("model", "model", JSONValue("ask"));
    struct Case {
        const char* name;
        std::vector<ConfigOption> before;
        std::vector<ConfigOption> after;
    };
    const Case cases[] = {
        {"the same options", {mode, model}, {mode, model}},
        {"another option changed", {mode, model}, {mode, model.choosing("auto")}},
        {"another option added", {mode}, {model, mode}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModeMenu menu;
        std::vector<std::string> chosen;
        menu.onChoose = [&](std::string, std::string value) { chosen.push_back(value); };
        menu.setOptions(c.before);
        QMenu* items = menu.items();
        items->popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(items));
        QTest::keyClick(items, Qt::Key_Down);
        QTest::keyClick(items, Qt::Key_Down);
        ASSERT_TRUE(items->activeAction());
        ASSERT_EQ(items->activeAction()->text(), "Auto");
        menu.setOptions(c.after);
        QTest::keyClick(items, Qt::Key_Return);
        EXPECT_EQ(chosen, std::vector<std::string>{"auto"});
        EXPECT_FALSE(items->isVisible());
    }
}

// A mode's name from the agent with a line break or a tab in it shows on one line, the break as a
// space: in the label, the section title and the menu's items (where a tab would otherwise push
// the rest of the name over to the key column).
TEST(ModeMenu, NamesWithBreaksShowOnOneLine)
{
    for (const char* brk : {"\n", "\t", "\u2029"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        ConfigOption mode = option("mode", "mode", JSONValue("ask"));
        mode.name = std::string("Permission") + brk + "mode";
        mode.choices[0].name = std::string("Always") + brk + "ask";
        mode.choices[1].name = std::string("Auto") + brk + "edit";
        ModeMenu menu;
        menu.setOptions({mode});
        EXPECT_EQ(menu.labelText(), "Always ask");
        std::vector<QString> texts;
        for (QAction* action : menu.items()->actions())
            texts.push_back(action->text());
        EXPECT_EQ(texts, (std::vector<QString>{"Permission mode", "Always ask", "Auto edit"}));
    }
}

TEST(AgentMenu, ChecksTheEqualAgentAndIgnoresPickingIt)
{
    AgentMenu menu;
    std::vector<std::string> chosen;
    menu.onChoose = [&](const Harness& harness) { chosen.push_back(harness.name); };
    menu.setAgents(Harness::codex(), Harness::all());
    EXPECT_EQ(menu.labelText(), "Codex");
    const QList<QAction*> items = menu.items()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked());
    for (QAction* item : items)
        item->trigger();
    EXPECT_EQ(chosen, (std::vector<std::string>{"Claude Code", "OpenCode"}));

    // An agent that differs in any field checks nothing, and still names the label.
    Harness changed = Harness::codex();
    changed.arguments.push_back("--verbose");
    menu.setAgents(changed, Harness::all());
    for (QAction* item : menu.items()->actions())
        EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(menu.labelText(), "Codex");
    EXPECT_EQ(menu.toolTip(), "The agent this conversation is had with");
}

} // namespace
} // namespace tollin
