#pragma once

#include "PDFFinder.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QFutureWatcher>
#include <QImage>
#include <QPdfSelection>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <vector>

class QPdfDocument;

namespace tollin {

// The reader's page view: every page of the document in one column with a gap between pages,
// scaled to the width, over the paper colour. Only pages in sight are rendered, one at a time on
// a worker so that scrolling never waits for a page (a page not yet rendered shows blank until it
// arrives, and a page scrolled past before its turn is never rendered); rendered pages are kept
// in a cache bounded in bytes, so a long paper scrolled end to end stays small. It marks
// the finder's matches, the current one apart, and selects text with the mouse (one page at a
// time) for Ctrl+C.
class PDFPageView : public QAbstractScrollArea {
    Q_OBJECT

public:
    PDFPageView(QPdfDocument* document, PDFFinder& finder, const QString& file,
                QWidget* parent = nullptr);
    // Waits for the page being rendered: the worker reads the document.
    ~PDFPageView() override;

    QPdfDocument* document() const { return m_document; }

    void setHighlights(const std::vector<PDFMatch>& matches);
    void setCurrentMatch(const PDFMatch* match);
    void scrollToMatch(const PDFMatch& match);
    // The selected text, empty when nothing is selected.
    QString selectedText() const;
    void clearSelection();
    void copy() const;

    // Where a page lies in the viewport, and a rectangle of a page (in points) in the viewport.
    QRect pageRect(int page) const;
    QRectF toView(int page, const QRectF& points) const;
    double scale() const { return m_scale; }

    // Whether a page in sight is still being rendered.
    bool isRendering() const { return m_inFlight != nullptr; }
    // Whether a rendered page has been painted yet.
    bool hasPaintedPage() const { return m_paintedPages > 0; }

    // Numbers for tests and benchmarks.
    std::int64_t renders() const { return m_renders; }
    std::int64_t cachedBytes() const { return m_cache.totalCost() * 1024LL; }

    static constexpr int pageGap = 8;
    static constexpr int margin = 8;
    // What the cache of rendered pages may hold, in kilobytes.
    static constexpr int cacheKilobytes = 96 * 1024;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

signals:
    // A page was painted from its rendering, or the last rendering asked for arrived.
    void renderingChanged();

private:
    // Renders the first page in sight that is not cached, unless one is being rendered.
    void requestVisible();
    QSize pixelsOf(int page) const;
    void layoutPages();
    int pageAt(int contentY) const;
    std::optional<std::pair<int, QPointF>> pointOnPage(const QPoint& viewPoint) const;

    QPdfDocument* m_document;
    PDFFinder& m_finder;
    std::vector<QSizeF> m_pointSizes;
    // The top of each page in the column, and the column's height, at the current scale.
    std::vector<int> m_tops;
    int m_contentHeight = 0;
    double m_scale = 1.0;
    double m_widestPage = 0;
    QCache<std::uint64_t, QImage> m_cache;
    QFutureWatcher<QImage>* m_inFlight = nullptr;
    std::int64_t m_paintedPages = 0;
    std::vector<PDFMatch> m_highlights;
    std::optional<PDFMatch> m_current;
    std::optional<int> m_selectionPage;
    QPointF m_selectionStart;
    std::optional<QPdfSelection> m_selection;
    std::int64_t m_renders = 0;
};

} // namespace tollin
