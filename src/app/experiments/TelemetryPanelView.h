#pragma once

#include "AssetCatalogue.h"
#include "Palette.h"
#include "PanelValues.h"

#include <QColor>
#include <QFontMetricsF>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QStaticText>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tollin {

// Draws a picture made at the painter's pixel ratio with its top left at the painter's origin.
// Where that origin falls on a device pixel, the picture's pixels are copied one to one (as an
// opaque picture when it is one, which the raster engine copies line by line instead of blending
// pixel by pixel); anywhere else it is drawn as any image is.
void drawDevicePixels(QPainter& painter, const QImage& picture, bool opaque);

// A picture of the given size in device pixels, its contents undefined. From a megabyte up its
// memory is a mapping of its own on 2 MB boundaries that asks the kernel for large pages: such a
// picture then costs a page fault per 2 MB instead of one per 4 KB when it is first written.
// When the last image that shares it goes, the mapping is kept (up to a bound) for the next
// picture of its size, which then costs no page fault at all. A smaller picture is an image as
// QImage allocates it, as is any picture when no mapping is to be had; a null image when the size
// is empty or memory ran out.
QImage largePagePicture(QSize size, QImage::Format format);

// The pointer position of one telemetry grid, which every panel of the grid reads and writes. A
// write that changes nothing is dropped, so a pointer that stays near one x value repaints
// nothing.
class TelemetryHoverState : public QObject {
    Q_OBJECT

public:
    explicit TelemetryHoverState(QObject* parent = nullptr);

    const std::optional<TelemetryHover>& value() const { return m_value; }
    // True when the value changed.
    bool set(const std::optional<TelemetryHover>& hover);

signals:
    void changed();

private:
    std::optional<TelemetryHover> m_value;
};

// The look of one line: a colour and a dash pattern in points, empty for a solid line.
struct Stroke {
    QColor colour;
    QVector<qreal> dash;
    bool operator==(const Stroke&) const = default;

    // Key k of a panel, for this run or the compared run of a panel that compares.
    static Stroke of(std::size_t key, bool compared, bool comparing,
                     Appearance appearance = currentAppearance());
};

// The small sample of a line in legends: 14 wide, 6 high.
class Swatch : public QWidget {
    Q_OBJECT

public:
    explicit Swatch(Stroke stroke, QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect, const Stroke& stroke);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Stroke m_stroke;
};

// The widths at which a legend draws its keys when it is `over` wider than its panel: the keys
// give way first, each by an even share of the excess, and what a key too short for its share
// cannot give up, the longer keys give up in its place. Unchanged when nothing is over.
std::vector<double> shrunkKeyWidths(std::vector<double> widths, double over);

// Lines of text in one font, each measured once however often its width is asked for or it is
// elided: its advance is QFontMetricsF's, its elided form QFontMetricsF::elidedText's. Shaping a
// line costs far more than anything else about it, and a panel's texts are measured, elided,
// measured again as elided and drawn, each.
class TextLines {
public:
    explicit TextLines(QFont font);

    const QFont& font() const { return m_font; }
    const QFontMetricsF& metrics() const { return m_metrics; }
    double advance(const QString& text);
    QString elided(const QString& text, double width);
    // In this font and the painter's pen.
    void draw(QPainter& painter, QPointF baseline, const QString& text);

private:
    QFont m_font;
    QFontMetricsF m_metrics;
    std::vector<std::pair<QString, double>> m_advances;
};

// The compared run's number and its series for the same panel.
struct TelemetryAgainst {
    int number = 0;
    SeriesList series;
};

// One chart of a run's telemetry: the title and x caption, a legend of the keys with their
// values, and the lines. The chart itself is painted once into a picture kept for the widget's
// size, pixel ratio and colours; the hover (rule, markers, legend values, caption) is painted
// over that picture. The series must outlive the panel.
class TelemetryPanelView : public QWidget {
    Q_OBJECT

public:
    // hover: the grid's shared position; none for a panel that never shows a hover.
    TelemetryPanelView(TelemetryLayout::Panel panel, SeriesList series, bool compact,
                       TelemetryHoverState* hover, std::optional<TelemetryAgainst> against,
                       QWidget* parent = nullptr);

