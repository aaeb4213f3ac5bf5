#include "PaneResizeHandle.h"

#include "Grabs.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using Side = PaneResizeHandle::Side;

// Sends one mouse event at a global position; the handle measures drags there, not locally.
void send(PaneResizeHandle& handle, QEvent::Type type, QPointF global,
          Qt::MouseButtons held = Qt::LeftButton)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(3, 3), global, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&handle, &event);
}

struct Step {
    QPointF pointer; // from where the drag began
    double size;     // the size written after this move
};

struct DragCase {
    const char* name;
    Side side;
    double lower, upper, start;
    std::vector<Step> steps;
};

TEST(PaneResizeHandle, DragsClampIntoTheRangeAndFollowThePointerBack)
{
    const DragCase cases[] = {
        {"leading grows to the trailing side", Side::leading, 200, 400, 240, {{{50, 0}, 290}}},
        {"leading stops at the lower bound and comes back",
         Side::leading,
         200,
         400,
         240,
         {{{-100, 0}, 200}, {{-160, 0}, 200}, {{-30, 0}, 210}}},
        {"leading stops at the upper bound", Side::leading, 200, 400, 240, {{{500, 7}, 400}}},
        {"trailing grows to the leading side", Side::trailing, 260, 560, 340, {{{-40, 0}, 380}}},
        {"top grows downwards", Side::top, 84, 640, 260, {{{0, 30}, 290}}},
        {"top stops at the lower bound", Side::top, 84, 640, 260, {{{5, -300}, 84}}},
        // A size stored outside the range is clamped by the press alone.
        {"stored size above the range", Side::leading, 200, 400, 900, {{{0, 0}, 400}}},
        {"stored size below the range", Side::top, 84, 640, 10, {{{0, 0}, 84}}},
    };
    const QPointF origin(500, 300);
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        PaneResizeHandle handle(c.start, c.side, c.lower, c.upper, 0);
        std::vector<double> written;
        QObject::connect(&handle, &PaneResizeHandle::sizeChanged,
                         [&](double size) { written.push_back(size); });
        send(handle, QEvent::MouseButtonPress, origin);
        EXPECT_TRUE(handle.isDragging());
        for (const Step& step : c.steps) {
            send(handle, QEvent::MouseMove, origin + step.pointer);
            EXPECT_DOUBLE_EQ(handle.size(), step.size);
        }
        send(handle, QEvent::MouseButtonRelease, origin + c.steps.back().pointer, Qt::NoButton);
        EXPECT_FALSE(handle.isDragging());
        ASSERT_FALSE(written.empty());
        EXPECT_DOUBLE_EQ(written.back(), c.steps.back().size);
    }
}

TEST(PaneResizeHandle, NextDragStartsFromTheSizeTheLastOneLeft)
{
    PaneResizeHandle handle(240, Side::leading, 200, 400, 240);
    send(handle, QEvent::MouseButtonPress, {100, 0});
    send(handle, QEvent::MouseMove, {150, 0});
    send(handle, QEvent::MouseButtonRelease, {150, 0}, Qt::NoButton);
    send(handle, QEvent::MouseButtonPress, {20, 0});
    send(handle, QEvent::MouseMove, {30, 0});
    EXPECT_DOUBLE_EQ(handle.size(), 300);
}

// A drag whose release never reached the handle (the handle was hidden under the pointer, as the
// sidebar is when toggled from the keyboard mid-drag) is over: the next press starts from the
// size the pane has, not from where that drag began, which pulled the pane back there.
TEST(PaneResizeHandle, ADragWhoseReleaseWentElsewhereLeavesNoStartBehind)
{
    QWidget window;
    window.resize(400, 300);
    auto* handle = new PaneResizeHandle(240, Side::leading, 200, 400, 240, &window);
    handle->setGeometry(100, 0, PaneResizeHandle::thickness, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, middle + QPoint(50, 0));
    ASSERT_DOUBLE_EQ(handle->size(), 290);
    handle->hide();
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(300, 150));
    handle->show();

    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    EXPECT_DOUBLE_EQ(handle->size(), 290);
    QTest::mouseMove(handle, middle + QPoint(10, 0));
    EXPECT_DOUBLE_EQ(handle->size(), 300);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + QPoint(10, 0));
    EXPECT_FALSE(handle->isDragging());
}

TEST(PaneResizeHandle, DoubleClickRestoresTheStandardSizeUnclamped)
{
    // A standard outside the range is written as it stands.
    PaneResizeHandle handle(350, Side::trailing, 260, 560, 600);
    send(handle, QEvent::MouseButtonPress, {0, 0});
    send(handle, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
    send(handle, QEvent::MouseButtonDblClick, {0, 0});
    EXPECT_DOUBLE_EQ(handle.size(), 600);
    send(handle, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
    EXPECT_FALSE(handle.isDragging());
    EXPECT_DOUBLE_EQ(handle.size(), 600);
}

TEST(PaneResizeHandle, StripIsSixPointsAcrossWithItsResizePointer)
{
    PaneResizeHandle vertical(240, Side::leading, 200, 400, 240);
    PaneResizeHandle horizontal(260, Side::top, 84, 640, 260);
    vertical.resize(40, 500);
    horizontal.resize(500, 40);
    EXPECT_EQ(vertical.width(), 6);
    EXPECT_EQ(vertical.height(), 500);
    EXPECT_EQ(horizontal.height(), 6);
    EXPECT_EQ(horizontal.width(), 500);
    EXPECT_EQ(vertical.cursor().shape(), Qt::SplitHCursor);
    EXPECT_EQ(horizontal.cursor().shape(), Qt::SplitVCursor);
}

// The strip draws nothing and takes no keys: assistive technology passes over it, on screen as it
// is, to the panes beside it.
TEST(PaneResizeHandle, HiddenFromAssistiveTechnology)
{
    QWidget window;
    window.resize(300, 200);
    auto* handle = new PaneResizeHandle(240, Side::leading, 200, 400, 240, &window);
    handle->setGeometry(100, 0, PaneResizeHandle::thickness, 200);
    window.show();
    ASSERT_TRUE(handle->isVisible());
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(handle);
    ASSERT_NE(heard, nullptr);
    EXPECT_TRUE(heard->state().invisible);
    EXPECT_FALSE(heard->state().focusable);
}

TEST(PaneResizeHandle, PictureShowsNothingOverTheEdge)
{
    grabInBothAppearances("pane-resize-handle", [](QWidget& sheet, Appearance) {
        auto* sidebar = new SidebarMaterial(&sheet);
        sidebar->setGeometry(0, 0, 120, 80);
        auto* handle = new PaneResizeHandle(120, Side::leading, 100, 200, 120, &sheet);
        handle->setGeometry(120 - PaneResizeHandle::thickness / 2, 0, PaneResizeHandle::thickness,
                            80);
        sheet.resize(200, 80);
        // The strip is clear: over the pane it shows the pane, beyond it the sheet.
        const QImage picture = sheet.grab().toImage();
        EXPECT_EQ(picture.pixelColor(118, 40), Palette::surface());
        EXPECT_EQ(picture.pixelColor(121, 40), sheet.palette().color(QPalette::Window));
    });
}

} // namespace
} // namespace tollin
