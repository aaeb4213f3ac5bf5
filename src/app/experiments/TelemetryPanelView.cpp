#include "TelemetryPanelView.h"

#include "ChartLines.h"
#include "Palette.h"
#include "Typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace tollin {

namespace {

using Scale = TelemetryLayout::Scale;

constexpr double chartHeightFull = 176;
constexpr double chartHeightCompact = 44;
constexpr double swatchWidth = 14;
constexpr double swatchHeight = 6;
constexpr double entryGap = 5;
constexpr double endPadding = 24; // keeps the last x value off the right edge
constexpr double labelGap = 6;

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

QFont trackedMonospace(double size)
{
    QFont font = monospacedFont(size);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

QFont titleFont(bool compact)
{
    return systemFont(compact ? 11 : 13, QFont::Medium);
}
QFont captionFont()
{
    return trackedMonospace(10);
}
QFont legendFont(bool compact)
{
    return monospacedFont(compact ? 10 : 11);
}
QFont axisFont()
{
    return monospacedFont(10);
}

QString textOf(double value)
{
    return QString::fromStdString(telemetryValueText(value));
}

// A finite stand-in for an end that overflowed, so that positions stay numbers.
double finite(double value)
{
    constexpr double largest = std::numeric_limits<double>::max();
    return std::isnan(value) ? 0 : std::clamp(value, -largest, largest);
}

// Where value lies between lower and upper, as a fraction; halves keep the subtraction of two
// ends near the largest double from overflowing.
double fraction(double value, double lower, double upper)
{
    const double span = upper / 2 - lower / 2;
    return span > 0 ? (value / 2 - lower / 2) / span : 0.5;
}

} // namespace

void drawDevicePixels(QPainter& painter, const QImage& picture, bool opaque)
{
    const qreal ratio = picture.devicePixelRatio();
    const QTransform device = painter.deviceTransform();
    const QPointF origin = device.map(QPointF(0, 0));
    const QPoint pixel = origin.toPoint();
    const bool aligned = device.type() <= QTransform::TxScale &&
                         qFuzzyCompare(device.m11(), ratio) && qFuzzyCompare(device.m22(), ratio) &&
                         std::abs(origin.x() - pixel.x()) < 1e-6 &&
                         std::abs(origin.y() - pixel.y()) < 1e-6;
    if (!aligned) {
        painter.drawImage(QPointF(0, 0), picture);
        return;
    }
    // The same pixels seen at ratio 1, without a copy; a picture with every pixel opaque reads
    // the same as one without alpha.
    const QImage pixels(
        picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine(),
        opaque && picture.format() == QImage::Format_ARGB32_Premultiplied ? QImage::Format_RGB32
                                                                          : picture.format());
    painter.save();
    // The world transform that leaves only the move to the device pixel of the origin.
    painter.setWorldTransform(QTransform::fromTranslate(pixel.x(), pixel.y()) * device.inverted() *
                              painter.worldTransform());
    painter.drawImage(QPoint(0, 0), pixels);
    painter.restore();
}

namespace {

constexpr std::size_t largePage = std::size_t(2) << 20;

// The memory of pictures no longer shown, kept for the next pictures of the same size: the grid of
// a run is made again, picture for picture, each time a run is opened or another one compared, and
// memory written before costs no page fault, where a fresh large page costs the kernel's clearing
// of 2 MB. What is kept is given back to the kernel lazily (it takes it when memory runs short, and
// a picture made in it then costs the page faults again), and no more than a grid's worth is kept.
class KeptPictureMemory {
public:
    // Never destroyed: a picture may go after the static objects at exit.
    static KeptPictureMemory& instance()
    {
        static auto* kept = new KeptPictureMemory;
        return *kept;
    }

    // A mapping of that many bytes kept before, or null.
    void* take(std::size_t bytes)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_kept.begin(), m_kept.end(), [bytes](const Mapping& kept) {
            return kept.bytes == bytes;
        });
        if (found == m_kept.end())
            return nullptr;
        void* memory = found->memory;
        m_total -= bytes;
        m_kept.erase(found);
        return memory;
    }

    // Keeps the mapping, or unmaps it when the memory kept would grow past its limit; the oldest
    // kept give way to it first.
    void give(void* memory, std::size_t bytes)
    {
        if (bytes > kLimit) {
            munmap(memory, bytes);
            return;
        }
#ifdef MADV_FREE
        madvise(memory, bytes, MADV_FREE);
#endif
        std::vector<Mapping> unmapped;
        {
            const std::lock_guard lock(m_mutex);
            while (m_total + bytes > kLimit) {
                unmapped.push_back(m_kept.front());
                m_total -= m_kept.front().bytes;
                m_kept.erase(m_kept.begin());
            }
            m_kept.push_back({memory, bytes});
            m_total += bytes;
        }
        for (const Mapping& mapping : unmapped)
            munmap(mapping.memory, mapping.bytes);
    }

private:
    struct Mapping {
        void* memory;
        std::size_t bytes;
    };
    // Twelve panels of a grid as wide as a large screen, at pixel ratio 2.
    static constexpr std::size_t kLimit = std::size_t(96) << 20;

    std::mutex m_mutex;
    std::vector<Mapping> m_kept;
    std::size_t m_total = 0;
};