    const TelemetryLayout::Panel& panel() const { return m_panel; }
    const PanelValues& values() const { return m_values; }
    bool isCompact() const { return m_compact; }
    bool isComparing() const { return m_against.has_value(); }
    std::optional<std::size_t> hoveredIndex() const { return m_hovered; }

    // The texts as they are drawn now, for the legend entry of key k.
    struct LegendTexts {
        QString key;
        QString value;
        QColor valueColour;
        QString against; // empty when not comparing
        QColor againstColour;
    };
    LegendTexts legendTexts(std::size_t key) const;
    // The legend as it is drawn now: each entry with its texts as shown (the key cut to its
    // width, a text that would run past the panel's right edge elided) and where they start,
    // and how far the legend reaches from the panel's left edge.
    struct LegendEntry {
        Stroke stroke;
        LegendTexts shown;
        double keyWidth = 0;
        double swatchX = 0, keyX = 0, valueX = 0, againstX = 0;
    };
    struct LegendLine {
        std::vector<LegendEntry> entries;
        QString rule; // empty when none is drawn
        double ruleX = 0;
        double width = 0;
    };
    LegendLine legendLine() const;
    QString caption() const;
    // The header as it is drawn now: the title and the caption as shown (cut where the two would
    // run into each other) and where the caption starts; no caption when compact.
    struct HeaderLine {
        QString title;
        QString caption;
        double captionX = 0;
    };
    HeaderLine headerLine() const;

    // Where the chart is drawn inside the panel, and the span of x along which the values lie.
    QRectF chartRect() const;
    QRectF plotRect() const;

    Stroke seriesStroke(std::size_t key, bool compared) const;

    // The colour behind the panel (paper unless its host says otherwise), which the panel paints
    // itself so that no parent has to paint under it.
    using Colour = QColor (*)(Appearance);
    void setBackground(Colour background);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The painting of the chart's picture when it is out of date for the panel's size, pixel
    // ratio and colours; empty when the picture is up to date. Made on the main thread, the job
    // may run on any thread while the main thread waits for it: it reads the panel and writes
    // only the picture.
    std::function<void()> layerJob();
    // True when the chart's picture is out of date (what layerJob asks, without making a job).
    bool layerOutOfDate() const;
    // The same painting in vertical strips of device columns, to be run on several threads at
    // once. The picture is made ready (its memory and what it is kept for) here, on the calling
    // thread, before any strip runs; each strip then paints only its own columns of it, all of
    // them as the picture made whole would have them. The texts above the chart are one more
    // job (the first), so that they are laid out once, not once a strip. After the last strip, and
    // only then, `after` (when not empty) runs once. No strips when the picture is up to date; a
    // single strip where the pixel ratio is not a whole number. Until every strip has run, the
    // panel must be neither painted, changed nor deleted.
    struct LayerStrips {
        std::vector<std::function<void()>> strips;
        std::function<void()> after;
    };
    LayerStrips layerStrips(int count);
    // Called by every paint before it looks at the picture (and makes it itself when it is out
    // of date): a grid uses it to make the pictures of all its shown panels at once, and to
    // finish the pictures it has been making meanwhile.
    void setLayersWanted(std::function<void()> wanted);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void hoverChanged();
    void pointerAt(QPointF position);
    void pointerLeft();
    // Where the pointer is now, over the chart or not.
    void pointerMoved(QPointF position);
    void measure();
    double legendHeight() const;
    double headerHeight() const;
    // Where values land along an axis, with the plot's bounds and the range's ends worked out
    // once, so that mapping a panel's thousands of points does not measure the plot each time.
    struct AxisMap {
        double start = 0;
        double extent = 0; // signed: y grows downwards
        double lower = 0;
        double upper = 0;
        bool log = false;
        bool valid = true;
        double operator()(double value) const;
    };
    AxisMap xMap() const;
    AxisMap yMap() const;
    double xPosition(double x) const { return xMap()(x); }
    double yPosition(double y) const { return yMap()(y); }
    double xValueAt(double position) const;
    const QImage& staticLayer();
    const QImage& composedLayer();
    // The chart's frame, grid, labels and rule, where they reach into part (in points).
    void paintChart(QPainter& painter, const QRectF& part);
    // The lines placed in device pixels and thinned, worked out once by whichever job of a
    // picture asks first (placedLines), the others waiting for it.
    struct PlacedLines;
    void placeLines(PlacedLines& placed) const;
    void placedLines(PlacedLines& placed) const;
    // Where the lines may ink, in device pixels of the picture.
    QRect lineClip() const;
    void paintLines(QImage& picture, const QRect& part, PlacedLines& placed);
    void paintEmpty(QPainter& painter);
    // The header and the legend, their texts laid out in the lines given.
    HeaderLine headerLine(std::optional<std::size_t> hovered, TextLines& title,
                          TextLines& caption) const;
    LegendLine legendLine(Appearance appearance, std::optional<std::size_t> hovered,
                          TextLines& texts) const;
    void paintLegend(QPainter& painter, std::optional<std::size_t> hovered);
    void paintTexts(QPainter& painter, std::optional<std::size_t> hovered);
    double textsBottom() const;
    QString caption(std::optional<std::size_t> hovered) const;
    // marks: where it painted, in points (the rule and each marker), when not null.
    void paintHover(QPainter& painter, std::vector<QRectF>* marks = nullptr);

