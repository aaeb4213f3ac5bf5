/*
 * Builds failure cards from a message and an output text and checks the two forms they take. Empty
 * output gives a card with no output box at all; other output gets a box that stays low for short
 * text and scrolls once it reaches its greatest height. The last two tests pass callbacks that
 * fill a sheet with cards to shared appearance helpers. Each test makes its own cards, so their
 * order does not matter.
 */
#include "AgentFailure.h"

#include "Grabs.h"
#include "TintedLabel.h"

#include <QBoxLayout>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(AgentFailure, WithoutOutputShowsOnlyTheMessage)
{
    AgentFailure card("The agent stopped.", "");
    EXPECT_EQ(card.message()->text(), "The agent stopped.");
    EXPECT_EQ(card.message()->tint(), Tint::failed);
    EXPECT_EQ(card.output(), nullptr);
}

TEST(AgentFailure, LongOutputScrollsInABoxOfAtMost160AndCanBeCopiedWhole)
{
    QString output;
    for (int line = 1; line <= 500; ++line)
        output += QString("line %1\n").arg(line);
    output.chop(1);
    AgentFailure card("The agent stopped.", output.toStdString());
    card.resize(700, 400);
    card.show();
    // An assertion that ends the test, since the lines below dereference the pointer.
    ASSERT_NE(card.output(), nullptr);
    EXPECT_EQ(card.output()->height(), AgentFailure::outputHeight);
    EXPECT_GT(card.output()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(card.output()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(card.output()->toPlainText(), output);

    AgentFailure shortOne("The agent stopped.", "one line");
    shortOne.resize(700, 200);
    shortOne.show();
    // One line must stay below the limit, which shows the height is a maximum and not fixed.
    EXPECT_LT(shortOne.output()->height(), AgentFailure::outputHeight);
}

TEST(AgentFailure, FollowsTheAppearanceWhileShown)
{
    expectFollowsTheAppearance([] {
        auto sheet = std::make_unique<QWidget>();
        auto* stack = new QVBoxLayout(sheet.get());
        // The layout makes the card a child of the sheet, which then deletes it.
        stack->addWidget(new AgentFailure("Claude Code exited with status 1.",
                                          "Error: ENOENT: no such file or directory"));
        sheet->resize(700, sheet->sizeHint().height());
        return sheet;
    });
}

TEST(AgentFailure, Pictures)
{
    grabInBothAppearances("agent-failure", [](QWidget& sheet, Appearance) {
        auto* stack = new QVBoxLayout(&sheet);
        stack->setContentsMargins(0, 16, 0, 16);
        stack->addWidget(new AgentFailure(
            "Claude Code exited with status 1.",
            "Error: ENOENT: no such file or directory, open '/home/me/.claude.json'\n"
            "    at Object.openSync (node:fs:596:3)\n    at readFileSync (node:fs:464:35)"));
        stack->addWidget(new AgentFailure("Could not start Codex.", ""));
        sheet.resize(700, sheet.sizeHint().height());
    });
}

} // namespace
} // namespace tollin