// A fresh mapping of the given bytes, a multiple of a large page, on a large page's boundary.
void* freshLargePages(std::size_t bytes)
{
    // A mapping of its own: memory the allocator hands out again already has small pages under
    // it, which a large page cannot replace. Mapped with room to spare and cut down to a 2 MB
    // boundary.
    const std::size_t spare = bytes + largePage;
    void* mapped = mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (address + largePage - 1) & ~std::uintptr_t(largePage - 1);
    if (start > address)
        munmap(mapped, start - address);
    if (const std::size_t after = address + spare - (start + bytes))
        munmap(reinterpret_cast<void*>(start + bytes), after);
    void* memory = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    madvise(memory, bytes, MADV_HUGEPAGE); // a hint only
#endif
    return memory;
}

} // namespace

QImage largePagePicture(QSize size, QImage::Format format)
{
    if (size.isEmpty())
        return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows on 32-bit boundaries, as QImage lays out its own.
    const qsizetype line = ((qsizetype(size.width()) * depth + 31) >> 5) << 2;
    const std::size_t used = std::size_t(line) * std::size_t(size.height());
    // Under a megabyte, the allocator's memory (often handed out before and touched already)
    // costs less than a large page mostly unused; above, whole large pages, the last partly.
    if (used < largePage / 2)
        return QImage(size, format);
    const std::size_t bytes = (used + largePage - 1) & ~(largePage - 1);
    void* memory = KeptPictureMemory::instance().take(bytes);
    if (!memory)
        memory = freshLargePages(bytes);
    if (!memory)
        return QImage(size, format);
    struct Mapping {
        void* memory;
        std::size_t bytes;
    };
    return QImage(
        static_cast<uchar*>(memory), size.width(), size.height(), line, format,
        [](void* info) {
            const auto* mapping = static_cast<Mapping*>(info);
            KeptPictureMemory::instance().give(mapping->memory, mapping->bytes);
            delete mapping;
        },
        new Mapping{memory, bytes});
}

TelemetryHoverState::TelemetryHoverState(QObject* parent) : QObject(parent) {}

bool TelemetryHoverState::set(const std::optional<TelemetryHover>& hover)
{
    if (m_value == hover)
        return false;
    m_value = hover;
    emit changed();
    return true;
}

Stroke Stroke::of(std::size_t key, bool compared, bool comparing, Appearance appearance)
{
    const bool faded = key == 1 || key == 3;
    QVector<qreal> dash;
    if (key == 2)
        dash = {4, 3};
    else if (key == 3)
        dash = {2, 2};
    if (!comparing) {
        switch (key) {
        case 1:
            return {Palette::faint(appearance), dash};
        case 3:
            return {Palette::muted(appearance), dash};
        default:
            return {Palette::ink(appearance), key == 2 ? dash : QVector<qreal>{}};
        }
    }
    const QColor colour = compared ? Palette::otherRun(appearance) : Palette::thisRun(appearance);
    if (key > 3)
        return {colour, {}};
    return {faded ? withOpacity(colour, 0.5) : colour, dash};
}

Swatch::Swatch(Stroke stroke, QWidget* parent) : QWidget(parent), m_stroke(std::move(stroke))
{
    setFixedSize(int(swatchWidth), int(swatchHeight));
}

void Swatch::paint(QPainter& painter, const QRectF& rect, const Stroke& stroke)
{
    QPen pen(stroke.colour, 1.5);
    pen.setCapStyle(Qt::FlatCap);
    if (!stroke.dash.isEmpty()) {
        // Qt measures dashes in pen widths; the pattern is in points.
        QVector<qreal> pattern;
        for (qreal length : stroke.dash)
            pattern.push_back(length / pen.widthF());
        pen.setDashPattern(pattern);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    const double y = rect.center().y();
    painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    painter.restore();
}

void Swatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_stroke);
}

TextLines::TextLines(QFont font) : m_font(std::move(font)), m_metrics(m_font) {}

double TextLines::advance(const QString& text)
{
    // A panel asks for a few dozen lines at most.
    for (const auto& [line, advance] : m_advances) {
        if (line == text)
            return advance;
    }
    return m_advances.emplace_back(text, m_metrics.horizontalAdvance(text)).second;
}

QString TextLines::elided(const QString& text, double width)
{
    // A line no wider than the width in whole 64ths of a pixel (towards zero), as text layout
    // measures, stays whole.
    if (advance(text) <= std::trunc(width * 64) / 64)
        return text;
    return m_metrics.elidedText(text, Qt::ElideRight, width);
}

void TextLines::draw(QPainter& painter, QPointF baseline, const QString& text)
{
    painter.setFont(m_font);
    painter.drawText(baseline, text);
}

TelemetryPanelView::TelemetryPanelView(TelemetryLayout::Panel panel, SeriesList series,
                                       bool compact, TelemetryHoverState* hover,
                                       std::optional<TelemetryAgainst> against, QWidget* parent)
    : QWidget(parent), m_panel(std::move(panel)), m_series(std::move(series)), m_compact(compact),
      m_hover(hover), m_against(std::move(against))
{
    // The inputs never change, so what they give is worked out once.
    std::optional<SeriesList> againstSeries;
    if (m_against)
        againstSeries = m_against->series;
    m_values = alignedValues(m_panel, m_series, againstSeries);
    m_xRange = xDomain(m_values.xs);
    m_yRange = yDomain(m_panel, m_values.own, m_values.against);
    m_yTicks = yTickValues(m_panel, m_values.own, m_values.against, m_compact);
    measure();

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QString::fromStdString(m_panel.title));
    setAccessibleDescription(QString::fromStdString(accessibilitySummary(
        m_panel, m_values, m_against ? std::optional<int>(m_against->number) : std::nullopt)));
    if (!m_compact && m_hover) {
        setMouseTracking(true);
        connect(m_hover, &TelemetryHoverState::changed, this, &TelemetryPanelView::hoverChanged);
        m_hovered = hoverIndex(m_hover->value(), m_panel, m_compact, m_values.xs);
    }
}

