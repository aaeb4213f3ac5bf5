#include "CompletionMenu.h"

#include "Grabs.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

std::vector<CompletionChoice> files(int count)
{
    std::vector<CompletionChoice> choices;
    for (int index = 0; index < count; ++index)
        choices.push_back({MentionCandidate{"src/file" + std::to_string(index) + ".py", false}});
    return choices;
}

TEST(CompletionMenu, HeightShowsUpToEightRows)
{
    const std::pair<std::size_t, int> cases[] = {{1, 36}, {3, 92}, {8, 232}, {9, 232}, {50, 232}};
    for (const auto& [count, height] : cases) {
        SCOPED_TRACE(count);
        EXPECT_EQ(CompletionMenu::panelHeight(count), height);
        CompletionMenu menu;
        menu.setChoices(files(int(count)), 0);
        EXPECT_EQ(menu.height(), height);
    }
}

TEST(CompletionMenu, KeepsTheHighlightInViewByTheLeastScrolling)
{
    CompletionMenu menu;
    menu.resize(400, 10);
    menu.setChoices(files(12), 0);
    EXPECT_EQ(menu.scrollOffset(), 0);
    for (int row = 1; row <= 7; ++row)
        menu.setHighlighted(row);
    EXPECT_EQ(menu.scrollOffset(), 0); // rows 0 to 7 show whole
    menu.setHighlighted(8);
    // Row 8 just fits at the bottom, above the padding.
    EXPECT_EQ(menu.scrollOffset(), CompletionMenu::rowHeight);
    EXPECT_EQ(menu.rowRect(8).bottom() + 1, menu.height() - CompletionMenu::padding);
    menu.setHighlighted(5); // already in view
    EXPECT_EQ(menu.scrollOffset(), CompletionMenu::rowHeight);
    menu.setHighlighted(0);
    EXPECT_EQ(menu.scrollOffset(), 0);
    EXPECT_EQ(menu.rowRect(0).top(), CompletionMenu::padding);

    // A highlight outside the list marks no row and scrolls nothing.
    menu.setHighlighted(11);
    const int offset = menu.scrollOffset();
    for (int outside : {-1, 12, 40}) {
        menu.setHighlighted(outside);
        EXPECT_EQ(menu.scrollOffset(), offset);
    }
}

TEST(CompletionMenu, ReportsEnteringARowOnceAndClicksAnywhereOnIt)
{
    CompletionMenu menu;
    menu.resize(400, 10);
    menu.setChoices(files(5), 0);
    menu.show();
    QSignalSpy highlight(&menu, &CompletionMenu::highlight);
    QSignalSpy choose(&menu, &CompletionMenu::choose);
    const QPoint inRow3 = menu.rowRect(3).center();
    QTest::mouseMove(&menu, inRow3);
    QTest::mouseMove(&menu, inRow3 + QPoint(30, 2));
    ASSERT_EQ(highlight.size(), 1);
    EXPECT_EQ(highlight[0][0].toInt(), 3);
    QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(menu.width() - 10, inRow3.y()));
    ASSERT_EQ(choose.size(), 1);
    EXPECT_EQ(choose[0][0].value<CompletionChoice>().id(), "@src/file3.py");
    EXPECT_EQ(menu.focusPolicy(), Qt::NoFocus);
}

// The choices change between a press and its release (the project's files or the agent's
// commands arrive): the release is no click on the choice that took the pressed one's place.
// Choices that stayed as they were still take the click.
TEST(CompletionMenu, AReleaseOnAChoiceThatMovedUnderThePressChoosesNothing)
{
    for (const bool newChoiceAbove : {true, false}) {
        SCOPED_TRACE(newChoiceAbove ? "a file arrives above" : "the same choices again");
        CompletionMenu menu;
        menu.resize(400, 10);
        menu.setChoices(files(5), 0);
        menu.show();
        QSignalSpy choose(&menu, &CompletionMenu::choose);
        const QPoint inRow1 = menu.rowRect(1).center();

        QTest::mousePress(&menu, Qt::LeftButton, {}, inRow1);
        std::vector<CompletionChoice> choices = files(5);
        if (newChoiceAbove)
            choices.insert(choices.begin(), {MentionCandidate{"data/new.csv", false}});
        menu.setChoices(choices, 0);
        QTest::mouseRelease(&menu, Qt::LeftButton, {}, inRow1);
        if (newChoiceAbove) {
            EXPECT_EQ(choose.size(), 0);
            // The next click chooses what is shown there now.
            QTest::mouseClick(&menu, Qt::LeftButton, {}, inRow1);
        }
        ASSERT_EQ(choose.size(), 1);
        EXPECT_EQ(choose[0][0].value<CompletionChoice>().id(),
                  newChoiceAbove ? "@src/file0.py" : "@src/file1.py");
    }
}

