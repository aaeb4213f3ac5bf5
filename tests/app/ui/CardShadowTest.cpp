#include "CardShadow.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// A red card on a white page: the shadow is all that shows beside it, in grey.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(200, 30, 30));
    }
};

// The shadow falls below the card, fades out within its reach, and the card is drawn whole over
// it; a repaint draws the same from the tile made once.
TEST(CardShadow, FallsBelowTheCardAndFadesWithinItsReach)
{
    QWidget page;
    page.setFixedSize(300, 300);
    page.setAutoFillBackground(true);
    QPalette white = page.palette();
    white.setColor(QPalette::Window, Qt::white);
    page.setPalette(white);
    auto* card = new Card(&page);
    card->setGeometry(100, 100, 100, 60);
    card->setGraphicsEffect(new CardShadow(QColor(0, 0, 0, 64), 12, 24, QPointF(0, 12), card));

    const QImage first = page.grab().toImage();
    const QImage again = page.grab().toImage();
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.pixelColor(150, 130), QColor(200, 30, 30)); // the card itself
    const QColor below = first.pixelColor(150, 166);          // just under the card's edge
    EXPECT_LT(below.red(), 250);
    EXPECT_EQ(below.red(), below.blue()); // grey: the shadow's colour, not the card's
    EXPECT_LT(first.pixelColor(150, 166).red(), first.pixelColor(150, 190).red()); // it fades
    for (const QPoint far : {QPoint(150, 200), QPoint(50, 130), QPoint(150, 60), QPoint(10, 10)})
        EXPECT_EQ(first.pixelColor(far), QColor(Qt::white)) << far.x() << "," << far.y();
}

} // namespace
} // namespace tollin
