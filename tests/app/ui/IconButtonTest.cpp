#include "IconButton.h"

#include "Heard.h"
#include "HostileText.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

// The help may name a folder ("Remove <name>"): its tooltip shows the name as written, and
// assistive technology reads the same words.
TEST(IconButton, HelpNamingOutsideTextIsShownAsWritten)
{
    for (const QString& name : test::hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        IconButton button(QStringLiteral("xmark"), "Remove " + name, 22, 11);
        EXPECT_EQ(test::shownText(button.toolTip()).toStdString(),
                  ("Remove " + name).toStdString());
        EXPECT_EQ(button.accessibleName(), "Remove " + name);
    }
}

// Assistive technology hears a button named by the help, whose press clicks it, and which does
// nothing while disabled. It was heard as a plain pane with a name and no action: the sidebar's
// Back, Forward, Settings and Help, and every close button, could not be pressed.
TEST(IconButton, AssistiveTechnologyHearsAButtonItCanPress)
{
    QWidget bar;
    auto* button = new IconButton(QStringLiteral("gearshape"), "Settings (Ctrl+,)", 28, 13, &bar);
    bar.show();
    int clicks = 0;
    QObject::connect(button, &IconButton::clicked, [&] { ++clicks; });
    QAccessibleInterface* heard = heard::button(button, "Settings (Ctrl+,)");
    ASSERT_NE(heard, nullptr);
    heard::act(heard);
    EXPECT_EQ(clicks, 1);

    button->setEnabled(false);
    EXPECT_TRUE(heard->state().disabled);
    heard::act(heard);
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace tollin