// Assistive technology hears the panel as one list, "Suggestions", whose rows are buttons named
// by their texts, the highlighted one selected; pressing a row chooses it. The panel was heard as
// one empty element: no suggestion could be heard or chosen.
TEST(CompletionMenu, AssistiveTechnologyHearsTheSuggestions)
{
    CompletionMenu menu;
    menu.resize(400, 10);
    const AvailableCommand review{"review", "Review the changes", std::nullopt};
    menu.setChoices(
        {{review}, {MentionCandidate{"src/model", true}}, {MentionCandidate{"README.md", false}}},
        0);
    menu.show();
    QSignalSpy choose(&menu, &CompletionMenu::choose);

    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(&menu);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text(QAccessible::Name), "Suggestions");
    ASSERT_EQ(panel->childCount(), 3);
    const QString names[] = {"/review, Review the changes", "model, src", "README.md"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* heard = panel->child(row);
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->role(), QAccessible::Button);
        EXPECT_EQ(heard->text(QAccessible::Name), names[row]);
        EXPECT_EQ(heard->state().selected, row == 0);
        EXPECT_EQ(heard->parent(), panel);
        EXPECT_TRUE(heard->rect().contains(menu.mapToGlobal(menu.rowRect(row).center())));
    }

    menu.setHighlighted(2);
    EXPECT_FALSE(panel->child(0)->state().selected);
    EXPECT_TRUE(panel->child(2)->state().selected);

    QAccessibleActionInterface* actions = panel->child(1)->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(choose.size(), 1);
    EXPECT_EQ(choose[0][0].value<CompletionChoice>().id(), "@src/model");

    // New choices are heard in place of the old.
    menu.setChoices(files(2), 0);
    ASSERT_EQ(panel->childCount(), 2);
    EXPECT_EQ(panel->child(1)->text(QAccessible::Name), "file1.py, src");
}

TEST(CompletionMenu, RowTexts)
{
    const AvailableCommand plain{"review", "Review the changes", std::nullopt};
    const AvailableCommand withInput{"init", "", AvailableCommand::Input{"<path>"}};
    using Texts = std::vector<QString>;
    EXPECT_EQ(CompletionMenu::rowTexts({plain}), (Texts{"/review", "Review the changes"}));
    EXPECT_EQ(CompletionMenu::rowTexts({withInput}), (Texts{"/init", "<path>", ""}));
    EXPECT_EQ(CompletionMenu::rowTexts({MentionCandidate{"src/model", true}}),
              (Texts{"model", "src"}));
    EXPECT_EQ(CompletionMenu::rowTexts({MentionCandidate{"README.md", false}}),
              (Texts{"README.md", ""}));
    EXPECT_EQ(CompletionChoice{plain}.id(), "/review");
}

TEST(CompletionMenu, CommandsWithBreaksShowOnOneLine)
{
    // An agent's command name, hint or description with a line break is drawn as the one line
    // the spaces would give, not as a second line over the rows around it.
    auto commands = [](const std::string& space) {
        return std::vector<CompletionChoice>{
            {AvailableCommand{"review" + space + "all", "Review" + space + "the changes",
                              std::nullopt}},
            {AvailableCommand{"init", "Write" + space + "notes",
                              AvailableCommand::Input{"<path>" + space + "<name>"}}},
            {AvailableCommand{"compact", "", std::nullopt}}};
    };
    for (const char* brk : {"\n", "\r\n", "\t", "\u2028", "\u2029"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        const std::string space = std::string(brk) == "\r\n" ? "  " : " ";
        CompletionMenu broken;
        CompletionMenu plain;
        broken.resize(480, 10);
        plain.resize(480, 10);
        broken.setChoices(commands(brk), 1);
        plain.setChoices(commands(space), 1);
        EXPECT_TRUE(broken.grab().toImage() == plain.grab().toImage());
    }
}

TEST(CompletionMenu, Pictures)
{
    grabInBothAppearances("completion-menu", [](QWidget& sheet, Appearance) {
        sheet.resize(520, 300);
        auto* commands = new CompletionMenu(&sheet);
        commands->setGeometry(20, 20, 480, 10);
        commands->setChoices(
            {{AvailableCommand{"review", "Review the changes on this branch", std::nullopt}},
             {AvailableCommand{"init", "Write an AGENTS.md for this project",
                               AvailableCommand::Input{"<path>"}}},
             {AvailableCommand{"compact", "", std::nullopt}}},
            1);
        auto* paths = new CompletionMenu(&sheet);
        paths->setGeometry(20, 130, 480, 10);
        paths->setChoices({{MentionCandidate{"src", true}},
                           {MentionCandidate{"src/model/train.py", false}},
                           {MentionCandidate{"README.md", false}}},
                          0);
    });
}

} // namespace
} // namespace tollin
