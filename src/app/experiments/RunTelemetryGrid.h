#pragma once

#include "StatStrip.h"
#include "TelemetryCharts.h"
#include "TelemetryPanelView.h"

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tollin {

// A scroll bar that keeps its picture while the pointer is away from it: the style paints a
// tall bar's groove as gradients, which cost more than all the grid's charts together when they
// are painted again.
class PictureScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit PictureScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Brings the kept picture up to date now, where the next paint will draw it, so that a frame
    // can make it while it waits for other work.
    void preparePicture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Key {
        QSize size;
        qreal ratio = 0;
        const QStyle* style = nullptr;
        qint64 palette = 0;
        int state = 0;
        int minimum = 0;
        int maximum = 0;
        int position = 0;
        int value = 0;
        int pageStep = 0;
        int singleStep = 0;
        bool upsideDown = false;
        bool operator==(const Key&) const = default;
    };

    // The picture up to date, or null where the bar paints itself.
    const QImage* picture();
    void paintPicture(const QStyleOptionSlider& option, qreal ratio);

    bool m_pressed = false;
    Key m_key;
    QImage m_picture;
    bool m_pictureOpaque = false;
};

// What the telemetry grid knows of the run compared with the shown one.
struct TelemetryComparison {
    int own = 0;    // the shown run's number
    int number = 0; // the compared run's number
    TelemetryCharts charts;
};

// The two runs' line samples and numbers above a comparison.
class ComparisonKey : public QWidget {
    Q_OBJECT

public:
    ComparisonKey(int own, int number, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_own;
    QString m_number;
    // The two texts, shaped once for the appearance they were shaped in.
    std::vector<ShapedText> m_shaped;
    int m_shapedAppearance = -1;
    int m_shapedHeight = -1;
};

// What reading a run's telemetry left out, by reason; nothing at all when nothing was dropped.
class NotKept : public QWidget {
    Q_OBJECT

public:
    explicit NotKept(const std::map<Telemetry::Drop, std::int64_t>& dropped,
                     QWidget* parent = nullptr);

    // "3 lines over 4 KiB · 1 key past the 256 a run keeps"; empty when nothing was dropped.
    const QString& text() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// The telemetry tab of a run: the comparison key, the stats, every panel in up to two columns,
// what was not kept, and a hint when no telemetry.toml laid the panels out. The grid owns the
// pointer position that all its panels share.
class RunTelemetryGrid : public QScrollArea {
    Q_OBJECT

public:
    RunTelemetryGrid(TelemetryCharts charts, std::optional<TelemetryComparison> comparison,
                     QWidget* parent = nullptr);
    ~RunTelemetryGrid() override;

    // The rows of panel indices: two panels a row, a wide panel alone on its row.
    static std::vector<std::vector<std::size_t>>
    panelRows(const std::vector<TelemetryLayout::Panel>& panels);

    TelemetryHoverState& hover() { return m_hover; }
    const std::vector<TelemetryPanelView*>& panels() const { return m_panels; }
    StatStrip* statStrip() const { return m_strip; }
    NotKept* notKept() const { return m_notKept; }
    ComparisonKey* comparisonKey() const { return m_key; }
    PaletteText* hint() const { return m_hint; }

    // Makes the out-of-date chart pictures of every panel now shown, side by side on the
    // thread pool and this thread, and returns when all are made. The first panel painted asks
    // for it, so a grid's first paint waits for the slowest picture instead of all of them in
    // turn.
    void makeShownLayers();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LayerBatch;
    class LayerFinisher;
    // Hands the out-of-date pictures of the shown panels to the thread pool and returns at once,
    // so that what the frame paints before the panels (backgrounds, boxes, stats) is painted
    // while they are made. A panel painted waits for its own picture only. Until the batch is
    // finished only paint events are delivered: any other event finishes it before it is
    // delivered, and so does the grid's end.
    void startShownLayers();
    // Makes on this thread what the pool has not taken yet and waits for the rest.
    void finishLayers();
    // The same for one panel's picture only (all of them for a panel not in the batch).
    void finishLayerOf(TelemetryPanelView* panel);
    // The first paint of a frame: sets the pictures going, and makes meanwhile what the frame
    // would otherwise make after them.
    void frameStarts();

    std::shared_ptr<LayerBatch> m_batch;
    std::unique_ptr<LayerFinisher> m_finisher;
    TelemetryCharts m_charts;
    std::optional<TelemetryComparison> m_comparison;
    TelemetryHoverState m_hover;
    std::vector<TelemetryPanelView*> m_panels;
    StatStrip* m_strip = nullptr;
    NotKept* m_notKept = nullptr;
    ComparisonKey* m_key = nullptr;
    PaletteText* m_hint = nullptr;
};

// A 1-pt outline along the inside of a rounded rectangle, around whatever it holds.
class OutlinedBox : public QWidget {
    Q_OBJECT

public:
    OutlinedBox(QWidget* content, int padding, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A small outlined box whose quarters are the corners, kept per pixel ratio and colour.
    QImage m_corners;
    QRgb m_cornersColour = 0;
};

} // namespace tollin