Stroke TelemetryPanelView::seriesStroke(std::size_t key, bool compared) const
{
    return Stroke::of(key, compared, isComparing());
}

double TelemetryPanelView::headerHeight() const
{
    return m_headerHeight;
}
double TelemetryPanelView::legendHeight() const
{
    return m_legendHeight;
}

void TelemetryPanelView::measure()
{
    double header = QFontMetricsF(titleFont(m_compact)).height();
    if (!m_compact)
        header = std::max(header, QFontMetricsF(captionFont()).height());
    m_headerHeight = std::ceil(header);
    m_legendHeight =
        std::ceil(std::max(QFontMetricsF(legendFont(m_compact)).height(), swatchHeight));
    const QFontMetricsF axis(axisFont());
    double labels = 0;
    for (double tick : m_yTicks)
        labels = std::max(labels, axis.horizontalAdvance(textOf(tick)));
    m_labelColumn = std::ceil(labels) + labelGap;
    m_axisLineHeight = axis.height();
}

QRectF TelemetryPanelView::chartRect() const
{
    const double gap = m_compact ? 4 : 8;
    const double top = m_headerHeight + gap + m_legendHeight + gap;
    return QRectF(0, top, width(), m_compact ? chartHeightCompact : chartHeightFull);
}

QRectF TelemetryPanelView::plotRect() const
{
    const QRectF chart = chartRect();
    if (m_compact)
        return chart;
    return chart.adjusted(m_labelColumn, std::ceil(m_axisLineHeight / 2), 0,
                          -(m_axisLineHeight + 3));
}

QSize TelemetryPanelView::sizeHint() const
{
    return QSize(320, int(std::ceil(chartRect().bottom())));
}

QSize TelemetryPanelView::minimumSizeHint() const
{
    return QSize(120, int(std::ceil(chartRect().bottom())));
}

double TelemetryPanelView::AxisMap::operator()(double value) const
{
    if (log) {
        if (!(value > 0) || !valid)
            return std::numeric_limits<double>::quiet_NaN();
        value = std::log10(value);
    }
    return start + fraction(value, lower, upper) * extent;
}

TelemetryPanelView::AxisMap TelemetryPanelView::xMap() const
{
    const QRectF plot = plotRect();
    const double right = plot.right() - (m_compact ? 0 : endPadding);
    return {plot.left(), right - plot.left(), finite(m_xRange.lower), finite(m_xRange.upper)};
}

double TelemetryPanelView::xValueAt(double position) const
{
    const QRectF plot = plotRect();
    const double right = plot.right() - (m_compact ? 0 : endPadding);
    const double t = right > plot.left() ? (position - plot.left()) / (right - plot.left()) : 0;
    const double lower = finite(m_xRange.lower);
    const double upper = finite(m_xRange.upper);
    return lower + t * (upper / 2 - lower / 2) * 2;
}

TelemetryPanelView::AxisMap TelemetryPanelView::yMap() const
{
    const QRectF plot = plotRect();
    if (m_panel.scale == Scale::log)
        return {plot.bottom(),
                -plot.height(),
                std::log10(m_yRange.lower),
                std::log10(finite(m_yRange.upper)),
                true,
                m_yRange.lower > 0};
    return {plot.bottom(), -plot.height(), finite(m_yRange.lower), finite(m_yRange.upper)};
}

TelemetryPanelView::LegendTexts TelemetryPanelView::legendTexts(std::size_t key) const
{
    return legendTexts(key, currentAppearance(), m_hovered);
}

TelemetryPanelView::LegendTexts
TelemetryPanelView::legendTexts(std::size_t key, Appearance appearance,
                                std::optional<std::size_t> hovered) const
{
    static const PanelRow none;
    MarkerIndices markers;
    if (hovered)
        markers = markerIndices(key, *hovered, m_values);
    LegendTexts texts;
    texts.key = QString::fromStdString(key < m_panel.y.size() ? m_panel.y[key] : std::string());
    const PanelRow& own = key < m_values.own.size() ? m_values.own[key] : none;
    const LegendValue mine = legendValue(own, hovered.has_value(), markers.own);
    if (!mine.hasPoints)
        texts.value = QStringLiteral("no points yet");
    else
        texts.value = mine.value ? textOf(*mine.value) : QStringLiteral("\u2014");
    texts.valueColour = !mine.hasPoints ? Palette::faint(appearance)
                        : isComparing() ? Palette::thisRun(appearance)
                                        : Palette::ink(appearance);
    if (m_against) {
        const PanelRow& row = key < m_values.against->size() ? (*m_values.against)[key] : none;
        const LegendValue theirs = legendValue(row, hovered.has_value(), markers.against);
        QString value;
        if (!theirs.hasPoints)
            value = QStringLiteral("none");
        else
            value = theirs.value ? textOf(*theirs.value) : QStringLiteral("\u2014");
        texts.against = QStringLiteral("#%1 %2").arg(m_against->number).arg(value);
        texts.againstColour =
            theirs.hasPoints ? Palette::otherRun(appearance) : Palette::faint(appearance);
    }
    return texts;
}

