#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointF>

#include <vector>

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

    // One of several shadows under the same card, drawn in their order.
    struct Layer {
        QColor colour;
        double blur;
        QPointF offset;
    };
    CardShadow(std::vector<Layer> layers, double radius, QObject* parent = nullptr);

    // The shadows of a card drawn scaled about its centre (a pressed button's shrink) and at a
    // share of their strength (a disabled one); the card draws itself.
    void setScale(double scale);
    void setStrength(double strength);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    // The shadow of a card of the least size for its corners, blurred; made once per layer.
    QPixmap tile(std::size_t layer);
    // The tile's corner and edge, in points.
    int margin(std::size_t layer) const;

    std::vector<Layer> m_layers;
    double m_radius;
    double m_scale = 1;
    double m_strength = 1;
    std::vector<QPixmap> m_tiles;
};

} // namespace tollin
