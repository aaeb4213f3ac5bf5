/*
 * Applies the button styles to real QPushButtons, drives them with synthetic mouse and hover
 * events, and checks the outcome in three ways: the scale held by the PressScale that some styles
 * return, the size hint against font metrics, and single pixels or whole images of a grab. Colours
 * and motion come from application-wide state, so the tests that depend on it set it first and put
 * it back through a scope object when they end. Geometry checks rely on the button being resized
 * to its hint before it is grabbed or clicked. The last test only writes pictures for a person to
 * look at.
 */
#include "ButtonStyles.h"

#include "ActionText.h"
#include "Grabs.h"
#include "Motion.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tollin {
namespace {

enum class Kind { press, inkCapsule };

// The motion flag is passed outright here, so the result does not hang on the person's setting;
// the test after the next one covers calls that leave it out.
PressScale* styled(QPushButton& button, Kind kind, bool reduceMotion)
{
    return kind == Kind::press ? PressStyle::apply(&button, reduceMotion)
                               : InkCapsuleStyle::apply(&button, reduceMotion);
}

TEST(ButtonStyles, PressShrinksUnlessMotionIsReduced)
{
    struct Case {
        const char* name;
        Kind kind;
        bool reduceMotion;
        double pressed;
    };
    // The pressed value is the exact scale at the end of the easing: a press style goes to 0.98
    // and an ink capsule to 0.97, while reduced motion leaves both at 1.0.
    const Case cases[] = {
        {"press", Kind::press, false, 0.98},
        {"press, reduced motion", Kind::press, true, 1.0},
        {"ink capsule", Kind::inkCapsule, false, 0.97},
        {"ink capsule, reduced motion", Kind::inkCapsule, true, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button("Create project");
        PressScale* scale = styled(button, c.kind, c.reduceMotion);
        button.show();
        // With reduced motion the expected 1.0 is also the scale before the press, so polling for
        // it would succeed at once and prove nothing. That case waits out the animation's length
        // plus a margin and then reads; the other polls until the target is reached.
        QTest::mousePress(&button, Qt::LeftButton);
        // The easing ends on the animation's last tick, which a busy machine may hold back.
        if (c.reduceMotion)
            QTest::qWait(PressScale::milliseconds + 120);
        else
            EXPECT_TRUE(QTest::qWaitFor([&] { return scale->scale() == c.pressed; }, 3000));
        EXPECT_DOUBLE_EQ(scale->scale(), c.pressed);
        QTest::mouseRelease(&button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return scale->scale() == 1.0; }, 3000));
    }
}

// Buttons made without a word on motion take the person's setting, and follow it when it changes
// while they are up (a home screen or a question card may stay up for hours).
TEST(ButtonStyles, EveryPressStyleFollowsThePersonsReduceMotion)
{
    // Motion::shared() outlives this test, so its value is taken before the first setReduced() and
    // put back by the destructor, however the test is left.
    struct Restore {
        bool was = Motion::shared().reduced();
        ~Restore() { Motion::shared().setReduced(was); }
    } restore;
    struct Case {
        const char* name;
        std::function<PressScale*(QPushButton&)> style;
    };
    const Case cases[] = {
        {"press", [](QPushButton& b) { return PressStyle::apply(&b); }},
        {"ink capsule", [](QPushButton& b) { return InkCapsuleStyle::apply(&b); }},
        {"outline", [](QPushButton& b) { return OutlineButtonStyle::apply(&b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the button is made, so each style starts out under reduced motion and has to
        // notice the later change on a button already shown.
        Motion::shared().setReduced(true);
        QPushButton button("Next");
        PressScale* scale = c.style(button);
        button.show();
        // One whole press: hold, let the scale settle, read it, release, and wait for 1.0 again.
        // The last wait matters because the next call must start from rest and not from the tail
        // of this easing.
        const auto pressedTo = [&](bool reduced) {
            QTest::mousePress(&button, Qt::LeftButton);
            // The easing ends on the animation's last tick, which a busy machine may hold back.
            if (reduced)
                QTest::qWait(PressScale::milliseconds + 120);
            else
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return scale->scale() == scale->pressedScale(); }, 3000));
            const double pressed = scale->scale();
            QTest::mouseRelease(&button, Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return scale->scale() == 1.0; }, 3000));
            return pressed;
        };
        EXPECT_DOUBLE_EQ(pressedTo(true), 1.0);
        // Only the shared setting changes here; the button and its PressScale stay the same, so a
        // style that read the setting once in apply() would fail the next line.
        Motion::shared().setReduced(false);
        EXPECT_DOUBLE_EQ(pressedTo(false), scale->pressedScale());
        Motion::shared().setReduced(true);
        EXPECT_DOUBLE_EQ(pressedTo(true), 1.0);
    }
}

