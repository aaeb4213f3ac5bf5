#pragma once

// What assistive technology hears of a widget, for the tests of the views that draw their own
// buttons.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

namespace tollin::heard {

// The interface of a shown widget, checked to be a button named `name` whose one action is a
// press; null, with a failure recorded, when it has no interface or no actions.
inline QAccessibleInterface* button(QWidget* widget, const QString& name)
{
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(widget);
    EXPECT_NE(heard, nullptr);
    if (!heard)
        return nullptr;
    EXPECT_EQ(heard->role(), QAccessible::Button);
    EXPECT_EQ(heard->text(QAccessible::Name), name);
    QAccessibleActionInterface* actions = heard->actionInterface();
    EXPECT_NE(actions, nullptr);
    if (!actions)
        return nullptr;
    EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    return heard;
}

// Does what assistive technology asks by that action's name.
inline void act(QAccessibleInterface* heard,
                const QString& action = QAccessibleActionInterface::pressAction())
{
    if (QAccessibleActionInterface* actions = heard ? heard->actionInterface() : nullptr)
        actions->doAction(action);
}

} // namespace tollin::heard