QString TelemetryPanelView::caption() const
{
    return caption(m_hovered);
}

QString TelemetryPanelView::caption(std::optional<std::size_t> hovered) const
{
    return QString::fromStdString(axisCaption(m_panel, m_values.xs, hovered)).toUpper();
}

void TelemetryPanelView::setBackground(Colour background)
{
    m_background = background;
    update();
}

void TelemetryPanelView::hoverChanged()
{
    const auto hovered = hoverIndex(m_hover->value(), m_panel, m_compact, m_values.xs);
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    update();
}

void TelemetryPanelView::pointerMoved(QPointF position)
{
    if (!m_compact && m_hover && !m_values.xs.empty() && chartRect().contains(position))
        pointerAt(position);
    else
        pointerLeft();
}

void TelemetryPanelView::mouseMoveEvent(QMouseEvent* event)
{
    pointerMoved(event->position());
    QWidget::mouseMoveEvent(event);
}

// A panel made under a pointer that holds still (the grid is made anew whenever the charts
// change) learns of the pointer only here: the readout stays without waiting for a move.
void TelemetryPanelView::enterEvent(QEnterEvent* event)
{
    pointerMoved(event->position());
    QWidget::enterEvent(event);
}

void TelemetryPanelView::leaveEvent(QEvent* event)
{
    pointerLeft();
    QWidget::leaveEvent(event);
}

void TelemetryPanelView::pointerAt(QPointF position)
{
    m_pointerInside = true;
    const double x = xValueAt(position.x());
    if (!std::isfinite(x))
        return;
    const auto index = nearestIndex(x, m_values.xs);
    const double snapped = index ? m_values.xs[*index] : x;
    m_hover->set(TelemetryHover{m_panel.x, snapped});
}

void TelemetryPanelView::pointerLeft()
{
    if (!m_pointerInside)
        return;
    m_pointerInside = false;
    if (m_hover)
        m_hover->set(std::nullopt);
}

void TelemetryPanelView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

TelemetryPanelView::CacheKey TelemetryPanelView::layerKey() const
{
    const Appearance appearance = currentAppearance();
    return {size(),
            devicePixelRatioF(),
            appearance,
            Palette::ink(appearance).rgba(),
            Palette::otherRun(appearance).rgba(),
            Palette::line(appearance).rgba(),
            m_background(appearance).rgba()};
}

bool TelemetryPanelView::layerOutOfDate() const
{
    return layerKey() != m_cacheKey || m_cache.isNull();
}

std::function<void()> TelemetryPanelView::layerJob()
{
    if (!layerOutOfDate())
        return {};
    return [this, key = layerKey()] {
        makeLayer(key);
        if (m_hovered)
            makeComposed();
    };
}

void TelemetryPanelView::setLayersWanted(std::function<void()> wanted)
{
    m_layersWanted = std::move(wanted);
}

struct TelemetryPanelView::PlacedLines {
    std::once_flag once;
    // Where the lines may ink, in device pixels.
    QRect clip;
    struct Line {
        std::vector<PlotPoint> points; // a single one is drawn as a point
        LineStroke pen;
        double width = 0; // the pen's in points
    };
    std::vector<Line> lines;
};

TelemetryPanelView::LayerStrips TelemetryPanelView::layerStrips(int count)
{
    if (!layerOutOfDate())
        return {};
    const CacheKey key = layerKey();
    prepareLayer(key);
    LayerStrips work;
    const int columns = m_cache.width();
    if (columns <= 0 || m_cache.height() <= 0)
        return work;
    // A strip's edge must fall on a device column at any scale the painter maps it through.
    if (key.ratio != std::round(key.ratio))
        count = 1;
    count = std::clamp(count, 1, columns);
    // Taken here, once: asking a shared image for its bits from several threads is not safe.
    uchar* const bits = m_cache.bits();
    const auto placed = std::make_shared<PlacedLines>();
    const int height = m_cache.height();
    // Edges on whole points: a clip through the middle of a point does not keep to the device
    // pixel (a line a point wide standing on the edge is dropped by both sides).
    const int ratio = std::max(1, int(key.ratio));
    const auto edge = [&](int i) {
        if (i == count)
            return columns;
        const int at = int(qint64(columns) * i / count);
        return at - at % ratio;
    };
    // The lines of a picture in strips are placed by a job of their own, taken before the strips
    // that stroke them: the strips paint their backgrounds and frames meanwhile, rather than all
    // but one of them waiting while that one places the lines.
    if (count > 1 && !m_values.xs.empty())
        work.strips.push_back([this, placed] { placedLines(*placed); });
    // The texts take the rows above the chart across the whole width, rows no line reaches.
    int textRows = std::clamp(std::min(int(textsBottom() * key.ratio), lineClip().top()), 0,
                              count > 1 ? height : 0);
    textRows -= textRows % ratio;
    if (textRows > 0) {
        work.strips.push_back([this, bits, columns, textRows, placed] {
            paintPart(bits, QRect(0, 0, columns, textRows), *placed);
        });
    }
    for (int i = 0; i < count; ++i) {
        const QRect part(edge(i), textRows, edge(i + 1) - edge(i), height - textRows);
        if (!part.isEmpty())
            work.strips.push_back([this, bits, part, placed] { paintPart(bits, part, *placed); });
    }
    if (m_hovered)
        work.after = [this] { makeComposed(); };
    return work;
}

