#pragma once

#include "PDFFinder.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <vector>

class QPdfDocument;

namespace tollin {

// The reader's page view: every page of the document in one column with a gap between pages,
// scaled to the width, over the paper colour. Ctrl+Plus and Ctrl+Minus (or Ctrl and the wheel,
// or a pinch) zoom, which leaves the width behind until Ctrl+0 fits the pages to it again; a
// column wider than the view scrolls sideways, a narrower one stays centred. Only pages in sight
// are rendered, one at a time on a worker so that scrolling never waits for a page (a page not yet
// rendered shows blank until it arrives, and a page scrolled past before its turn is never
// rendered); rendered pages are kept in a cache bounded in bytes (or by the pages in sight, when
// they alone are more), so a long paper scrolled end to end stays small. It marks the finder's
// matches, the current one apart, and selects text with the mouse (one page at a time) for Ctrl+C.
//
// The window's thread never calls into the document after the page sizes are read here: the PDF
// engine serialises every call in the process, so any call would wait for the finder's worker to
// finish its page. Rendering, the geometry of a selection and the text of a match are asked
// for on workers and arrive later.
class PDFPageView : public QAbstractScrollArea {
    Q_OBJECT

public:
    PDFPageView(QPdfDocument* document, PDFFinder& finder, std::shared_ptr<const HeldFile> file,
                QWidget* parent = nullptr);
    // Waits for the work on the document still running: the workers read it.
    ~PDFPageView() override;

    QPdfDocument* document() const { return m_document; }
    // The pages shown, as the document had them when the view was made.
    int pageCount() const { return static_cast<int>(m_pointSizes.size()); }

    // The finder's matches changed: they are marked as they stand in the finder. Matches added
    // on pages out of sight are drawn when those pages come into sight.
    void updateHighlights();
    void updateHighlights(int firstPage, int lastPage);
    void setCurrentMatch(const PDFMatch* match);
    void scrollToMatch(const PDFMatch& match);
    // The text selected with the mouse, once the worker has measured it; empty otherwise.
    QString selectedText() const;
    void clearSelection();
    // Copies the selection, or the current match's text when nothing is selected (that text is
    // read on a worker and reaches the clipboard a moment later).
    void copy();

    // Where a page lies in the viewport, and a rectangle of a page (in points) in the viewport.
    QRect pageRect(int page) const;
    QRectF toView(int page, const QRectF& points) const;
    double scale() const { return m_scale; }
    // Whether the pages follow the view's width (until a zoom by hand).
    bool fitsWidth() const { return m_fit; }

    // Whether a page in sight is still being rendered.
    bool isRendering() const { return m_inFlight != nullptr; }
    // Whether a selection or a copy is still being worked out.
    bool isBusy() const { return !m_jobs.empty(); }
    // Whether a rendered page has been painted yet.
    bool hasPaintedPage() const { return m_paintedPages > 0; }

    // Numbers for tests and benchmarks.
    std::int64_t renders() const { return m_renders; }
    std::int64_t cachedBytes() const { return m_cache.totalCost() * 1024LL; }

    static constexpr int pageGap = 8;
    static constexpr int margin = 8;
    // What the cache of rendered pages may hold, in kilobytes.
    static constexpr int cacheKilobytes = 96 * 1024;
    // Whatever sizes a file gives its pages, none is drawn larger than this many pixels (its
    // rendering stays some hundred megabytes at most), and the column stays within this height.
    static constexpr double largestPageArea = 4096.0 * 4096.0;
    static constexpr double tallestColumn = 1 << 30;
    // A zoom by hand stays between these scales of a page's own size (one pixel a point), so
    // that the steps and the limits mean the same on every window; fitting to a window
    // narrower or wider than they allow still fits.
    static constexpr double smallestZoom = 0.25;
    static constexpr double largestZoom = 4.0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

signals:
    // A page was painted from its rendering, or the last rendering asked for arrived.
    void renderingChanged();
    // A copy's text reached the clipboard.
    void copied();

private:
    // What the engine says of a stretch of a page's text: the text and, in page points, the
    // rectangles that cover it.
    struct Stretch {
        QString text;
        std::vector<QRectF> rects;
    };
    // Where a drag has got to on its page, to be measured on a worker.
    struct Drag {
        int page = 0;
        QPointF from;
        QPointF to;
    };

    // Runs work on the document on a worker and hands its result to `done` here; `done` is not
    // called once this view is gone.
    template <typename Result, typename Work, typename Done> void onWorker(Work work, Done done);
    // Measures the latest drag, unless one is being measured (it follows when that arrives).
    void measureDrag();
    // Renders the first page in sight that is not cached, unless one is being rendered.
    void requestVisible();
    // Lets the cache hold every page in sight once the page arriving is among them.
    void holdPagesInSight(std::uint64_t arriving, int arrivingCost);
    QSize pixelsOf(int page) const;
    void layoutPages();
    // Zooms to a scale (held within the zoom's limits) or fits to the width again, keeping the
    // point of the document at `anchor` in the viewport where it is.
    void zoomTo(double scale, QPointF anchor);
    void fitWidth();
    void relayoutAbout(QPointF anchor);
    // Where the keys zoom about: the middle of the view, but a view at the top of the column
    // stays at the top and one at its end at the end.
    void zoomByKeys(std::optional<double> scale);
    // The left edge of a page in the column, and a rendering of a page at any size.
    int leftInColumn(int page) const;
    const QImage* anyRenderingOf(int page);
    int pageAt(int contentY) const;
    std::optional<std::pair<int, QPointF>> pointOnPage(const QPoint& viewPoint) const;

    QPdfDocument* m_document;
    PDFFinder& m_finder;
    std::vector<QSizeF> m_pointSizes;
    // The top of each page in the column, and the column's height, at the current scale.
    std::vector<int> m_tops;
    int m_contentHeight = 0;
    int m_contentWidth = 0;
    double m_scale = 1.0;
    // Whether the pages follow the width, and the scale zoomed to by hand when they do not.
    bool m_fit = true;
    double m_zoom = 1.0;
    double m_widestPage = 0;
    // The largest area of a page and the height of all pages, in points.
    double m_largestPage = 0;
    double m_pagesHeight = 0;
    QCache<std::uint64_t, QImage> m_cache;
    QFutureWatcher<QImage>* m_inFlight = nullptr;
    std::int64_t m_paintedPages = 0;
    std::optional<PDFMatch> m_current;
    std::optional<int> m_selectionPage;
    QPointF m_selectionStart;
    std::optional<Stretch> m_selection;
    std::optional<Drag> m_drag;
    bool m_measuring = false;
    // Ctrl+C came while a drag was still being measured: it copies what the drag selected.
    bool m_copyWhenMeasured = false;
    // Raised whenever the selection is dropped, so that a measure that arrives late is too.
    quint64 m_selectionGeneration = 0;
    std::vector<QFutureWatcherBase*> m_jobs;
    std::int64_t m_renders = 0;
};

} // namespace tollin
