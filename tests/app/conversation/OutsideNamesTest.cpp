/*
 * Feeds each hostile name to a sign-in card and a mode menu as agent-supplied text, then compares
 * what their tooltips would show with the raw string. Both widgets are built anew for each name,
 * so no state carries over.
 */
#include "AgentMenu.h"
#include "HostileText.h"
#include "SignInCard.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::hostileNames;
using test::shownText;

// The agent describes its sign-in methods and its modes' choices: the help texts show them as
// written, never as markup.
TEST(OutsideNames, AgentHelpTextsShowThemAsWritten)
{
    for (const QString& name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        const std::string raw = name.toStdString();

        // The second method has no description, so its tooltip must fall back to its name.
        SignInCard card("Codex", {{"key", "Use a key", raw}, {"named", raw, std::nullopt}},
                        std::nullopt);
        const auto buttons = card.findChildren<QPushButton*>();
        int checked = 0;
        for (const char* id : {"key", "named"})
            for (QPushButton* button : buttons)
                if (button->objectName() == id) {
                    ++checked;
                    EXPECT_EQ(shownText(button->toolTip()).toStdString(), raw) << id;
                }
        // Without this count a missing button would skip the comparison and the test would still
        // pass.
        EXPECT_EQ(checked, 2);

        ConfigOption mode{"mode",   "Mode",           "mode",
                          "select", JSONValue("ask"), {{"ask", "Always ask", raw}}};
        ModeMenu menu;
        menu.setOptions({mode});
        int described = 0;
        // The action is matched by its data, not by the tooltip under test.
        for (QAction* action : menu.items()->actions())
            if (action->data().toString() == name) {
                ++described;
                EXPECT_EQ(shownText(action->toolTip()).toStdString(), raw);
            }
        EXPECT_EQ(described, 1);
    }
}

} // namespace
} // namespace tollin
