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
    : QGraphicsEffect(parent), m_colour(colour), m_radius(radius), m_blur(blur), m_offset(offset)
{
}

QRectF CardShadow::boundingRectFor(const QRectF& rect) const
{
    return rect.united(rect.translated(m_offset).adjusted(-m_blur, -m_blur, m_blur, m_blur));
}

QPixmap CardShadow::tile()
{
    if (!m_tile.isNull())
        return m_tile;
    // The corners and the fading edge, with one pixel of the middle between them. Made at one
    // pixel a point whatever the screen: a soft shadow shows no pixels.
    const int side = 2 * margin() + 1;
    QImage alpha(side, side, QImage::Format_Alpha8);
    alpha.fill(Qt::transparent);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(m_blur, m_blur, side - 2 * m_blur, side - 2 * m_blur),
                                m_radius, m_radius);
    }
    // Three box blurs come close to a Gaussian one; together they spread over the blur's width.
    const int half = std::max(1, static_cast<int>(std::lround(m_blur / 6)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, half, true);
        boxBlur(alpha, half, false);
    }
    QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(m_colour);
    {
        QPainter painter(&shadow);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, alpha);
    }
    m_tile = QPixmap::fromImage(shadow);
    return m_tile;
}

int CardShadow::margin() const
{
    return static_cast<int>(std::ceil(m_blur + m_radius));
}

void CardShadow::draw(QPainter* painter)
{
    const QRectF card = sourceBoundingRect(Qt::LogicalCoordinates);
    const QRect target =
        card.translated(m_offset).adjusted(-m_blur, -m_blur, m_blur, m_blur).toAlignedRect();
    const int edge = margin();
    qDrawBorderPixmap(painter, target, QMargins(edge, edge, edge, edge), tile());
    drawSource(painter);
}

} // namespace tollin