void TelemetryPanelView::makeLayer(const CacheKey& key)
{
    prepareLayer(key);
    if (m_cache.width() <= 0 || m_cache.height() <= 0)
        return;
    PlacedLines placed;
    paintPart(m_cache.bits(), m_cache.rect(), placed);
}

void TelemetryPanelView::prepareLayer(const CacheKey& key)
{
    m_cacheKey = key;
    ++m_cachePainting;
    // Opaque, on the colour of what lies behind the panel, so that drawing it is a plain copy;
    // an image rather than a pixmap, because the lines are written into its pixels directly.
    // A picture of the same size that nothing else shares is painted over where it is: fresh
    // memory costs more in page faults than the painting.
    const QSize pixels = key.size * key.ratio;
    constexpr QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (m_cache.size() != pixels || m_cache.format() != format || !m_cache.isDetached()) {
        m_cache = QImage();
        m_cache = largePagePicture(pixels, format);
    }
    m_cache.setDevicePixelRatio(key.ratio);
}

void TelemetryPanelView::paintPart(uchar* bits, const QRect& part, PlacedLines& placed)
{
    constexpr QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    const qsizetype stride = m_cache.bytesPerLine();
    QImage(bits + qsizetype(part.top()) * stride + qsizetype(part.left()) * 4, part.width(),
           part.height(), stride, format)
        .fill(QColor::fromRgba(m_cacheKey.background));
    // The whole picture's geometry, clipped to the part: every part is painted in the same
    // coordinates as the picture made whole, so the pixels on either side of an edge between
    // parts are the ones it would have.
    QImage picture(bits, m_cache.width(), m_cache.height(), stride, format);
    const double ratio = m_cacheKey.ratio;
    picture.setDevicePixelRatio(ratio);
    const QRectF clip(part.topLeft() / ratio, part.size() / ratio);
    {
        QPainter painter(&picture);
        painter.setClipRect(clip);
        painter.setRenderHint(QPainter::TextAntialiasing);
        if (m_values.xs.empty())
            paintEmpty(painter);
        else
            paintChart(painter, clip);
    }
    if (!m_values.xs.empty() && part.bottom() >= lineClip().top())
        paintLines(picture, part, placed);
    // The texts as they read with no hover, so that a panel nobody points at is one picture.
    // Below them nothing but the chart is drawn.
    if (part.top() >= int(textsBottom() * ratio))
        return;
    QPainter painter(&picture);
    painter.setClipRect(clip);
    paintTexts(painter, std::nullopt);
}

QRect TelemetryPanelView::lineClip() const
{
    const double ratio = m_cacheKey.ratio;
    const QRectF plot = plotRect();
    return QRectF(plot.left() * ratio, (plot.top() - 1) * ratio, plot.width() * ratio,
                  (plot.height() + 2) * ratio)
        .toAlignedRect();
}

const QImage& TelemetryPanelView::staticLayer()
{
    if (m_layersWanted)
        m_layersWanted();
    if (auto job = layerJob())
        job();
    return m_cache;
}

TelemetryPanelView::HeaderLine TelemetryPanelView::headerLine() const
{
    TextLines title(titleFont(m_compact));
    TextLines caption(captionFont());
    return headerLine(m_hovered, title, caption);
}

TelemetryPanelView::HeaderLine TelemetryPanelView::headerLine(std::optional<std::size_t> hovered,
                                                              TextLines& title,
                                                              TextLines& caption) const
{
    const QString fullTitle = QString::fromStdString(m_panel.title);
    HeaderLine line;
    if (m_compact) {
        line.title = title.elided(fullTitle, width());
        return line;
    }
    // Between the title and the caption the stack's two gaps and the least of its space. The
    // caption, which names the axis and the hovered x, keeps its width while the title keeps a
    // little of its own; past that both are cut, and neither runs into the other.
    constexpr double between = 8 + 4 + 8;
    const double titleLeast = std::min(title.advance(fullTitle), width() * 0.3);
    line.caption =
        caption.elided(this->caption(hovered), std::max(0.0, width() - titleLeast - between));
    const double captionWidth = caption.advance(line.caption);
    line.captionX = width() - captionWidth;
    line.title =
        title.elided(fullTitle, std::max(0.0, std::min(width() * 0.6, line.captionX - between)));
    return line;
}

void TelemetryPanelView::paintEmpty(QPainter& painter)
{
    const QRectF box = chartRect();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Palette::line(m_cacheKey.appearance), 1);
    pen.setDashPattern({3, 3});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(monospacedFont(11));
    painter.setPen(Palette::faint(m_cacheKey.appearance));
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("no points yet"));
}

