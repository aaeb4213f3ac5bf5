#include "TextMeasurer.h"

#include "CodeBackgrounds.h"
#include "TextDocument.h"
#include "TranscriptColumn.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tollin {

namespace {

// Threads that lay texts out besides the one that asks: a screenful is a dozen texts or so.
constexpr std::size_t maximumHelpers = 3;

// A rough figure for what a laid-out document holds: its text, formats, and per block a layout
// with its lines and glyphs.
std::size_t estimatedCost(const QTextDocument& document, const StyledText& text)
{
    return 2048 + std::size_t(text.length()) * 96 + std::size_t(document.blockCount()) * 768 +
           text.runs().size() * 160;
}

} // namespace

LaidOutText::LaidOutText() = default;
LaidOutText::~LaidOutText() = default;

TextMeasurer::TextMeasurer(std::size_t budgetBytes) : m_budget(budgetBytes) {}
TextMeasurer::~TextMeasurer() = default;

QSizeF TextMeasurer::size(const QTextDocument& document)
{
    // Qt gives even an empty document one empty line; no text takes no room.
    if (document.isEmpty())
        return {0, 0};
    document.documentLayout()->documentSize(); // lays the whole document out
    QRectF united;
    bool any = false;
    auto unite = [&](const QRectF& rect) {
        united = any ? united.united(rect) : rect;
        any = true;
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        const QPointF origin = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            unite(QRectF(origin.x() + line.x(), origin.y() + line.y(), line.naturalTextWidth(),
                         line.height()));
        }
        // A code block's background reaches past its text; a row that ends in one would
        // otherwise cut its bottom off.
        if (auto background = CodeBackgrounds::codeBlockRect(document, block)) {
            const QRectF lines = united;
            unite(QRectF(lines.left(), background->top(), lines.width(), background->height()));
        }
    }
    if (!any)
        return {0, 0};
    return {std::ceil(std::max(0.0, united.right())), std::ceil(std::max(0.0, united.bottom()))};
}

std::shared_ptr<const LaidOutText> TextMeasurer::layout(std::shared_ptr<const StyledText> text,
                                                        double width, std::string_view lineage)
{
    const Key key{text.get(), roundedWidth(width)};
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->laid;
    }
    auto laid = std::make_shared<LaidOutText>();
    laid->width = width;
    if (!lineage.empty()) {
        const auto previous = m_latest.find(std::string(lineage));
        if (previous != m_latest.end() && previous->second->key.second == key.second) {
            const auto node = previous->second;
            const LaidOutText& before = *node->laid;
            if (const auto first = updateDocument(*before.document, *before.text, *text)) {
                laid->document = before.document;
                ++m_updates;
                const QTextBlock block = laid->document->findBlockByNumber(*first);
                laid->changedFrom =
                    block.isValid()
                        ? laid->document->documentLayout()->blockBoundingRect(block).top()
                        : size(*laid->document).height();
            }
            if (laid->document)
                drop(node);
        }
    }
    if (!laid->document)
        laid->document = makeDocument(*text, width);
    laid->size = size(*laid->document);
    laid->text = std::move(text);
    store(key, laid, lineage);
    return laid;
}

void TextMeasurer::store(const Key& key, std::shared_ptr<const LaidOutText> laid,
                         std::string_view lineage)
{
    ++m_layouts;
    const std::size_t cost = estimatedCost(*laid->document, *laid->text);
    // The node holds the text, so no other text can be made at the address of its key.
    m_order.push_front(Node{key, std::move(laid), cost, std::string(lineage)});
    m_index.emplace(key, m_order.begin());
    if (!lineage.empty())
        m_latest.insert_or_assign(std::string(lineage), m_order.begin());
    m_bytes += cost;
    while (m_bytes > m_budget && m_order.size() > 1)
        drop(std::prev(m_order.end()));
}

void TextMeasurer::prepare(std::vector<Request> requests)
{
    // Only texts made anew: a text of a lineage laid out at the same width is written into
    // that one's document, which is cheaper still and stays on this thread.
    std::erase_if(requests, [&](const Request& request) {
        if (!request.text || m_index.count({request.text.get(), roundedWidth(request.width)}))
            return true;
        const auto previous = request.lineage.empty() ? m_latest.end()
                                                      : m_latest.find(request.lineage);
        return previous != m_latest.end() &&
               previous->second->key.second == roundedWidth(request.width);
    });
    if (requests.size() < 2) // one text is laid out where it is asked for
        return;
    std::vector<std::shared_ptr<LaidOutText>> laid(requests.size());
    QThread* const home = QThread::currentThread();
    std::atomic<std::size_t> next = 0;
    // Each thread takes the next text until none is left. A document made elsewhere is handed
    // to this thread before its maker lets go of it; nothing else is shared but the texts,
    // which nobody changes.
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < requests.size();) {
            auto made = std::make_shared<LaidOutText>();
            made->width = requests[i].width;
            made->document = makeDocument(*requests[i].text, requests[i].width);
            made->size = size(*made->document);
            made->text = requests[i].text;
            if (made->document->thread() != home)
                made->document->moveToThread(home);
            laid[i] = std::move(made);
        }
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore finished;
    int helpers = 0;
    const int wanted = int(std::min<std::size_t>(requests.size() - 1, maximumHelpers));
    // Only idle threads help: a helper that waited in the queue would hold this thread up.
    while (helpers < wanted && pool->tryStart([&] {
        work();
        finished.release();
    }))
        ++helpers;
    work();
    finished.acquire(helpers);
    // A document moved here brings its layout's timers along by a queued call that owns a
    // copy of them: handled now, a document dropped before the event loop runs again leaves
    // nothing behind.
    for (const auto& made : laid) {
        QCoreApplication::sendPostedEvents(made->document.get(), QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(made->document->documentLayout(), QEvent::MetaCall);
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Key key{requests[i].text.get(), roundedWidth(requests[i].width)};
        if (!m_index.count(key)) // the same text may have been asked for twice
            store(key, std::move(laid[i]), requests[i].lineage);
    }
}

void TextMeasurer::drop(std::list<Node>::iterator node)
{
    m_bytes -= node->cost;
    m_index.erase(node->key);
    if (!node->lineage.empty())
        if (const auto latest = m_latest.find(node->lineage);
            latest != m_latest.end() && latest->second == node)
            m_latest.erase(latest);
    m_order.erase(node);
}

} // namespace tollin
