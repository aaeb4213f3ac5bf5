#include "PDFFinder.h"

#include "Files.h"
#include "PDFPageView.h"

#include <QElapsedTimer>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace tollin {

namespace {

// Whether two rectangles of text stand on one line: their vertical ranges overlap by more than
// half the smaller height.
bool sameLine(const QRectF& a, const QRectF& b)
{
    const double overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return overlap > std::min(a.height(), b.height()) / 2;
}

// The text as the engine writes a page's text: each line ends with a carriage return and a line
// feed, so a line break of the query (as a copy from the page gives it, or as typed elsewhere)
// is taken in that form.
QString withEngineLineBreaks(const QString& text)
{
    QString engine;
    engine.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (text[index] == u'\r' || text[index] == u'\n') {
            if (text[index] == u'\r' && index + 1 < text.size() && text[index + 1] == u'\n')
                ++index;
            engine += QStringLiteral("\r\n");
        } else {
            engine += text[index];
        }
    }
    return engine;
}

} // namespace

std::shared_ptr<const HeldFile> HeldFile::open(const std::filesystem::path& file)
{
    const int descriptor = openRegularFile(file);
    if (descriptor < 0)
        return nullptr;
    return std::shared_ptr<const HeldFile>(new HeldFile(descriptor));
}

HeldFile::HeldFile(int descriptor)
    : m_descriptor(descriptor), m_path(QStringLiteral("/proc/self/fd/%1").arg(descriptor))
{}

HeldFile::~HeldFile()
{
    ::close(m_descriptor);
}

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

void PDFFinder::setView(PDFPageView* view, std::shared_ptr<const HeldFile> file)
{
    m_view = view;
    m_file = std::move(file);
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
        // walks through those found so far, or waits for the first, rather than starting over.
        if (!m_matches.empty())
            step(+1);
        if (!m_matches.empty() || m_searching)
            return;
    }
    cancelSearch();
    m_lastQuery = text;
    setSearching(!text.isEmpty());
    resetMatches();
    if (text.isEmpty()) {
        emit searched();
        return;
    }
    const std::shared_ptr<const HeldFile> file = m_file;
    const CancelToken cancel = m_cancel;
    auto* watcher = new QFutureWatcher<std::vector<PDFMatch>>(this);
    m_watcher = watcher;
    // Both connections go with the watcher's disconnection when the search is superseded.
    connect(watcher, &QFutureWatcherBase::resultsReadyAt, this, [this, watcher](int from, int to) {
        for (int index = from; index < to; ++index)
            appendMatches(watcher->future().resultAt(index));
    });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_watcher = nullptr;
        setSearching(false);
        if (m_owedStep && !m_matches.empty()) {
            const int count = static_cast<int>(m_matches.size());
            select((*std::exchange(m_owedStep, std::nullopt) % count + count) % count);
        }
        emit searched();
    });
    watcher->setFuture(QtConcurrent::run(
        [file, text, cancel](QPromise<std::vector<PDFMatch>>& promise) {
            // The document here is the worker's own: the view's stays with the view's work.
            QPdfDocument document;
            if (!file || document.load(file->path()) != QPdfDocument::Error::None)
                return;
            try {
                findAll(document, text, cancel, [&promise](std::vector<PDFMatch> batch) {
                    promise.addResult(std::move(batch));
                });
            } catch (const CancelledError&) {
            }
        }));
}

void PDFFinder::cancelSearch()
{
    m_cancel.cancel();
    m_cancel = CancelToken();
    m_owedStep.reset();
    setSearching(false);
    if (m_watcher) {
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
}

void PDFFinder::setSearching(bool searching)
{
    if (m_searching == searching)
        return;
    m_searching = searching;
    emit searchingChanged();
}

void PDFFinder::resetMatches()
{
    setCurrent(std::nullopt);
    if (!m_matches.empty()) {
        m_matches.clear();
        emit matchesChanged();
    }
    if (m_view)
        m_view->updateHighlights();
}

void PDFFinder::appendMatches(std::vector<PDFMatch> batch)
{
    // The worker opens the file that the view opened; a file written over in place while open
    // (not replaced) may give it pages the view does not have, which are no place to go to.
    if (m_view)
        std::erase_if(batch, [pages = m_view->pageCount()](const PDFMatch& match) {
            return match.page < 0 || match.page >= pages;
        });
    if (batch.empty())
        return;
    const bool first = m_matches.empty();
    const int firstPage = batch.front().page;
    const int lastPage = batch.back().page;
    m_matches.insert(m_matches.end(), std::make_move_iterator(batch.begin()),
                     std::make_move_iterator(batch.end()));
    emit matchesChanged();
    if (m_view)
        m_view->updateHighlights(firstPage, lastPage);
    // The first match is selected as soon as it is found; later batches leave the place alone,
    // unless a step went past the last match found before them.
    if (first)
        step(+1);
    else if (m_owedStep && *m_owedStep >= 0 && *m_owedStep < static_cast<int>(m_matches.size()))
        select(*std::exchange(m_owedStep, std::nullopt));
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
    const int to = m_owedStep.value_or(m_current.value_or(-1)) + by;
    // While pages are still being read, what lies past either end of the matches found so far
    // is not known yet: the step waits for the match it goes to, or for the whole count.
    if (m_searching && (to < 0 || to >= count)) {
        m_owedStep = to;
        return;
    }
    m_owedStep.reset();
    // The offset may be any size; the remainder is taken of a non-negative number.
    select((to % count + count) % count);
}

void PDFFinder::select(int index)
{
    setCurrent(index);
    if (m_view)
        m_view->scrollToMatch(m_matches[static_cast<size_t>(index)]);
}

void PDFFinder::clear()
{
    cancelSearch();
    setQuery(QString());
    m_lastQuery.clear();
    resetMatches();
    if (m_view)
        m_view->clearSelection();
}

void PDFFinder::findAll(QPdfDocument& document, const QString& text, const CancelToken& cancel,
                        const std::function<void(std::vector<PDFMatch>)>& sink)
{
    if (text.isEmpty())
        return;
    // The engine's own search, asked page by page: each page is opened once for all its matches
    // with their rectangles (asking for each match's rectangles apart opens the page again for
    // every one). Without an event loop on this thread the model never searches on its own.
    QPdfSearchModel model;
    model.setDocument(&document);
    model.setSearchString(withEngineLineBreaks(text));
    std::vector<PDFMatch> batch;
    bool sentAny = false;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    const int pages = document.pageCount();
    for (int page = 0; page < pages; ++page) {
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
            batch.push_back(std::move(match));
        }
        // The first match goes at once, to be shown while the rest are found; after it, a batch
        // now and then keeps the window's share of the work small.
        if (!batch.empty() && (!sentAny || sinceBatch.hasExpired(batchMilliseconds))) {
            sink(std::exchange(batch, {}));
            sentAny = true;
            sinceBatch.restart();
        }
    }
    if (!batch.empty())
        sink(std::move(batch));
}

std::vector<PDFMatch> PDFFinder::findAll(QPdfDocument& document, const QString& text,
                                         const CancelToken& cancel)
{
    std::vector<PDFMatch> found;
    findAll(document, text, cancel, [&found](std::vector<PDFMatch> batch) {
        found.insert(found.end(), std::make_move_iterator(batch.begin()),
                     std::make_move_iterator(batch.end()));
    });
    return found;
}

} // namespace tollin