void TelemetryPanelView::paintChart(QPainter& painter, const QRectF& part)
{
    const QRectF chart = chartRect();
    const QRectF plot = plotRect();
    TextLines labels(axisFont());
    const QFontMetricsF& metrics = labels.metrics();
    // A label is laid out and drawn only in a part of the picture it may ink: its glyphs stay
    // well within a font size of its advance and its line.
    constexpr double reach = 10;
    const auto reaches = [&](double left, double width, double baseline) {
        return QRectF(left, baseline - metrics.ascent(), width, metrics.height())
            .adjusted(-reach, -reach, reach, reach)
            .intersects(part);
    };

    // Grid lines and their labels: y at the leading edge, x below the plot.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (double tick : m_yTicks) {
        const double y = std::round(yPosition(tick));
        if (!std::isfinite(y))
            continue;
        painter.setPen(QPen(Palette::line(m_cacheKey.appearance), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        if (m_compact)
            continue;
        // Right-aligned to the plot's left, in the column kept for the widest of them.
        const double right = plot.left() - labelGap;
        const double baseline = y + metrics.ascent() / 2 - 1;
        if (!reaches(chart.left(), right - chart.left(), baseline))
            continue;
        const QString text = textOf(tick);
        const double textWidth = labels.advance(text);
        painter.setPen(Palette::faint(m_cacheKey.appearance));
        labels.draw(painter, QPointF(right - textWidth, baseline), text);
    }
    if (!m_compact) {
        // A part the labels' line below the plot does not reach lays out none of them.
        const double baseline = plot.bottom() + 2 + metrics.ascent();
        const bool labelsReach = reaches(chart.left(), chart.width(), baseline);
        double lastRight = -std::numeric_limits<double>::infinity();
        for (double tick : niceTickValues(m_xRange, 5)) {
            const double x = std::round(xPosition(tick));
            painter.setPen(QPen(Palette::line(m_cacheKey.appearance), 1));
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            if (!labelsReach)
                continue;
            const QString text = textOf(tick);
            const double textWidth = labels.advance(text);
            const double left =
                std::clamp(x - textWidth / 2, chart.left(), chart.right() - textWidth);
            if (left < lastRight + 4)
                continue; // labels that would run into each other keep the first
            lastRight = left + textWidth;
            if (!reaches(left, textWidth, baseline))
                continue;
            painter.setPen(Palette::faint(m_cacheKey.appearance));
            labels.draw(painter, QPointF(left, baseline), text);
        }
    }

    painter.save();
    painter.setClipRect(plot.adjusted(0, -1, 0, 1), Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_panel.rule) {
        const double y = yPosition(*m_panel.rule);
        if (std::isfinite(y)) {
            painter.setPen(QPen(withOpacity(Palette::faint(m_cacheKey.appearance), 0.6), 1));
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        }
    }
    painter.restore();
}

void TelemetryPanelView::placeLines(PlacedLines& placed) const
{
    const double ratio = m_cacheKey.ratio;
    placed.clip = lineClip();
    // Every key of the panel shares the x values: placed once for all of them.
    const AxisMap yMapped = yMap();
    const AxisMap xMapped = xMap();
    std::vector<double> xs(m_values.xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i)
        xs[i] = xMapped(m_values.xs[i]) * ratio;
    // One straight segment between neighbouring points; a gap in a key is bridged.
    std::vector<PlotPoint> line;
    const auto placeRows = [&](const std::vector<PanelRow>& rows, bool compared) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            line.clear();
            const PanelRow& row = rows[k];
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (!row[i])
                    continue;
                const double y = yMapped(*row[i]);
                if (std::isfinite(y))
                    line.push_back({xs[i], y * ratio});
            }
            if (line.empty())
                continue;
            const Stroke stroke = Stroke::of(k, compared, isComparing(), m_cacheKey.appearance);
            const double width = m_compact && !compared ? 1.25 : 1.5;
            LineStroke pen{stroke.colour, width * ratio, {}};
            for (qreal length : stroke.dash)
                pen.dash.push_back(length * ratio);
            // Beyond four points a device pixel column shows nothing more, as long as its ends
            // and extremes stay.
            placed.lines.push_back(
                {line.size() == 1 ? line : columnThinned(line, 1.0), std::move(pen), width});
        }
    };
    if (m_values.against)
        placeRows(*m_values.against, true);
    placeRows(m_values.own, false);
}

void TelemetryPanelView::placedLines(PlacedLines& placed) const
{
    std::call_once(placed.once, [&] { placeLines(placed); });
}

void TelemetryPanelView::paintLines(QImage& picture, const QRect& part, PlacedLines& placed)
{
    placedLines(placed);
    const double ratio = m_cacheKey.ratio;
    const QRect& clip = placed.clip;
    for (const PlacedLines::Line& line : placed.lines) {
        if (line.points.size() == 1) {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(QRectF(part.topLeft() / ratio, part.size() / ratio));
            painter.setClipRect(QRectF(clip.topLeft() / ratio, clip.size() / ratio),
                                Qt::IntersectClip);
            painter.setPen(QPen(line.pen.colour, line.width, Qt::SolidLine, Qt::FlatCap));
            painter.drawPoint(QPointF(line.points.front().x, line.points.front().y) / ratio);
            continue;
        }
        // The part's rows reach down to the picture's bottom, or above the lines' clip.
        strokeChartLine(picture, clip, line.points, line.pen, {part.left(), part.right() + 1});
    }
}

