#include "SlimScroller.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// A scroller over a range of 0 to 1000 with a page of 250, on a track 300 high.
struct Strip {
    QWidget window;
    QScrollBar model{Qt::Vertical};
    SlimScroller* scroller = new SlimScroller(&model, Appearance::light, &window);

    Strip()
    {
        model.setRange(0, 1000);
        model.setPageStep(250);
        window.resize(100, 300);
        window.show();
        scroller->place({100 - SlimScroller::thickness, 0, SlimScroller::thickness, 300});
    }
};

// The thumb's length is the page's share of the track and its place the value's; a drag moves
// the value with the pointer, stopping at the ends, and a press on the track pages towards it.
TEST(SlimScroller, ThumbFollowsTheValueAndTheDragMovesIt)
{
    Strip s;
    ASSERT_TRUE(s.scroller->isVisible());
    QRect thumb = s.scroller->thumbRect();
    EXPECT_EQ(thumb.height(), 59); // 296 × 250 / 1250
    EXPECT_EQ(thumb.top(), 2);
    s.model.setValue(1000);
    EXPECT_EQ(s.scroller->thumbRect().bottom(), 297);

    s.model.setValue(0);
    const QColor resting = s.scroller->thumbColor();
    QTest::mousePress(s.scroller, Qt::LeftButton, {}, thumb.center());
    EXPECT_TRUE(s.scroller->isDragging());
    EXPECT_GT(s.scroller->thumbColor().alphaF(), resting.alphaF());
    // Half the travel down is half the range.
    const int travel = 296 - thumb.height();
    QTest::mouseMove(s.scroller, thumb.center() + QPoint(0, travel / 2));
    EXPECT_NEAR(s.model.value(), 500, 5);
    QTest::mouseMove(s.scroller, thumb.center() + QPoint(0, 2 * travel));
    EXPECT_EQ(s.model.value(), 1000);
    QTest::mouseRelease(s.scroller, Qt::LeftButton, {}, thumb.center() + QPoint(0, 2 * travel));
    EXPECT_FALSE(s.scroller->isDragging());

    // Pressing above the thumb pages up, below it pages down.
    s.model.setValue(500);
    QTest::mouseClick(s.scroller, Qt::LeftButton, {}, QPoint(6, 4));
    EXPECT_EQ(s.model.value(), 250);
    QTest::mouseClick(s.scroller, Qt::LeftButton, {}, QPoint(6, 296));
    EXPECT_EQ(s.model.value(), 500);
}

// Nothing to scroll, or no room for a thumb: no scroller; either coming back shows it again.
TEST(SlimScroller, HidesWithNothingToScrollOrNoRoom)
{
    Strip s;
    s.model.setRange(0, 0);
    EXPECT_FALSE(s.scroller->isVisible());
    EXPECT_TRUE(s.scroller->thumbRect().isEmpty());
    s.model.setRange(0, 10);
    EXPECT_TRUE(s.scroller->isVisible());
    s.scroller->place({88, 0, 12, SlimScroller::shortestThumb + 3});
    EXPECT_FALSE(s.scroller->isVisible());
    s.scroller->place({88, 0, 12, 200});
    EXPECT_TRUE(s.scroller->isVisible());
}

} // namespace
} // namespace tollin
