#include "CardSurface.h"

#include "Palette.h"

#include <QBoxLayout>
#include <QGraphicsEffect>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tollin {

namespace {

constexpr double shadowBlur = 16;
constexpr double shadowDrop = 4;
constexpr double shadowAlpha = 0.08;

// One pass of a running-sum box blur over rows (step 1) or columns (step width) of an alpha
// plane; three passes come close to a Gaussian.
void boxBlur(std::vector<int>& plane, int width, int height, int reach, bool rows)
{
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int step = rows ? 1 : width;
    std::vector<int> line(std::size_t(length), 0);
    const int span = 2 * reach + 1;
    for (int l = 0; l < lines; ++l) {
        const int start = rows ? l * width : l;
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = plane[std::size_t(start + i * step)];
        int sum = 0;
        for (int i = -reach; i <= reach; ++i)
            sum += i >= 0 && i < length ? line[std::size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            plane[std::size_t(start + i * step)] = sum / span;
            const int out = i - reach;
            const int in = i + reach + 1;
            sum += (in < length ? line[std::size_t(in)] : 0) - (out >= 0 ? line[std::size_t(out)] : 0);
        }
    }
}

// The soft shadow under a card: a rounded rectangle blurred once per size and drawn under the
// card at each paint. The platform's drop shadow blurs a fresh picture of the whole card at every
// paint, which a keystroke in the composer or a move in the completion menu would pay for.
class CardShadow : public QGraphicsEffect {
public:
    CardShadow(double radius, QObject* parent) : QGraphicsEffect(parent), m_radius(radius) {}

    QRectF boundingRectFor(const QRectF& rect) const override
    {
        return rect.united(rect.adjusted(-shadowBlur, -shadowBlur + shadowDrop, shadowBlur,
                                         shadowBlur + shadowDrop));
    }

protected:
    void draw(QPainter* painter) override
    {
        const QRectF card = sourceBoundingRect(Qt::LogicalCoordinates);
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QRectF area = card.adjusted(-shadowBlur, -shadowBlur + shadowDrop, shadowBlur,
                                          shadowBlur + shadowDrop);
        // A card at least as large as the nine-part shadow's pattern stretches the pattern's
        // middle, so a card that changes its size (the composer while the panel is dragged)
        // blurs nothing; a smaller one gets a shadow of its own size.
        const double side = patternSide();
        if (card.width() >= side && card.height() >= side) {
            if (m_pattern.isNull() || m_patternRatio != ratio) {
                m_pattern = blurred(QSizeF(side, side), ratio);
                m_patternRatio = ratio;
            }
            drawStretched(*painter, area, m_pattern, shadowBlur + corner(), ratio);
        } else {
            if (m_shadow.isNull() || m_size != card.size() || m_ratio != ratio) {
                m_shadow = blurred(card.size(), ratio);
                m_size = card.size();
                m_ratio = ratio;
            }
            painter->drawImage(area.topLeft(), m_shadow);
        }
        drawSource(painter);
    }

private:
    // How far from the card's edge its shadow still varies along the edge: the rounded corner
    // and the blur's reach.
    double corner() const { return m_radius + shadowBlur; }
    double patternSide() const { return 2 * corner() + 1; }

    // Draws the pattern into the area in nine parts: the corners as they are, the edges and the
    // middle stretched from the pattern's middle row and column.
    static void drawStretched(QPainter& painter, const QRectF& area, const QImage& pattern,
                              double margin, double ratio)
    {
        const double patternSide = pattern.width() / ratio;
        const double middle = patternSide - 2 * margin;
        const double xs[] = {area.left(), area.left() + margin, area.right() - margin,
                             area.right()};
        const double ys[] = {area.top(), area.top() + margin, area.bottom() - margin,
                             area.bottom()};
        const double from[] = {0, margin, margin + middle, patternSide};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) {
                const QRectF target(QPointF(xs[column], ys[row]),
                                    QPointF(xs[column + 1], ys[row + 1]));
                const QRectF source(QPointF(from[column] * ratio, from[row] * ratio),
                                    QPointF(from[column + 1] * ratio, from[row + 1] * ratio));
                if (!target.isEmpty())
                    painter.drawImage(target, pattern, source);
            }
    }

    // The shadow of a card of the size: its rounded rectangle blurred, with room for the blur.
    QImage blurred(QSizeF size, double ratio) const
    {
        const QSize pixels = ((size + QSizeF(2 * shadowBlur, 2 * shadowBlur)) * ratio).toSize();
        QImage shape(pixels, QImage::Format_Alpha8);
        shape.fill(0);
        {
            QPainter paint(&shape);
            paint.setRenderHint(QPainter::Antialiasing);
            paint.scale(ratio, ratio);
            paint.setPen(Qt::NoPen);
            paint.setBrush(Qt::black);
            paint.drawRoundedRect(QRectF(QPointF(shadowBlur, shadowBlur), size), m_radius,
                                  m_radius);
        }
        const int width = pixels.width();
        const int height = pixels.height();
        std::vector<int> plane(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y) {
            const uchar* line = shape.constScanLine(y);
            for (int x = 0; x < width; ++x)
                plane[std::size_t(y) * std::size_t(width) + std::size_t(x)] = line[x];
        }
        // A blur radius r spreads about as far as a Gaussian of deviation r / 2.
        const int reach = std::max(1, int(std::lround(shadowBlur * ratio / 4)));
        for (int pass = 0; pass < 3; ++pass) {
            boxBlur(plane, width, height, reach, true);
            boxBlur(plane, width, height, reach, false);
        }
        QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int alpha = int(std::lround(
                    plane[std::size_t(y) * std::size_t(width) + std::size_t(x)] * shadowAlpha));
                line[x] = qRgba(0, 0, 0, alpha);
            }
        }
        shadow.setDevicePixelRatio(ratio);
        return shadow;
    }

    double m_radius;
    QImage m_pattern;
    double m_patternRatio = 0;
    QImage m_shadow;
    QSizeF m_size;
    double m_ratio = 0;
};

} // namespace

CardSurface::CardSurface(double radius, bool paperFill, bool outlined, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_paperFill(paperFill), m_outlined(outlined)
{}

QVBoxLayout* CardSurface::fillCard(QWidget* owner, int maximumWidth, int spacing)
{
    auto* outer = new QHBoxLayout(owner);
    outer->setContentsMargins(24, 0, 24, 0);
    outer->addWidget(this, 1);
    outer->addStretch(0);
    setMaximumWidth(maximumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(spacing);
    return stack;
}

void CardSurface::castShadow(QWidget* widget, double radius)
{
    widget->setGraphicsEffect(new CardShadow(radius, widget));
}

void CardSurface::setOutline(const QColor& colour)
{
    if (m_outline == colour)
        return;
    m_outline = colour;
    update();
}

void CardSurface::paint(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                        const QColor& outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    if (outline.isValid()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    painter.restore();
}

void CardSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor outline = !m_outlined           ? QColor()
                           : m_outline.isValid() ? m_outline
                                                 : Palette::line();
    paint(painter, rect(), m_radius, m_paperFill ? Palette::paper() : Palette::surface(), outline);
}

} // namespace tollin