std::vector<double> shrunkKeyWidths(std::vector<double> widths, double over)
{
    if (!(over > 0) || widths.empty())
        return widths;
    // Shortest first: a key that cannot give its whole share leaves the rest to the longer ones.
    std::vector<std::size_t> order(widths.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
    double left = over;
    for (std::size_t n = 0; n < order.size(); ++n) {
        double& width = widths[order[n]];
        const double cut = std::min(width, left / double(order.size() - n));
        width -= cut;
        left -= cut;
    }
    return widths;
}

TelemetryPanelView::LegendLine TelemetryPanelView::legendLine(Appearance appearance,
                                                              std::optional<std::size_t> hovered,
                                                              TextLines& texts) const
{
    const double spacing = m_compact ? 10 : 16;
    LegendLine line;
    std::vector<double> keyWidths;
    double natural = 0;
    for (std::size_t k = 0; k < m_panel.y.size(); ++k) {
        LegendEntry entry{Stroke::of(k, false, isComparing(), appearance),
                          legendTexts(k, appearance, hovered)};
        entry.keyWidth = texts.advance(entry.shown.key);
        natural +=
            swatchWidth + entryGap + entry.keyWidth + entryGap + texts.advance(entry.shown.value);
        if (!entry.shown.against.isEmpty())
            natural += entryGap + texts.advance(entry.shown.against);
        keyWidths.push_back(entry.keyWidth);
        line.entries.push_back(std::move(entry));
    }
    if (m_panel.rule && !m_compact) {
        line.rule = QStringLiteral("rule ") + textOf(*m_panel.rule);
        natural += spacing + swatchWidth + entryGap + texts.advance(line.rule);
    }
    natural += spacing * (line.entries.empty() ? 0 : double(line.entries.size() - 1));

    // Short of width, the keys give way first; should the rest still not fit, what would run
    // past the edge is elided rather than cut, so no number reads shorter than it is.
    keyWidths = shrunkKeyWidths(std::move(keyWidths), natural - width());
    const double right = width();
    double x = 0;
    const auto fit = [&](const QString& text) {
        const QString shown = texts.elided(text, std::max(0.0, right - x));
        x += texts.advance(shown);
        return shown;
    };
    for (std::size_t k = 0; k < line.entries.size(); ++k) {
        LegendEntry& entry = line.entries[k];
        if (k > 0)
            x += spacing;
        entry.swatchX = x;
        x += swatchWidth + entryGap;
        entry.keyX = x;
        entry.keyWidth = keyWidths[k];
        entry.shown.key = texts.elided(entry.shown.key, entry.keyWidth);
        x += entry.keyWidth + entryGap;
        entry.valueX = x;
        entry.shown.value = fit(entry.shown.value);
        if (!entry.shown.against.isEmpty()) {
            x += entryGap;
            entry.againstX = x;
            entry.shown.against = fit(entry.shown.against);
        }
    }
    if (!line.rule.isEmpty()) {
        x += line.entries.empty() ? 0 : spacing;
        line.ruleX = x;
        x += swatchWidth + entryGap;
        line.rule = fit(line.rule);
    }
    line.width = x;
    return line;
}

TelemetryPanelView::LegendLine TelemetryPanelView::legendLine() const
{
    TextLines texts(legendFont(m_compact));
    return legendLine(currentAppearance(), m_hovered, texts);
}

void TelemetryPanelView::paintLegend(QPainter& painter, std::optional<std::size_t> hovered)
{
    const double gap = m_compact ? 4 : 8;
    const double top = headerHeight() + gap;
    const double middle = top + legendHeight() / 2;
    TextLines texts(legendFont(m_compact));
    const QFontMetricsF& metrics = texts.metrics();
    const double baseline = middle + (metrics.ascent() - metrics.descent()) / 2;
    const LegendLine line = legendLine(m_cacheKey.appearance, hovered, texts);

    for (const LegendEntry& entry : line.entries) {
        Swatch::paint(painter,
                      QRectF(entry.swatchX, middle - swatchHeight / 2, swatchWidth, swatchHeight),
                      entry.stroke);
        painter.setPen(Palette::muted(m_cacheKey.appearance));
        texts.draw(painter, QPointF(entry.keyX, baseline), entry.shown.key);
        painter.setPen(entry.shown.valueColour);
        texts.draw(painter, QPointF(entry.valueX, baseline), entry.shown.value);
        if (!entry.shown.against.isEmpty()) {
            painter.setPen(entry.shown.againstColour);
            texts.draw(painter, QPointF(entry.againstX, baseline), entry.shown.against);
        }
    }
    if (!line.rule.isEmpty()) {
        painter.fillRect(QRectF(line.ruleX, std::round(middle), swatchWidth, 1),
                         Palette::faint(m_cacheKey.appearance));
        painter.setPen(Palette::faint(m_cacheKey.appearance));
        texts.draw(painter, QPointF(line.ruleX + swatchWidth + entryGap, baseline), line.rule);
    }
}

void TelemetryPanelView::paintHover(QPainter& painter, std::vector<QRectF>* marks)
{
    if (!m_hovered || m_values.xs.empty())
        return;
    const QRectF plot = plotRect();
    const std::size_t h = *m_hovered;
    const double x = xPosition(m_values.xs[h]);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Palette::muted(m_cacheKey.appearance), 1));
    const QLineF rule(QPointF(std::round(x), plot.top()), QPointF(std::round(x), plot.bottom()));
    painter.drawLine(rule);
    // Each mark with its pen's width and a point more about it.
    constexpr double margin = 1.5;
    if (marks)
        marks->push_back(QRectF(rule.p1(), rule.p2()).adjusted(-margin, -margin, margin, margin));

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The framework's symbol sizes are areas: 14 and 18 square points.
    const auto mark = [&](const PanelRow& row, std::optional<std::size_t> index, double area,
                          const QColor& colour) {
        if (!index || *index >= row.size() || !row[*index])
            return;
        const double y = yPosition(*row[*index]);
        if (!std::isfinite(y) || !plot.adjusted(-2, -2, 2, 2).contains(QPointF(plot.left(), y)))
            return;
        const double radius = std::sqrt(area) / 2;
        const QPointF centre(xPosition(m_values.xs[*index]), y);
        painter.setBrush(colour);
        painter.drawEllipse(centre, radius, radius);
        if (marks) {
            const double reach = radius + margin;
            marks->push_back(QRectF(centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)));
        }
    };
    for (std::size_t k = 0; k < m_values.own.size(); ++k) {
        const MarkerIndices markers = markerIndices(k, h, m_values);
        if (m_values.against && k < m_values.against->size())
            mark((*m_values.against)[k], markers.against, 14,
                 Stroke::of(k, true, isComparing(), m_cacheKey.appearance).colour);
        mark(m_values.own[k], markers.own, 18,
             Stroke::of(k, false, isComparing(), m_cacheKey.appearance).colour);
    }
}

