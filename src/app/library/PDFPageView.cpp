#include "PDFPageView.h"

#include "Palette.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QtConcurrent/QtConcurrentRun>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

// The marks of the matches: every match in a pale yellow, the current one in the selection's
// blue; a selection by the mouse in the same blue.
QColor highlightColour()
{
    return QColor(255, 214, 10, 110);
}

QColor currentColour()
{
    return QColor(64, 132, 255, 110);
}

// What a rendered page costs in the cache: its kilobytes.
int costOf(const QImage& image)
{
    return std::max<int>(1, int(image.sizeInBytes() / 1024));
}

std::uint64_t cacheKey(int page, const QSize& pixels)
{
    return (static_cast<std::uint64_t>(page) << 32) ^ static_cast<std::uint32_t>(pixels.width());
}

// The matches on one page: the finder keeps them in page order.
std::pair<std::vector<PDFMatch>::const_iterator, std::vector<PDFMatch>::const_iterator>
matchesOn(const std::vector<PDFMatch>& matches, int page)
{
    struct ByPage {
        bool operator()(const PDFMatch& match, int page) const { return match.page < page; }
        bool operator()(int page, const PDFMatch& match) const { return page < match.page; }
    };
    return std::equal_range(matches.begin(), matches.end(), page, ByPage{});
}

// The text of a stretch of a page as it is selected and copied: the engine ends each line with a
// carriage return and a line feed, where text on this desktop has line feeds alone, and puts the
// noncharacter U+FFFE where a hyphen at a line's end breaks a word, which is joined again.
QString textOf(const QPdfSelection& selection)
{
    QString text = selection.text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.remove(QChar(0xfffe));
    return text;
}

} // namespace

template <typename Result, typename Work, typename Done>
void PDFPageView::onWorker(Work work, Done done)
{
    auto* watcher = new QFutureWatcher<Result>(this);
    m_jobs.push_back(watcher);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done] {
        std::erase(m_jobs, watcher);
        watcher->deleteLater();
        done(watcher->result());
    });
    QPdfDocument* document = m_document;
    watcher->setFuture(QtConcurrent::run([document, work] { return work(*document); }));
}

PDFPageView::PDFPageView(QPdfDocument* document, PDFFinder& finder,
                         std::shared_ptr<const HeldFile> file, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document), m_finder(finder)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    m_cache.setMaxCost(cacheKilobytes);

    const int count = document->pageCount();
    m_pointSizes.reserve(static_cast<size_t>(count));
    for (int page = 0; page < count; ++page) {
        QSizeF size = document->pagePointSize(page);
        if (!size.isValid() || size.isEmpty())
            size = QSizeF(612, 792);
        m_pointSizes.push_back(size);
        m_widestPage = std::max(m_widestPage, size.width());
        m_largestPage = std::max(m_largestPage, size.width() * size.height());
        m_pagesHeight += size.height();
    }
    finder.setView(this, std::move(file));
    layoutPages();
}

void PDFPageView::layoutPages()
{
    const int width = viewport()->width();
    m_scale = m_widestPage > 0 ? std::max(0.1, (width - 2.0 * margin) / m_widestPage) : 1.0;
    // A page far taller than wide (or far larger than the view) is drawn smaller than the width.
    if (m_largestPage > 0)
        m_scale = std::min(m_scale, std::sqrt(largestPageArea / m_largestPage));
    if (m_pagesHeight > 0)
        m_scale = std::min(m_scale, tallestColumn / m_pagesHeight);
    m_tops.resize(m_pointSizes.size());
    int top = margin;
    for (size_t page = 0; page < m_pointSizes.size(); ++page) {
        m_tops[page] = top;
        top += qRound(m_pointSizes[page].height() * m_scale) + pageGap;
    }
    m_contentHeight = top - pageGap + margin;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

QRect PDFPageView::pageRect(int page) const
{
    const QSizeF points = m_pointSizes[static_cast<size_t>(page)];
    const int width = qRound(points.width() * m_scale);
    const int height = qRound(points.height() * m_scale);
    const int left = (viewport()->width() - width) / 2;
    return QRect(left, m_tops[static_cast<size_t>(page)] - verticalScrollBar()->value(), width,
                 height);
}

QRectF PDFPageView::toView(int page, const QRectF& points) const
{
    const QRect frame = pageRect(page);
    return QRectF(frame.left() + points.left() * m_scale, frame.top() + points.top() * m_scale,
                  points.width() * m_scale, points.height() * m_scale);
}

int PDFPageView::pageAt(int contentY) const
{
    // The last page whose top is at or above the line.
    auto after = std::upper_bound(m_tops.begin(), m_tops.end(), contentY);
    return std::max(0, static_cast<int>(after - m_tops.begin()) - 1);
}

QSize PDFPageView::pixelsOf(int page) const
{
    const QRect frame = pageRect(page);
    const double ratio = devicePixelRatioF();
    return QSize(qRound(frame.width() * ratio), qRound(frame.height() * ratio));
}

PDFPageView::~PDFPageView()
{
    if (m_inFlight)
        m_inFlight->waitForFinished();
    for (QFutureWatcherBase* job : m_jobs)
        job->waitForFinished();
}

void PDFPageView::requestVisible()
{
    if (m_inFlight || m_tops.empty() || viewport()->width() <= 0 || viewport()->height() <= 0)
        return;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    for (int page = pageAt(top);
         page < static_cast<int>(m_tops.size()) && m_tops[static_cast<size_t>(page)] <= bottom;
         ++page) {
        const QSize pixels = pixelsOf(page);
        const std::uint64_t key = cacheKey(page, pixels);
        if (m_cache.contains(key))
            continue;
        // The engine serialises its calls, so the find worker and this one take turns.
        auto* watcher = new QFutureWatcher<QImage>(this);
        m_inFlight = watcher;
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
            const QImage image = watcher->result();
            watcher->deleteLater();
            m_inFlight = nullptr;
            ++m_renders;
            const int cost = costOf(image);
            holdPagesInSight(key, cost);
            // A page rendered for a place scrolled past meanwhile, larger than what the cache
            // may hold, is not kept; it is rendered again should it come into sight.
            m_cache.insert(key, new QImage(image), cost);
            viewport()->update();
            requestVisible();
            if (!m_inFlight)
                emit renderingChanged();
        });
        QPdfDocument* document = m_document;
        watcher->setFuture(QtConcurrent::run(
            [document, page, pixels] { return document->render(page, pixels); }));
        return;
    }
}

