#include "PDFFinder.h"

#include "PDFPageView.h"

#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tollin {

namespace {

// Whether two rectangles of text stand on one line: their vertical ranges overlap by more than
// half the smaller height.
bool sameLine(const QRectF& a, const QRectF& b)
{
    const double overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return overlap > std::min(a.height(), b.height()) / 2;
}

} // namespace

PDFFinder::PDFFinder(QObject* parent) : QObject(parent) {}

PDFFinder::~PDFFinder()
{
    // The worker may still be reading its own document; it stops at its next page.
    m_cancel.cancel();
}

void PDFFinder::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    emit queryChanged();
}

void PDFFinder::setView(PDFPageView* view, const QString& file)
{
    m_view = view;
    m_file = file;
}

PDFPageView* PDFFinder::view() const
{
    return m_view;
}

QString PDFFinder::trimmed(const QString& query)
{
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype first = 0;
    qsizetype last = query.size();
    while (first < last && blank(query[first]))
        ++first;
    while (last > first && blank(query[last - 1]))
        --last;
    return query.mid(first, last - first);
}

void PDFFinder::search()
{
    if (!m_view)
        return;
    const QString text = trimmed(m_query);
    if (!text.isEmpty() && text == m_lastQuery) {
        // Return again walks on through the same matches; while they are still being found it
        // waits for them rather than starting over.
        if (!m_matches.empty())
            step(+1);
        if (!m_matches.empty() || m_searching)
            return;
    }
    cancelSearch();
    m_lastQuery = text;
    if (text.isEmpty()) {
        setMatches({});
        return;
    }
    m_searching = true;
    const quint64 generation = m_generation;
    const QString file = m_file;
    const CancelToken cancel = m_cancel;
    auto* watcher = new QFutureWatcher<std::vector<PDFMatch>>(this);
    m_watcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (watcher == m_watcher)
            m_watcher = nullptr;
        if (generation != m_generation || watcher->future().resultCount() == 0)
            return;
        m_searching = false;
        setMatches(watcher->future().result());
    });
    watcher->setFuture(QtConcurrent::run([file, text, cancel] {
        // The document here is the worker's own: the view's stays with the window's thread.
        QPdfDocument document;
        if (document.load(file) != QPdfDocument::Error::None)
            return std::vector<PDFMatch>{};
        try {
            return findAll(document, text, cancel);
        } catch (const CancelledError&) {
            return std::vector<PDFMatch>{};
        }
    }));
}

void PDFFinder::cancelSearch()
{
    ++m_generation;
    m_cancel.cancel();
    m_cancel = CancelToken();
    m_searching = false;
    if (m_watcher) {
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
}

void PDFFinder::setMatches(std::vector<PDFMatch> matches)
{
    if (m_matches != matches) {
        m_matches = std::move(matches);
        emit matchesChanged();
    }
    if (m_view)
        m_view->setHighlights(m_matches);
    setCurrent(std::nullopt);
    if (!m_matches.empty())
        step(+1);
    emit searched();
}

void PDFFinder::setCurrent(std::optional<int> current)
{
    if (m_current == current)
        return;
    m_current = current;
    if (m_view)
        m_view->setCurrentMatch(current ? &m_matches[static_cast<size_t>(*current)] : nullptr);
    emit currentChanged();
}

void PDFFinder::step(int by)
{
    if (!m_view || m_matches.empty())
        return;
    const int count = static_cast<int>(m_matches.size());
    const int from = m_current.value_or(-1);
    // The offset may be any size; the remainder is taken of a non-negative number.
    const int next = ((from + by) % count + count) % count;
    setCurrent(next);
    m_view->scrollToMatch(m_matches[static_cast<size_t>(next)]);
}

void PDFFinder::clear()
{
    cancelSearch();
    setQuery(QString());
    m_lastQuery.clear();
    if (!m_matches.empty()) {
        m_matches.clear();
        emit matchesChanged();
    }
    setCurrent(std::nullopt);
    if (m_view) {
        m_view->setHighlights({});
        m_view->clearSelection();
    }
}

std::vector<PDFMatch> PDFFinder::findAll(QPdfDocument& document, const QString& text,
                                         const CancelToken& cancel)
{
    std::vector<PDFMatch> found;
    if (text.isEmpty())
        return found;
    // The engine's own search, asked page by page: each page is opened once for all its matches
    // with their rectangles (asking for each match's rectangles apart opens the page again for
    // every one). Without an event loop on this thread the model never searches on its own.
    QPdfSearchModel model;
    model.setDocument(&document);
    model.setSearchString(text);
    for (int page = 0; page < document.pageCount(); ++page) {
        if (cancel.isCancelled())
            throw CancelledError();
        for (const QPdfLink& link : model.resultsOnPage(page)) {
            PDFMatch match{page, {}};
            // The engine may give a rectangle per character: those of one line become one, so
            // that a mark is drawn once and has no seams.
            for (const QRectF& rect : link.rectangles()) {
                if (!match.rects.isEmpty() && sameLine(match.rects.last(), rect))
                    match.rects.last() |= rect;
                else
                    match.rects.append(rect);
            }
            found.push_back(std::move(match));
        }
    }
    return found;
}

} // namespace tollin