double TelemetryPanelView::textsBottom() const
{
    // Halfway down the gap between the legend and the chart: below it nothing but the chart.
    return chartRect().top() - (m_compact ? 4 : 8) / 2.0;
}

void TelemetryPanelView::paintTexts(QPainter& painter, std::optional<std::size_t> hovered)
{
    painter.setRenderHint(QPainter::TextAntialiasing);
    TextLines title(titleFont(m_compact));
    TextLines caption(captionFont());
    const HeaderLine header = headerLine(hovered, title, caption);
    painter.setPen(Palette::ink(m_cacheKey.appearance));
    const double titleBaseline = title.metrics().ascent();
    title.draw(painter, QPointF(0, titleBaseline), header.title);
    if (!m_compact) {
        painter.setPen(Palette::faint(m_cacheKey.appearance));
        caption.draw(painter, QPointF(header.captionX, titleBaseline), header.caption);
    }
    paintLegend(painter, hovered);
}

void TelemetryPanelView::makeComposed()
{
    // Into the picture already there when it fits: a fresh one of a chart's size costs more in
    // page faults than copying into it.
    const auto fits = [this] {
        return m_composed.size() == m_cache.size() && m_composed.format() == m_cache.format() &&
               m_composed.bytesPerLine() == m_cache.bytesPerLine();
    };
    // A hover moved over the same chart picture only puts back what the last one covered: a
    // whole picture copied for every panel of an axis at each move of the pointer costs more than
    // painting the hover.
    const bool over = !m_composed.isNull() && fits() && m_composedPainting == m_cachePainting;
    m_composedKey = m_cacheKey;
    m_composedHover = m_hovered;
    m_composedPainting = m_cachePainting;
    if (over) {
        for (const QRect& mark : m_composedMarks) {
            for (int row = mark.top(); row <= mark.bottom(); ++row)
                std::memcpy(m_composed.scanLine(row) + qsizetype(mark.left()) * 4,
                            m_cache.constScanLine(row) + qsizetype(mark.left()) * 4,
                            std::size_t(mark.width()) * 4);
        }
    } else {
        if (!fits()) {
            m_composed = QImage();
            m_composed = largePagePicture(m_cache.size(), m_cache.format());
        }
        if (fits()) {
            std::memcpy(m_composed.bits(), m_cache.constBits(), std::size_t(m_cache.sizeInBytes()));
            m_composed.setDevicePixelRatio(m_cache.devicePixelRatio());
        } else {
            m_composed = m_cache.copy();
        }
    }
    m_composedMarks.clear();
    // The texts above the chart stand on the plain background: it is laid again under them
    // (the same fill the chart picture began with) before they are written with the hover's
    // values.
    const int rows = std::clamp(int(textsBottom() * m_cacheKey.ratio), 0, int(m_composed.height()));
    if (rows > 0) {
        QImage top(m_composed.bits(), m_composed.width(), rows, m_composed.bytesPerLine(),
                   m_composed.format());
        top.fill(QColor::fromRgba(m_cacheKey.background));
    }
    QPainter painter(&m_composed);
    paintTexts(painter, m_hovered);
    std::vector<QRectF> marks;
    paintHover(painter, &marks);
    const double ratio = m_cacheKey.ratio;
    for (const QRectF& mark : marks) {
        const QRect pixels = QRectF(mark.topLeft() * ratio, mark.size() * ratio)
                                 .toAlignedRect()
                                 .intersected(m_composed.rect());
        if (!pixels.isEmpty())
            m_composedMarks.push_back(pixels);
    }
}

const QImage& TelemetryPanelView::composedLayer()
{
    staticLayer();
    // With no hover the chart picture is the finished picture; a hover is painted over a copy
    // of it, kept while the hover stays.
    if (!m_hovered)
        return m_cache;
    if (m_composed.isNull() || m_composedKey != m_cacheKey || m_composedHover != m_hovered)
        makeComposed();
    return m_composed;
}

void TelemetryPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage& picture = composedLayer();
    drawDevicePixels(painter, picture, qAlpha(m_cacheKey.background) == 255);
}

} // namespace tollin