void PDFPageView::holdPagesInSight(std::uint64_t arriving, int arrivingCost)
{
    // The pages in sight are drawn together: were the cache to drop one of them for another, the
    // two would be rendered in turn for ever. It holds them all, however large, and as they were
    // used last they are the last it drops.
    qint64 inSight = 0;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    for (int page = pageAt(top);
         page < static_cast<int>(m_tops.size()) && m_tops[static_cast<size_t>(page)] <= bottom;
         ++page) {
        const std::uint64_t key = cacheKey(page, pixelsOf(page));
        if (key == arriving)
            inSight += arrivingCost;
        else if (const QImage* cached = m_cache.object(key))
            inSight += costOf(*cached);
    }
    m_cache.setMaxCost(static_cast<int>(std::max<qint64>(cacheKilobytes, inSight)));
}

void PDFPageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Palette::paper());
    if (m_tops.empty())
        return;
    const int top = verticalScrollBar()->value() + event->rect().top();
    const int bottom = verticalScrollBar()->value() + event->rect().bottom();
    const double ratio = devicePixelRatioF();
    bool painted = false;
    for (int page = pageAt(top); page < static_cast<int>(m_tops.size()) &&
                                 m_tops[static_cast<size_t>(page)] <= bottom;
         ++page) {
        const QRect frame = pageRect(page);
        painter.setPen(Palette::line());
        painter.drawRect(frame.adjusted(-1, -1, 0, 0));
        painter.fillRect(frame, Qt::white);
        if (const QImage* cached = m_cache.object(cacheKey(page, pixelsOf(page)))) {
            QImage image = *cached;
            image.setDevicePixelRatio(ratio);
            painter.drawImage(frame.topLeft(), image);
            painted = true;
        }
        painter.setPen(Qt::NoPen);
        const auto [first, last] = matchesOn(m_finder.matches(), page);
        for (auto match = first; match != last; ++match) {
            const bool current = m_current && *m_current == *match;
            for (const QRectF& rect : match->rects)
                painter.fillRect(toView(page, rect), current ? currentColour() : highlightColour());
        }
        if (m_selection && m_selectionPage == page)
            for (const QRectF& rect : m_selection->rects)
                painter.fillRect(toView(page, rect), currentColour());
    }
    if (painted && m_paintedPages++ == 0)
        emit renderingChanged();
    requestVisible();
}

void PDFPageView::resizeEvent(QResizeEvent* event)
{
    // Keep the same place of the document in sight across a change of scale.
    const double fraction = m_contentHeight > 0
                                ? double(verticalScrollBar()->value()) / m_contentHeight
                                : 0.0;
    QAbstractScrollArea::resizeEvent(event);
    layoutPages();
    verticalScrollBar()->setValue(qRound(fraction * m_contentHeight));
    requestVisible();
}

void PDFPageView::scrollContentsBy(int, int)
{
    requestVisible();
    viewport()->update();
}

void PDFPageView::updateHighlights()
{
    viewport()->update();
}

void PDFPageView::updateHighlights(int firstPage, int lastPage)
{
    if (m_tops.empty())
        return;
    const int top = verticalScrollBar()->value();
    const int inSight = pageAt(top);
    const int lastInSight = pageAt(top + viewport()->height());
    if (firstPage <= lastInSight && lastPage >= inSight)
        viewport()->update();
}

void PDFPageView::setCurrentMatch(const PDFMatch* match)
{
    m_current = match ? std::optional<PDFMatch>(*match) : std::nullopt;
    // The current match is the selection: a selection by the mouse gives way to it.
    if (match)
        clearSelection();
    viewport()->update();
}