TEST(ButtonStyles, DisabledInkCapsulePalesOnlyItsFillAndDoesNotShrink)
{
    // Comes before any colour is read, because the palette's colours depend on the appearance.
    AppearanceScope scope(Appearance::light);
    QPushButton button("Create");
    PressScale* scale = InkCapsuleStyle::apply(&button);
    button.setEnabled(false);
    button.resize(button.sizeHint());
    button.show();
    // The capsule is 34 high with 16 of padding on each side, so (4, 17) lies halfway down and
    // left of the label: the pixel is pure fill.
    const QColor fill = button.grab().toImage().pixelColor(4, 17);
    // 30% ink over the paper behind it.
    const QColor ink = Palette::ink(), paper = Palette::paper();
    // Ink at 20 over paper at 250, for example, would give 0.3 * 20 + 0.7 * 250 = 181. The
    // tolerance of 3 leaves room for rounding in the blend.
    EXPECT_NEAR(fill.red(), 0.3 * ink.red() + 0.7 * paper.red(), 3);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::qWait(PressScale::milliseconds);
    EXPECT_DOUBLE_EQ(scale->scale(), 1.0);

    // Enabled again, the fill is opaque ink, so the same pixel must match exactly, with no
    // tolerance.
    button.setEnabled(true);
    EXPECT_EQ(button.grab().toImage().pixelColor(4, 17), ink);
}

TEST(ButtonStyles, CapsuleAndQuietSizesFollowTheLabelNotItsFont)
{
    for (const QString& text : {QString("Go"), QString("Create project and start")}) {
        SCOPED_TRACE(text.toStdString());
        QPushButton ink(text), quiet(text);
        // An owner's big font does not survive the style: the label is set at 13.
        ink.setFont(systemFont(30));
        InkCapsuleStyle::apply(&ink);
        QuietButtonStyle::apply(&quiet);
        // Measured after the styles are applied, since they change the font. The added 32 and 24
        // are the padding of both sides together: a label 60 wide makes an ink capsule of 92 and a
        // quiet button of 84.
        const QFontMetrics inkMetrics(ink.font()), quietMetrics(quiet.font());
        EXPECT_EQ(ink.sizeHint(), QSize(inkMetrics.horizontalAdvance(text) + 32, 34));
        EXPECT_EQ(quiet.sizeHint(), QSize(quietMetrics.horizontalAdvance(text) + 24, 34));
        EXPECT_EQ(ink.font().weight(), QFont::DemiBold);
        EXPECT_EQ(quiet.font().weight(), QFont::Medium);
    }
}

TEST(ButtonStyles, QuietButtonTakesClicksInItsPadding)
{
    QPushButton button("Cancel");
    QuietButtonStyle::apply(&button);
    button.resize(button.sizeHint());
    button.show();
    QSignalSpy clicked(&button, &QPushButton::clicked);
    // Both points lie 3 from a side, inside the 12 of padding. The first is also so near the
    // corner that a hit area rounded like a capsule would miss it: with a radius of 17 about (17,
    // 17), the point (3, 3) is almost 20 away.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() - 3, 30));
    EXPECT_EQ(clicked.count(), 2);
}

TEST(ButtonStyles, PressStyleLeavesTheLabelAsItsOwnerDrewIt)
{
    QPushButton plain("Card"), pressed("Card");
    PressStyle::apply(&pressed);
    EXPECT_EQ(pressed.font(), plain.font());
    EXPECT_EQ(pressed.sizeHint(), plain.sizeHint());
    // The same style object on both buttons shows that the press look is added without replacing
    // the widget's style, which would change how the owner's card is drawn.
    EXPECT_EQ(pressed.style(), plain.style());
}

