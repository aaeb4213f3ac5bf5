#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointF>

namespace tollin {

// The soft shadow under a card with round corners, drawn from one small blurred picture cut in
// nine and stretched to the card's size; the card itself is drawn directly. A drop shadow effect
// instead draws the card and all it holds into a picture and blurs it anew on every repaint,
// which a field the person types into repaints on every key.
class CardShadow : public QGraphicsEffect {
    Q_OBJECT

public:
    // `radius`: the card's corner radius; `blur`: how far the shadow fades out beyond the card.
    CardShadow(QColor colour, double radius, double blur, QPointF offset,
               QObject* parent = nullptr);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    // The shadow of a card of the least size for its corners, blurred; made once.
    QPixmap tile();
    // The tile's corner and edge, in points.
    int margin() const;

    QColor m_colour;
    double m_radius;
    double m_blur;
    QPointF m_offset;
    QPixmap m_tile;
};

} // namespace tollin
