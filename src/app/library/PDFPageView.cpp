#include "PDFPageView.h"

#include "Palette.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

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

// The steps of Ctrl+Plus and Ctrl+Minus, as scales of a page's own size.
constexpr double zoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0,
                                1.1,  1.25, 1.5, 1.75, 2.0,  2.5, 3.0, 4.0};

// The next step above (or below) a scale; the scale itself at the end of the steps.
double nextStep(double scale, bool in)
{
    constexpr double near = 1.005;
    if (in) {
        for (double step : zoomSteps)
            if (step > scale * near)
                return step;
    } else {
        for (auto step = std::rbegin(zoomSteps); step != std::rend(zoomSteps); ++step)
            if (*step * near < scale)
                return *step;
    }
    return scale;
}

enum class ZoomKey { none, in, out, fit };

// Ctrl+Plus (with Shift or without, as keyboards give it, or Ctrl+=), Ctrl+Minus and Ctrl+0,
// on the main keys or the keypad.
ZoomKey zoomKeyOf(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers =
        event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (modifiers != Qt::ControlModifier)
        return ZoomKey::none;
    switch (event.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return ZoomKey::in;
    case Qt::Key_Minus:
        return ZoomKey::out;
    case Qt::Key_0:
        return ZoomKey::fit;
    default:
        return ZoomKey::none;
    }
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
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    if (m_fit)
        m_scale = m_widestPage > 0 ? std::max(0.1, (width - 2.0 * margin) / m_widestPage) : 1.0;
    else
        m_scale = m_zoom;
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
    m_contentWidth = qRound(m_widestPage * m_scale) + 2 * margin;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    horizontalScrollBar()->setPageStep(width);
    horizontalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - width));
}

int PDFPageView::leftInColumn(int page) const
{
    // Pages are centred in the column, and the column in a view wider than it.
    const int width = qRound(m_pointSizes[static_cast<size_t>(page)].width() * m_scale);
    return (std::max(viewport()->width(), m_contentWidth) - width) / 2;
}

void PDFPageView::relayoutAbout(QPointF anchor)
{
    if (m_tops.empty())
        return layoutPages();
    const int page = pageAt(qRound(anchor.y()) + verticalScrollBar()->value());
    const QRect frame = pageRect(page);
    const QPointF point((anchor.x() - frame.left()) / m_scale,
                        (anchor.y() - frame.top()) / m_scale);
    layoutPages();
    horizontalScrollBar()->setValue(qRound(leftInColumn(page) + point.x() * m_scale - anchor.x()));
    verticalScrollBar()->setValue(
        qRound(m_tops[static_cast<size_t>(page)] + point.y() * m_scale - anchor.y()));
    requestVisible();
    viewport()->update();
}

void PDFPageView::zoomTo(double scale, QPointF anchor)
{
    // Held within the limits, but a scale already outside them (a fit to a very narrow or wide
    // window) is never zoomed the wrong way.
    m_zoom = std::clamp(scale, std::min(smallestZoom, m_scale), std::max(largestZoom, m_scale));
    m_fit = false;
    relayoutAbout(anchor);
}

void PDFPageView::fitWidth()
{
    m_fit = true;
    relayoutAbout(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void PDFPageView::zoomByKeys(std::optional<double> scale)
{
    const QScrollBar& bar = *verticalScrollBar();
    const bool atTop = bar.value() == bar.minimum();
    const bool atEnd = !atTop && bar.value() == bar.maximum();
    if (scale)
        zoomTo(*scale, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
    else
        fitWidth();
    if (atTop)
        verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    else if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QRect PDFPageView::pageRect(int page) const
{
    const QSizeF points = m_pointSizes[static_cast<size_t>(page)];
    const int width = qRound(points.width() * m_scale);
    const int height = qRound(points.height() * m_scale);
    const int left = leftInColumn(page) - horizontalScrollBar()->value();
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
    double ratio = devicePixelRatioF();
    // On a dense screen a page zoomed far would need more pixels than any page may have: it is
    // rendered within that many and drawn a little soft.
    const double area = double(frame.width()) * frame.height() * ratio * ratio;
    if (area > largestPageArea)
        ratio *= std::sqrt(largestPageArea / area);
    return QSize(std::max(1, qRound(frame.width() * ratio)),
                 std::max(1, qRound(frame.height() * ratio)));
}

const QImage* PDFPageView::anyRenderingOf(int page)
{
    if (const QImage* exact = m_cache.object(cacheKey(page, pixelsOf(page))))
        return exact;
    // Just after a zoom the page is drawn from a rendering at another size until its own comes.
    for (const std::uint64_t key : m_cache.keys())
        if (static_cast<int>(key >> 32) == page)
            return m_cache.object(key);
    return nullptr;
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
        watcher->setFuture(
            QtConcurrent::run([document, page, pixels] { return document->render(page, pixels); }));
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
    bool painted = false;
    for (int page = pageAt(top);
         page < static_cast<int>(m_tops.size()) && m_tops[static_cast<size_t>(page)] <= bottom;
         ++page) {
        const QRect frame = pageRect(page);
        painter.setPen(Palette::line());
        painter.drawRect(frame.adjusted(-1, -1, 0, 0));
        painter.fillRect(frame, Qt::white);
        if (const QImage* cached = anyRenderingOf(page)) {
            painter.drawImage(QRectF(frame), *cached);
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
    const double fraction =
        m_contentHeight > 0 ? double(verticalScrollBar()->value()) / m_contentHeight : 0.0;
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
    // Zoomed wider than the view, the column also scrolls sideways to a match out of sight.
    const QRectF inView = toView(match.page, area);
    if (inView.left() < 0 || inView.right() > viewport()->width())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                        qRound(inView.center().x() - viewport()->width() / 2.0));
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
    switch (zoomKeyOf(*event)) {
    case ZoomKey::in:
        return zoomByKeys(nextStep(m_scale, true));
    case ZoomKey::out:
        return zoomByKeys(nextStep(m_scale, false));
    case ZoomKey::fit:
        return zoomByKeys(std::nullopt);
    case ZoomKey::none:
        break;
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
    // Ctrl+C and the zoom keys act on the pages while they have the keyboard, before any
    // window shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (key.matches(QKeySequence::Copy) || zoomKeyOf(key) != ZoomKey::none) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void PDFPageView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return QAbstractScrollArea::wheelEvent(event);
    // A notch of a wheel (120) zooms by a fifth, a touchpad's finer steps by as much in all.
    const int delta = event->angleDelta().y();
    if (delta != 0)
        zoomTo(m_scale * std::pow(1.2, delta / 120.0), event->position());
    event->accept();
}

bool PDFPageView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        const auto& gesture = *static_cast<QNativeGestureEvent*>(event);
        if (gesture.gestureType() == Qt::ZoomNativeGesture) {
            zoomTo(m_scale * (1.0 + gesture.value()), gesture.position());
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace tollin
