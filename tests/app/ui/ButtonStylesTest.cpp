#include "ButtonStyles.h"
#include "Grabs.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

enum class Kind { press, inkCapsule };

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
        QTest::mousePress(&button, Qt::LeftButton);
        QTest::qWait(PressScale::milliseconds + 120);
        EXPECT_DOUBLE_EQ(scale->scale(), c.pressed);
        QTest::mouseRelease(&button, Qt::LeftButton);
        QTest::qWait(PressScale::milliseconds + 120);
        EXPECT_DOUBLE_EQ(scale->scale(), 1.0);
    }
}

TEST(ButtonStyles, DisabledInkCapsulePalesOnlyItsFillAndDoesNotShrink)
{
    AppearanceScope scope(Appearance::light);
    QPushButton button("Create");
    PressScale* scale = InkCapsuleStyle::apply(&button);
    button.setEnabled(false);
    button.resize(button.sizeHint());
    button.show();
    const QColor fill = button.grab().toImage().pixelColor(4, 17);
    // 30% ink over the paper behind it.
    const QColor ink = Palette::ink(), paper = Palette::paper();
    EXPECT_NEAR(fill.red(), 0.3 * ink.red() + 0.7 * paper.red(), 3);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::qWait(PressScale::milliseconds);
    EXPECT_DOUBLE_EQ(scale->scale(), 1.0);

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
    EXPECT_EQ(pressed.style(), plain.style());
}

TEST(ButtonStyles, Pictures)
{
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
        for (QWidget* button : {static_cast<QWidget*>(create), static_cast<QWidget*>(disabled),
                                static_cast<QWidget*>(cancel), static_cast<QWidget*>(card)})
            row->addWidget(button);
    });
}

} // namespace
} // namespace tollin