void PDFPageView::scrollToMatch(const PDFMatch& match)
{
    QRectF area;
    for (const QRectF& rect : match.rects)
        area |= rect;
    const int pageTop = m_tops[static_cast<size_t>(match.page)];
    const int centre = pageTop + qRound(area.center().y() * m_scale);
    verticalScrollBar()->setValue(centre - viewport()->height() / 2);
    viewport()->update();
}

QString PDFPageView::selectedText() const
{
    return m_selection ? m_selection->text : QString();
}

void PDFPageView::clearSelection()
{
    ++m_selectionGeneration;
    m_selection.reset();
    m_selectionPage.reset();
    m_drag.reset();
    m_copyWhenMeasured = false;
    viewport()->update();
}

void PDFPageView::copy()
{
    if (m_measuring || m_drag) {
        m_copyWhenMeasured = true;
        return;
    }
    if (m_selection) {
        if (!m_selection->text.isEmpty())
            QGuiApplication::clipboard()->setText(m_selection->text);
        emit copied();
        return;
    }
    if (!m_current || m_current->rects.isEmpty())
        return;
    // The text between the middles of the match's first and last edges.
    const int page = m_current->page;
    const QRectF first = m_current->rects.first();
    const QRectF last = m_current->rects.last();
    const QPointF from(first.left() + 0.5, first.center().y());
    const QPointF to(last.right() - 0.5, last.center().y());
    onWorker<QString>(
        [page, from, to](QPdfDocument& document) {
            return textOf(document.getSelection(page, from, to));
        },
        [this](const QString& text) {
            if (!text.isEmpty())
                QGuiApplication::clipboard()->setText(text);
            emit copied();
        });
}

void PDFPageView::measureDrag()
{
    if (m_measuring || !m_drag)
        return;
    const Drag drag = *std::exchange(m_drag, std::nullopt);
    const quint64 generation = m_selectionGeneration;
    m_measuring = true;
    onWorker<std::optional<Stretch>>(
        [drag](QPdfDocument& document) -> std::optional<Stretch> {
            const QPdfSelection selection = document.getSelection(drag.page, drag.from, drag.to);
            if (!selection.isValid())
                return std::nullopt;
            Stretch stretch{textOf(selection), {}};
            for (const QPolygonF& polygon : selection.bounds())
                stretch.rects.push_back(polygon.boundingRect());
            return stretch;
        },
        [this, generation](const std::optional<Stretch>& stretch) {
            m_measuring = false;
            // A selection dropped meanwhile stays dropped.
            if (generation == m_selectionGeneration) {
                m_selection = stretch;
                viewport()->update();
            }
            measureDrag();
            if (!m_measuring && std::exchange(m_copyWhenMeasured, false))
                copy();
        });
}

std::optional<std::pair<int, QPointF>> PDFPageView::pointOnPage(const QPoint& viewPoint) const
{
    if (m_tops.empty())
        return std::nullopt;
    const int page = pageAt(viewPoint.y() + verticalScrollBar()->value());
    const QRect frame = pageRect(page);
    return std::pair{page, QPointF((viewPoint.x() - frame.left()) / m_scale,
                                   (viewPoint.y() - frame.top()) / m_scale)};
}

void PDFPageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    clearSelection();
    if (auto point = pointOnPage(event->position().toPoint())) {
        m_selectionPage = point->first;
        m_selectionStart = point->second;
    }
}

void PDFPageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_selectionPage)
        return QAbstractScrollArea::mouseMoveEvent(event);
    // A selection stays on the page where it began; the end is held to that page's edges.
    const int page = *m_selectionPage;
    const QRect frame = pageRect(page);
    const QPointF end((event->position().x() - frame.left()) / m_scale,
                      (event->position().y() - frame.top()) / m_scale);
    const QSizeF size = m_pointSizes[static_cast<size_t>(page)];
    const QPointF held(std::clamp(end.x(), 0.0, size.width()),
                       std::clamp(end.y(), 0.0, size.height()));
    // Only the latest place is measured: a fast drag skips the places passed meanwhile.
    m_drag = Drag{page, m_selectionStart, held};
    measureDrag();
}

void PDFPageView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    // Besides the arrows and the page keys of the scroll area: Home and End (with Ctrl or
    // without) go to the first and the last page, the space bar reads on a screen, Shift+Space
    // back one.
    QScrollBar& bar = *verticalScrollBar();
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~(Qt::KeypadModifier | Qt::ControlModifier);
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && !modifiers) {
        bar.triggerAction(event->key() == Qt::Key_Home ? QAbstractSlider::SliderToMinimum
                                                       : QAbstractSlider::SliderToMaximum);
        return;
    }
    if (event->key() == Qt::Key_Space && !(event->modifiers() & ~Qt::ShiftModifier)) {
        bar.triggerAction(event->modifiers() & Qt::ShiftModifier
                              ? QAbstractSlider::SliderPageStepSub
                              : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool PDFPageView::event(QEvent* event)
{
    // Ctrl+C copies the selection while the pages have the keyboard, before any window shortcut.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

} // namespace tollin