// Whether a style draws the button as hovered: Qt tells a style through the hover state, which
// it keeps only for widgets that ask for hover events.
void hover(QPushButton& button, bool in)
{
    if (in) {
        // The event goes straight to the button and is handled before sendEvent() returns, so a
        // grab can follow at once and the real pointer need not move.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(&button, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
    }
}

TEST(ButtonStyles, OutlineSizeFollowsTheLabelAndTheAskedHeight)
{
    for (double height : {28.0, 40.0}) {
        SCOPED_TRACE(height);
        QPushButton button("Show in File Manager");
        OutlineButtonStyle::apply(&button, height);
        const QFontMetrics metrics(button.font());
        EXPECT_EQ(button.sizeHint(),
                  QSize(metrics.horizontalAdvance(button.text()) + 24, int(height)));
        EXPECT_EQ(button.font().weight(), QFont::Normal);
    }
    QPushButton button("Open");
    PressScale* scale = OutlineButtonStyle::apply(&button, 28, true);
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    // The scale is 1.0 before the press too, so it is read only after an easing would have had
    // time to run.
    QTest::qWait(PressScale::milliseconds + 60);
    EXPECT_DOUBLE_EQ(scale->scale(), 1.0); // reduced motion keeps the size while held
    QTest::mouseRelease(&button, Qt::LeftButton);
}

TEST(ButtonStyles, OutlineBorderDarkensOnlyWhenEnabledAndHovered)
{
    AppearanceScope scope(Appearance::light);
    // The hairline's top edge in the middle, and the label's colour, for one state.
    auto draw = [](bool enabled, bool hovered) {
        // A new button for each state, so no hover or enabled state is carried from one drawing to
        // the next.
        QPushButton button("Reload");
        OutlineButtonStyle::apply(&button);
        button.setEnabled(enabled);
        button.resize(button.sizeHint());
        button.show();
        hover(button, hovered);
        const QImage image = button.grab().toImage();
        // A point inside the outline and clear of the label. It is checked in every state, so
        // hovering may change the line but not the fill.
        EXPECT_EQ(image.pixelColor(4, button.height() - 5), Palette::surface());
        return image.pixelColor(button.width() / 2, 0);
    };
    const QColor resting = draw(true, false);
    const QColor hovered = draw(true, true);
    // Lightness runs from 0 to 255, and a drop of more than 10 is asked for, so that rounding
    // alone cannot pass: a line resting at 220 must fall below 210.
    EXPECT_LT(hovered.lightness(), resting.lightness() - 10); // ink wash over the line
    EXPECT_EQ(draw(false, true), resting); // a disabled button under the pointer keeps the line
}

TEST(ButtonStyles, TestSoundButtonWashesOnlyWhenEnabledAndHovered)
{
    AppearanceScope scope(Appearance::light);
    // At rest the button lets what is behind it show through, so it is placed on a paper-coloured
    // parent and the parent is grabbed.
    QWidget ground;
    ground.setAutoFillBackground(true);
    QPalette palette = ground.palette();
    palette.setColor(QPalette::Window, Palette::paper());
    ground.setPalette(palette);
    auto* button = new QPushButton("Test", &ground);
    button->setFont(systemFont(12));
    TestSoundButtonStyle::apply(button, QStringLiteral("speaker.wave.2"));
    EXPECT_EQ(fontSize(button->font()), 12); // the label keeps its owner's font
    EXPECT_EQ(button->sizeHint().height(), 28);
    button->resize(button->sizeHint());
    ground.resize(button->size());
    ground.show();
    // The button sits at the parent's origin and the two have the same size, so this point is the
    // same in both: halfway down the 28 of height, close to the left edge.
    const QPoint corner(3, 14);
    const QColor resting = ground.grab().toImage().pixelColor(corner);
    EXPECT_EQ(resting, Palette::paper());

    hover(*button, true);
    EXPECT_NE(ground.grab().toImage().pixelColor(corner), Palette::paper());

    // No leave event is sent first, so the button still counts as hovered and the wash has to
    // vanish because of the disabled state alone.
    button->setEnabled(false);
    EXPECT_EQ(ground.grab().toImage().pixelColor(corner), Palette::paper());
    // No pressed look, and a disabled button does not fire.
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
}

