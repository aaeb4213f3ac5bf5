#include "HeroButtons.h"

#include "Motion.h"
#include "MotionReset.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tollin {
namespace {

using test::MotionReset;

// A button on a mid-grey ground with room around it, so that shadows show as darkening.
template <typename Button> struct Ground {
    QWidget ground;
    Button* button;

    explicit Ground(int width = 0)
    {
        ground.setStyleSheet("background: rgb(128,128,128);");
        ground.resize(320, 140);
        button = new Button("Continue", &ground);
        // A plain red mark stands for the arrow: easy to find among white, blue and grey.
        QPixmap mark(12, 12);
        mark.fill(Qt::red);
        button->setIcon(QIcon(mark));
        button->setGeometry(60, 40, width ? width : button->sizeHint().width(), 40);
        ground.show();
    }
    QImage picture() { return ground.grab().toImage(); }
    QRect face() const { return button->geometry(); }
    // The first column at or right of `from` along `y` where `wanted` holds; -1 for none.
    static int firstColumn(const QImage& image, int y, int from,
                           const std::function<bool(QRgb)>& wanted)
    {
        for (int x = from; x < image.width(); ++x)
            if (wanted(image.pixel(x, y)))
                return x;
        return -1;
    }
    int markLeft(const QImage& image) const
    {
        return firstColumn(image, face().center().y(), face().left(), [](QRgb pixel) {
            return qRed(pixel) - qGreen(pixel) > 100 && qRed(pixel) - qBlue(pixel) > 100;
        });
    }
    // Where the white face begins along its middle.
    int faceLeft(const QImage& image) const
    {
        return firstColumn(image, face().center().y(), face().left() - 4,
                           [](QRgb pixel) { return qGreen(pixel) > 200; });
    }
    void hover()
    {
        QEnterEvent enter(QPointF(5, 20), QPointF(65, 60), QPointF(65, 60));
        QApplication::sendEvent(button, &enter);
    }
};

// The two shadows fall below the face, not above it; a disabled button, shadows and all, is
// drawn at half strength.
TEST(HeroPrimaryButton, ShadowsFallBelowAndHalveWhenDisabled)
{
    Ground<HeroPrimaryButton> g;
    const QRect face = g.face();
    QImage image = g.picture();
    const int x = face.center().x();
    const int below = qRed(image.pixel(x, face.bottom() + 3));
    EXPECT_LT(below, 110); // the soft shadow six below, and the close one
    EXPECT_LT(qRed(image.pixel(x, face.bottom() + 9)), 125);
    EXPECT_GE(qRed(image.pixel(x, face.top() - 3)), 124); // offset downwards: barely above
    EXPECT_EQ(qRed(image.pixel(x, face.bottom() + 40)), 128);
    EXPECT_GE(qGreen(image.pixel(face.left() + 4, face.top() + 4)), 250); // the white face

    g.button->setEnabled(false);
    image = g.picture();
    const int faded = qRed(image.pixel(x, face.bottom() + 3));
    EXPECT_GT(faded, below + 4);
    EXPECT_LT(faded, 126);
    // White at half over the grey ground.
    EXPECT_NEAR(qGreen(image.pixel(face.left() + 4, face.top() + 4)), 191, 4);
}

// The arrow stands 8 after the title and moves 3 to the right while hovered, over a moment; not
// under reduced motion, not while disabled, and at once where motion is frozen.
TEST(HeroPrimaryButton, ArrowMovesOnHover)
{
    MotionReset reset;
    struct Row {
        const char* name;
        bool reduced;
        bool frozen;
        bool enabled;
        double shift;
    };
    const Row rows[] = {{"moving", false, false, true, 3},
                        {"reduced", true, false, true, 0},
                        {"frozen", false, true, true, 3},
                        {"disabled", false, false, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Motion::shared().setReduced(row.reduced);
        Motion::shared().setFrozen(row.frozen);
        Ground<HeroPrimaryButton> g;
        g.button->setEnabled(row.enabled);
        const int before = g.markLeft(g.picture());
        ASSERT_GT(before, g.face().left());
        // The row of title, gap and arrow is centred: the arrow ends 18 before the right edge.
        EXPECT_NEAR(g.face().right() - (before + 11), 18, 2);
        g.hover();
        EXPECT_TRUE(g.button->isHovered());
        if (row.shift > 0 && !row.frozen) {
            EXPECT_LT(g.button->iconShift(), row.shift); // it moves, it does not jump
        }
        // The ease takes some 250 ms; a loaded machine may take longer to draw its steps. Where
        // nothing may move, the time given is the ease's.
        if (row.shift > 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return g.button->iconShift() >= row.shift; }, 2000));
        } else {
            QTest::qWait(300);
        }
        EXPECT_DOUBLE_EQ(g.button->iconShift(), row.shift);
        EXPECT_NEAR(g.markLeft(g.picture()) - before, row.shift, 0.5);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(g.button, &leave);
        EXPECT_TRUE(QTest::qWaitFor([&] { return g.button->iconShift() == 0; }, 2000));
    }
}

// Pressed, primary and ghost shrink to 0.97 about their centre and grow back on release; under
// reduced motion they keep their size.
TEST(HeroButtons, PressShrinksUnlessMotionIsReduced)
{
    MotionReset reset;
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "moving");
        Motion::shared().setReduced(reduced);
        Ground<HeroPrimaryButton> primary(200);
        Ground<HeroGhostButton> ghost(200);
        for (QPushButton* button :
             {static_cast<QPushButton*>(primary.button), static_cast<QPushButton*>(ghost.button)}) {
            auto* hero = static_cast<HeroButton*>(button);
            QWidget* ground = button->parentWidget();
            auto faceLeft = [&] {
                const QImage image = ground->grab().toImage();
                return Ground<HeroPrimaryButton>::firstColumn(
                    image, button->geometry().center().y(), button->geometry().left() - 4,
                    [](QRgb pixel) { return qGreen(pixel) > 150; });
            };
            const int before = faceLeft();
            QTest::mousePress(button, Qt::LeftButton, {}, QPoint(100, 20));
            ASSERT_TRUE(button->isDown());
            EXPECT_EQ(hero->pressAmount(), 0); // eased, not at once
            const double pressed = reduced ? 1 : 0.97;
            if (reduced) {
                QTest::qWait(260);
            } else {
                EXPECT_TRUE(QTest::qWaitFor([&] { return hero->pressAmount() == 1; }, 2000));
            }
            // 3 % of 200 is 6: 3 on each side.
            EXPECT_DOUBLE_EQ(hero->pressScale(), pressed);
            EXPECT_NEAR(faceLeft() - before, reduced ? 0 : 3, 1);
            QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(100, 20));
            EXPECT_TRUE(QTest::qWaitFor([&] { return hero->pressScale() == 1; }, 2000));
            EXPECT_EQ(faceLeft(), before);
        }
    }
}

} // namespace
} // namespace tollin
