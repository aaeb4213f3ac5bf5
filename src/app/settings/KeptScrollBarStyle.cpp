#include "KeptScrollBarStyle.h"

#include "ImageOpacity.h"

#include <QPaintDevice>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tollin {

KeptScrollBarStyle::KeptScrollBarStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

void KeptScrollBarStyle::apply(QScrollBar* bar)
{
    auto* style = new KeptScrollBarStyle;
    style->setParent(bar);
    bar->setStyle(style);
}

const QImage& KeptScrollBarStyle::picture(const QStyleOptionSlider& option,
                                          QStyle::SubControls parts, qreal pixelRatio,
                                          const QWidget* widget) const
{
    // Everything the groove's drawing reads: the bar's size and direction, the state (hover,
    // pressed, enabled, focus), the part under the pointer, the colours, and whether the value
    // is at either end.
    const QString key = QStringLiteral("%1x%2 %3 %4 %5 %6 %7 %8 %9 %10 %11")
                            .arg(option.rect.width())
                            .arg(option.rect.height())
                            .arg(int(parts))
                            .arg(int(option.orientation))
                            .arg(int(option.state))
                            .arg(int(option.activeSubControls))
                            .arg(option.palette.cacheKey())
                            .arg(pixelRatio)
                            .arg(int(option.direction))
                            .arg(option.sliderValue <= option.minimum)
                            .arg(option.sliderValue >= option.maximum);
    if (m_key == key && !m_groove.isNull())
        return m_groove;

    const QRect area = option.rect;
    QImage image((QSizeF(area.size()) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.translate(-area.topLeft());
        QStyleOptionSlider part = option;
        part.subControls = parts;
        QProxyStyle::drawComplexControl(CC_ScrollBar, &part, &painter, widget);
    }
    if (isOpaque(image))
        image = std::move(image).convertToFormat(QImage::Format_RGB32);
    m_groove = std::move(image);
    m_key = key;
    return m_groove;
}

void KeptScrollBarStyle::drawComplexControl(ComplexControl control,
                                            const QStyleOptionComplex* option, QPainter* painter,
                                            const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const qreal pixelRatio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // The handle and the arrows are drawn over the groove, and the arrows over the handle's end:
    // only the groove is kept, the rest drawn on it in Fusion's order.
    const QStyle::SubControls live = SC_ScrollBarSlider | SC_ScrollBarSubLine | SC_ScrollBarAddLine;
    const QStyle::SubControls groove = bar->subControls & ~live;
    if (groove)
        painter->drawImage(bar->rect.topLeft(), picture(*bar, groove, pixelRatio, widget));
    if (bar->subControls & live) {
        QStyleOptionSlider rest = *bar;
        rest.subControls = bar->subControls & live;
        drawInBands(rest, painter, widget);
    }
}

void KeptScrollBarStyle::drawInBands(const QStyleOptionSlider& option, QPainter* painter,
                                     const QWidget* widget) const
{
    // The raster engine hands a fill of more than 96 lines to other threads and waits for them:
    // on a busy computer that wait is most of the handle's cost. Drawn a band of at most 64
    // lines at a time, each fill stays on this thread; the pixels are the same, since a clip
    // along whole pixels only keeps or drops them. Only for a whole-pixel scale and offset: a
    // band's edge must fall between two lines of the device.
    const QTransform device = painter->deviceTransform();
    const qreal scale = device.m22();
    const auto whole = [](qreal value) { return qFuzzyCompare(value + 1, std::round(value) + 1); };
    const int band = scale >= 1 && whole(scale) ? std::max(1, int(64 / std::round(scale))) : 0;
    if (device.type() > QTransform::TxScale || !whole(device.dx()) || !whole(device.dy()) ||
        band == 0) {
        QProxyStyle::drawComplexControl(CC_ScrollBar, &option, painter, widget);
        return;
    }
    // The lines each part covers (the handle's outline may reach a line past its rectangle),
    // those that overlap joined: the arrows sit at the bar's two ends, the handle between.
    std::vector<std::pair<int, int>> spans;
    for (SubControl part : {SC_ScrollBarSubLine, SC_ScrollBarSlider, SC_ScrollBarAddLine})
        if (option.subControls & part) {
            const QRect lines =
                subControlRect(CC_ScrollBar, &option, part, widget).adjusted(0, -2, 0, 2) &
                option.rect;
            if (!lines.isEmpty())
                spans.emplace_back(lines.top(), lines.bottom() + 1);
        }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> joined;
    for (const auto& span : spans)
        if (!joined.empty() && span.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, span.second);
        else
            joined.push_back(span);
    for (const auto& [from, to] : joined)
        for (int top = from; top < to; top += band) {
            painter->save();
            painter->setClipRect(
                QRect(option.rect.left(), top, option.rect.width(), std::min(band, to - top)),
                Qt::IntersectClip);
            QProxyStyle::drawComplexControl(CC_ScrollBar, &option, painter, widget);
            painter->restore();
        }
}

} // namespace tollin
