#include "TabPill.h"

#include "Grabs.h"
#include "Heard.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(TabPill, ClickReportsButNeverTogglesTheSelection)
{
    for (bool selected : {false, true}) {
        TabPill pill("Files", std::nullopt, selected);
        int clicks = 0;
        QObject::connect(&pill, &TabPill::clicked, [&] { ++clicks; });
        pill.resize(pill.sizeHint());
        // The padding takes clicks as well as the title.
        QTest::mouseClick(&pill, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(pill.isSelected(), selected);
    }
}

// Assistive technology hears a button named by the title as it stands, with the selected trait
// on the tab showing and no trait on the others; its one action is a click, which leaves the
// choice to the owner. As a check box the pill was heard "not checked", and its toggle action
// drew it selected while the tab it names stayed hidden.
TEST(TabPill, AssistiveTechnologyHearsASelectedButton)
{
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        QWidget row;
        auto* pill = new TabPill("R&D", 2, selected, &row);
        row.show();
        int clicks = 0;
        QObject::connect(pill, &TabPill::clicked, [&] { ++clicks; });
        QAccessibleInterface* heard = heard::button(pill, "R&D");
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->state().selected, selected);
        EXPECT_FALSE(heard->state().checkable);
        EXPECT_FALSE(heard->state().checked);
        heard::act(heard, QAccessibleActionInterface::toggleAction());
        heard::act(heard);
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(pill->isSelected(), selected);
        pill->setSelected(!selected);
        EXPECT_EQ(heard->state().selected, !selected);
    }
}

TEST(TabPill, CountWidensThePillAndHeightIsFixed)
{
    TabPill plain("Experiments");
    TabPill counted("Experiments", 12);
    EXPECT_EQ(plain.sizeHint().height(), TabPill::pillHeight);
    EXPECT_EQ(counted.sizeHint().height(), TabPill::pillHeight);
    EXPECT_GT(counted.sizeHint().width(), plain.sizeHint().width());
    counted.setCount(std::nullopt);
    EXPECT_EQ(counted.sizeHint(), plain.sizeHint());
}

TEST(TabPill, HoverFollowsThePointer)
{
    TabPill pill("Files");
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&pill, &enter);
    EXPECT_TRUE(pill.isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&pill, &leave);
    EXPECT_FALSE(pill.isHovered());
}

TEST(TabPill, PicturesInBothAppearances)
{
    grabInBothAppearances("tab-pills", [](QWidget& sheet, Appearance) {
        auto* row = new QHBoxLayout(&sheet);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(4);
        row->addWidget(new TabPill("Experiments", 6, true));
        row->addWidget(new TabPill("Files"));
        auto* hovered = new TabPill("Telemetry");
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QApplication::sendEvent(hovered, &enter);
        row->addWidget(hovered);
    });
}

} // namespace
} // namespace tollin