// Labels from elsewhere reach a button with each "&" doubled (so Qt takes none for a key): the
// styles measure and draw the "&" once, as the label reads.
TEST(ButtonStyles, AnAmpersandInTheLabelIsShownOnce)
{
    AppearanceScope scope(Appearance::light);
    struct Case {
        const char* name;
        std::function<void(QPushButton&)> apply;
        int padding;
        QColor label;
    };
    // The label colours are read while this table is built, so the AppearanceScope above must
    // already be in place.
    const Case cases[] = {
        {"ink capsule", [](QPushButton& b) { InkCapsuleStyle::apply(&b); }, 32, Palette::paper()},
        {"quiet", [](QPushButton& b) { QuietButtonStyle::apply(&b); }, 24, Palette::muted()},
        {"outline", [](QPushButton& b) { OutlineButtonStyle::apply(&b, 28); }, 24, Palette::ink()},
    };
    const QString label = QStringLiteral("R & D");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button(actionText(label)), blank;
        c.apply(button);
        c.apply(blank);
        // The hint is compared with the width of the label as it reads, "R & D". A style that
        // measured the doubled text would come out one "&" too wide.
        EXPECT_EQ(button.sizeHint().width(),
                  QFontMetrics(button.font()).horizontalAdvance(label) + c.padding);
        button.resize(button.sizeHint());
        // Without a label its own hint would be narrower, and the two pictures could not be
        // compared.
        blank.resize(button.size());
        button.show();
        blank.show();
        // The same face with the label set over it by hand.
        QImage expected = blank.grab().toImage();
        {
            // The block ends the painter before the image is compared. Font, pen, rectangle and
            // alignment have to agree with the style's own drawing, as the comparison allows no
            // differing pixel.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setFont(button.font());
            painter.setPen(c.label);
            painter.drawText(QRectF(QPointF(0, 0), button.size()),
                             Qt::AlignCenter | Qt::TextSingleLine, label);
        }
        EXPECT_TRUE(button.grab().toImage() == expected) << "the label is not drawn as it reads";
    }
    // This style also draws a symbol, so its full width is not worked out here. The two labels
    // differ in one character, and subtracting the hints cancels the rest: with "&" 9 wide and "+"
    // 7 wide the difference must be 2, where a doubled "&" would give 11.
    QPushButton test(actionText(QStringLiteral("Test & hear"))), plain("Test + hear");
    for (QPushButton* each : {&test, &plain}) {
        each->setFont(systemFont(12));
        TestSoundButtonStyle::apply(each, QStringLiteral("speaker.wave.2"));
    }
    const QFontMetrics metrics(test.font());
    EXPECT_EQ(test.sizeHint().width() - plain.sizeHint().width(),
              metrics.horizontalAdvance("&") - metrics.horizontalAdvance("+"));
}

TEST(ButtonStyles, Pictures)
{
    // Runs once for each appearance and builds new buttons each time. Nothing is compared; the
    // test fails only if a picture cannot be saved.
    grabInBothAppearances("buttons", [](QWidget& sheet, Appearance) {
        auto* row = new QHBoxLayout(&sheet);
        auto* create = new QPushButton("Create project");
        InkCapsuleStyle::apply(create);
        auto* disabled = new QPushButton("Create project");
        InkCapsuleStyle::apply(disabled);
        disabled->setEnabled(false);
        auto* cancel = new QPushButton("Cancel");
        QuietButtonStyle::apply(cancel);
        auto* card = new QPushButton("A card drawn by its owner");
        PressStyle::apply(card);
        auto* outline = new QPushButton("Show in File Manager");
        OutlineButtonStyle::apply(outline);
        auto* outlineOff = new QPushButton("Open");
        OutlineButtonStyle::apply(outlineOff);
        outlineOff->setEnabled(false);
        auto* test = new QPushButton("Test");
        test->setFont(systemFont(12));
        TestSoundButtonStyle::apply(test, QStringLiteral("speaker.wave.2"));
        auto* testOff = new QPushButton("Test");
        testOff->setFont(systemFont(12));
        TestSoundButtonStyle::apply(testOff, QStringLiteral("speaker.wave.2"));
        testOff->setEnabled(false);
        // Adding a button to the layout makes the sheet its parent, so the sheet deletes the
        // buttons created here without one.
        for (QWidget* button : std::initializer_list<QWidget*>{create, disabled, cancel, card,
                                                               outline, outlineOff, test, testOff})
            row->addWidget(button);
    });
}

} // namespace
} // namespace tollin
