#include "CardShadow.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tollin {

namespace {

// One pass of a running-sum box blur over the alpha of each row (or each column) of the image.
void boxBlur(QImage& alpha, int half, bool rows)
{
    const int width = alpha.width();
    const int height = alpha.height();
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    std::vector<int> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uchar& {
            return rows ? alpha.scanLine(l)[i] : alpha.scanLine(i)[l];
        };
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = at(i);
        int sum = 0;
        const int window = 2 * half + 1;
        for (int i = -half; i <= half; ++i)
            sum += i >= 0 && i < length ? line[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = static_cast<uchar>(sum / window);
            const int leaving = i - half;
            const int entering = i + half + 1;
            sum -= leaving >= 0 ? line[static_cast<std::size_t>(leaving)] : 0;
            sum += entering < length ? line[static_cast<std::size_t>(entering)] : 0;
        }
    }
}

} // namespace

CardShadow::CardShadow(QColor colour, double radius, double blur, QPointF offset,
                       QObject* parent)
    : CardShadow(std::vector<Layer>{{colour, blur, offset}}, radius, parent)
{
}

CardShadow::CardShadow(std::vector<Layer> layers, double radius, QObject* parent)
    : QGraphicsEffect(parent), m_layers(std::move(layers)), m_radius(radius),
      m_tiles(m_layers.size())
{
}

void CardShadow::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    update();
}

void CardShadow::setStrength(double strength)
{
    if (strength == m_strength)
        return;
    m_strength = strength;
    update();
}

QRectF CardShadow::boundingRectFor(const QRectF& rect) const
{
    QRectF result = rect;
    for (const Layer& layer : m_layers)
        result = result.united(rect.translated(layer.offset)
                                   .adjusted(-layer.blur, -layer.blur, layer.blur, layer.blur));
    return result;
}

QPixmap CardShadow::tile(std::size_t layer)
{
    QPixmap& made = m_tiles[layer];
    if (!made.isNull())
        return made;
    const double blur = m_layers[layer].blur;
    // The corners and the fading edge, with one pixel of the middle between them. Made at one
    // pixel a point whatever the screen: a soft shadow shows no pixels.
    const int side = 2 * margin(layer) + 1;
    QImage alpha(side, side, QImage::Format_Alpha8);
    alpha.fill(Qt::transparent);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(blur, blur, side - 2 * blur, side - 2 * blur), m_radius,
                                m_radius);
    }
    // Three box blurs come close to a Gaussian one; together they spread over the blur's width.
    const int half = std::max(1, static_cast<int>(std::lround(blur / 6)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, half, true);
        boxBlur(alpha, half, false);
    }
    QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(m_layers[layer].colour);
    {
        QPainter painter(&shadow);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, alpha);
    }
    made = QPixmap::fromImage(shadow);
    return made;
}

int CardShadow::margin(std::size_t layer) const
{
    return static_cast<int>(std::ceil(m_layers[layer].blur + m_radius));
}

void CardShadow::draw(QPainter* painter)
{
    // Scaled as a rectangle, not through the painter: the nine pieces of a scaled painter meet
    // between pixels and leave seams.
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    QRectF card(QPointF(), source.size() * m_scale);
    card.moveCenter(source.center());
    painter->save();
    painter->setOpacity(painter->opacity() * m_strength);
    if (m_strength < 1) {
        // A card drawn faded shows what lies under it: its shadow must not be there.
        QPainterPath outside;
        outside.addRect(boundingRectFor(card).adjusted(-1, -1, 1, 1));
        QPainterPath inside;
        inside.addRoundedRect(card, m_radius, m_radius);
        painter->setClipPath(outside.subtracted(inside), Qt::IntersectClip);
    }
    for (std::size_t layer = 0; layer < m_layers.size(); ++layer) {
        const double blur = m_layers[layer].blur;
        const QRect target = card.translated(m_layers[layer].offset)
                                 .adjusted(-blur, -blur, blur, blur)
                                 .toAlignedRect();
        const int edge = margin(layer);
        qDrawBorderPixmap(painter, target, QMargins(edge, edge, edge, edge), tile(layer));
    }
    painter->restore();
    drawSource(painter);
}

} // namespace tollin
