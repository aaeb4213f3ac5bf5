#include "IconButton.h"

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

} // namespace
} // namespace tollin