    TelemetryLayout::Panel m_panel;
    SeriesList m_series;
    bool m_compact;
    TelemetryHoverState* m_hover;
    std::optional<TelemetryAgainst> m_against;

    PanelValues m_values;
    ValueRange m_xRange;
    ValueRange m_yRange;
    std::vector<double> m_yTicks;
    std::optional<std::size_t> m_hovered;
    bool m_pointerInside = false;
    double m_headerHeight = 0;
    double m_legendHeight = 0;
    double m_labelColumn = 0;
    double m_axisLineHeight = 0;

    struct CacheKey {
        QSize size;
        qreal ratio = 0;
        Appearance appearance = Appearance::light;
        QRgb ink = 0;
        QRgb otherRun = 0;
        QRgb line = 0;
        QRgb background = 0;
        bool operator==(const CacheKey&) const = default;
    };
    CacheKey layerKey() const;
    void makeLayer(const CacheKey& key);
    // Makes the picture ready for the key: memory of the right size, the key set.
    void prepareLayer(const CacheKey& key);
    // Paints the part of the picture (in device pixels) whose pixels start at bits, through an
    // image of its own over them, so that parts painted at once share no paint device: the
    // texts only where the part reaches above the chart, the lines only where it reaches into
    // their clip.
    void paintPart(uchar* bits, const QRect& part, PlacedLines& placed);
    void makeComposed();
    LegendTexts legendTexts(std::size_t key, Appearance appearance,
                            std::optional<std::size_t> hovered) const;

    Colour m_background = &Palette::paper;
    std::function<void()> m_layersWanted;
    CacheKey m_cacheKey;
    QImage m_cache;
    // The chart picture holds the texts as they read with no hover; this one the chart with the
    // texts and hover of m_composedHover, made only while a hover is shown.
    CacheKey m_composedKey;
    std::optional<std::size_t> m_composedHover;
    QImage m_composed;
    // Each painting of the chart picture (each new key is one), counted; the one the composed
    // picture was made over.
    quint64 m_cachePainting = 0;
    quint64 m_composedPainting = 0;
    // Where the composed picture's hover lies over the chart, in device pixels: all that differs
    // from the chart picture below the texts, and all that a new hover must put back.
    std::vector<QRect> m_composedMarks;
};

} // namespace tollin
