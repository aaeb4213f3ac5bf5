#include "TranscriptTableController.h"

#include "MessageRowView.h"
#include "Motion.h"
#include "SlimScroller.h"
#include "ToolRowView.h"
#include "ToolRunRowView.h"
#include "TranscriptColumn.h"
#include "TurnFooterRowView.h"
#include "UTF8.h"
#include "WorkingRowView.h"

#include <QAbstractEventDispatcher>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <unordered_set>

namespace tollin {

namespace {

constexpr double toolHeight = 26;
constexpr double footerHeight = 34;
// A hand-over waits at most this long for the next frame.
constexpr int frameMilliseconds = 16;
// Item lists at least this long are released on a worker thread.
constexpr std::size_t releasedElsewhere = 4096;

// Freeing tens of thousands of items takes milliseconds that a streamed chunk's frame does not
// have. The list is handed over whole; items it shares with other lists are never changed
// (another list changes its own copy), so the worker only drops its hold on them.
void release(TranscriptItems items)
{
    if (items.size() < releasedElsewhere)
        return;
    auto old = std::make_shared<TranscriptItems>(std::move(items));
    QThreadPool::globalInstance()->start([old] { *old = TranscriptItems(); });
}

} // namespace

TranscriptTableController::TranscriptTableController(Typography typography, Appearance appearance,
                                                     QWidget* parent)
    : QAbstractScrollArea(parent), m_typography(std::move(typography)), m_appearance(appearance),
      m_applicationAppearance(currentAppearance()), m_text(m_typography)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar keeps the range and the value and takes the wheel and the keys; the person
    // sees the slim scroller over the rows' trailing margin instead.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    m_scroller = new SlimScroller(verticalScrollBar(), m_appearance, this);
    viewport()->setAutoFillBackground(true);
    applyPaper();

    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &TranscriptTableController::applyPending);
    m_fillMargin.setSingleShot(true);
    m_fillMargin.setInterval(fillMarginDelay);
    connect(&m_fillMargin, &QTimer::timeout, this, [this] { layoutRows(); });
    m_ahead.setSingleShot(true);
    m_ahead.setInterval(0);
    connect(&m_ahead, &QTimer::timeout, this, &TranscriptTableController::layOutAhead);
    // The dispatcher says when the loop has nothing left to do; a slice then runs, and the next
    // one once the loop is idle again, after whatever arrived meanwhile.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (layingOutAhead() && !m_ahead.isActive())
                m_ahead.start();
        });
    m_sinceApply.start();
    m_tops.assign(1, 0);
}

TranscriptTableController::~TranscriptTableController() = default;

double TranscriptTableController::contentWidth() const
{
    // The rows take the whole width; the scroller lies over their trailing margin, so showing or
    // hiding it changes no height.
    return width();
}

void TranscriptTableController::setFollowsTail(bool follows)
{
    const bool turnsOn = follows && !m_followsTail;
    m_followsTail = follows;
    if (!turnsOn)
        return;
    // Sent back to the end (a prompt sent, the jump to the end), the person has left a revealed
    // hit as by scrolling: the next update must not take them back to it.
    if (m_found) {
        m_found.reset();
        clearMarks();
    }
    scrollToTail();
}

void TranscriptTableController::setScrollerInset(double inset)
{
    if (inset == m_scrollerInset)
        return;
    m_scrollerInset = inset;
    placeScroller();
}

void TranscriptTableController::placeScroller()
{
    const int height = std::max(0, this->height() - int(std::ceil(m_scrollerInset)));
    m_scroller->place({width() - SlimScroller::thickness, 0, SlimScroller::thickness, height});
    m_scroller->raise();
}

void TranscriptTableController::applyPaper()
{
    QPalette palette = viewport()->palette();
    const QColor paper = AssetCatalogue::application().resolvedColor("Paper", m_appearance);
    palette.setColor(QPalette::Window, paper);
    palette.setColor(QPalette::Base, paper);
    viewport()->setPalette(palette);
    setPalette(palette);
}

void TranscriptTableController::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Only a window hears of the application's new palette; the widgets in it hear that their
    // own changed.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        followAppearance();
}

void TranscriptTableController::followAppearance()
{
    const Appearance application = currentAppearance();
    if (application == m_applicationAppearance)
        return;
    m_applicationAppearance = application;
    if (application == m_appearance)
        return;
    m_appearance = application;
    m_typography.resolveColors(AssetCatalogue::application(), m_appearance);
    m_text.setTypography(m_typography);
    applyPaper();
    m_scroller->setAppearance(m_appearance);
    // Spare views were made in the old colours; the views in view take the new ones and are
    // configured again with texts made in them.
    for (auto& [kind, views] : m_spare)
        for (QWidget* view : views)
            delete view;
    m_spare.clear();
    for (auto& [id, slot] : m_views) {
        if (slot.view)
            applyColors(slot.view);
        slot.shown.reset();
    }
    layoutRows();
}

void TranscriptTableController::applyColors(QWidget* view) const
{
    switch (ViewKind(view->property("tollinKind").toInt())) {
    case ViewKind::message:
        static_cast<MessageRowView*>(view)->setColors(m_typography, m_appearance);
        break;
    case ViewKind::tool:
        static_cast<ToolRowView*>(view)->setColors(m_typography);
        break;
    case ViewKind::turnFooter:
        static_cast<TurnFooterRowView*>(view)->setColors(m_typography, m_appearance);
        break;
    case ViewKind::toolRun:
        static_cast<ToolRunRowView*>(view)->setColors(m_typography);
        break;
    case ViewKind::working:
        static_cast<WorkingRowView*>(view)->setColors(m_typography.muted, m_appearance);
        break;
    }
}

void TranscriptTableController::setBottomInset(double inset)
{
    if (inset == m_bottomInset)
        return;
    m_bottomInset = inset;
    updateScrollRange();
    if (m_followsTail)
        scrollToTail();
}

void TranscriptTableController::update(TranscriptItems items,
                                       std::optional<TranscriptActivity> activity,
                                       std::optional<std::size_t> unchangedBefore)
{
    // Hand-overs coalesced into one frame keep a hint only while every one of them gave one.
    if (m_pending)
        unchangedBefore = m_pending->unchanged && unchangedBefore
                              ? std::optional(std::min(*m_pending->unchanged, *unchangedBefore))
                              : std::nullopt;
    m_pending = Pending{0, std::move(items), unchangedBefore};
    m_activity = activity;
    schedule();
}

void TranscriptTableController::update(std::size_t from, TranscriptItems tail,
                                       std::optional<TranscriptActivity> activity)
{
    if (!m_pending) {
        from = std::min(from, m_items.size());
        m_pending = Pending{from, std::move(tail), from};
    } else {
        // Spliced into what waits: the pending items up to `from`, then the new tail.
        Pending& pending = *m_pending;
        from = std::min(from, pending.from + pending.tail.size());
        if (from < pending.from) {
            pending.from = from;
            pending.tail = std::move(tail);
        } else {
            pending.tail.cut(from - pending.from);
            pending.tail.append(std::move(tail));
        }
        if (pending.unchanged)
            pending.unchanged = std::min(*pending.unchanged, from);
    }
    m_activity = activity;
    schedule();
}

void TranscriptTableController::schedule()
{
    // Not shown, the table has no final width yet: what it measured now it would measure again
    // once shown. The items wait for the show.
    if (!isVisible())
        return;
    if (!m_frame.isActive()) {
        const auto since = m_sinceApply.elapsed();
        m_frame.start(int(std::max<qint64>(0, frameMilliseconds - since)));
    }
}

void TranscriptTableController::applyPending()
{
    if (!m_pending || contentWidth() <= 1 || !isVisible())
        return;
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    const std::size_t from = pending.from;
    const std::size_t count = from + pending.tail.size();
    const auto newItem = [&](std::size_t i) -> const TranscriptItem& {
        return i < from ? m_items[i] : pending.tail[i - from];
    };
    std::optional<std::size_t> unchanged = pending.unchanged;
    const std::string* oldFirst = m_items.empty() ? nullptr : &m_items.front().id();
    const std::string* newFirst = count == 0 ? nullptr : &newItem(0).id();
    if ((oldFirst == nullptr) != (newFirst == nullptr) || (oldFirst && *oldFirst != *newFirst)) {
        m_expandedRuns.clear();
        unchanged.reset();
    }
    // A hint holds only as far as both lists reach, and a last unchanged item that is not the
    // same one shows it wrong: then every row is compared.
    if (unchanged) {
        const std::size_t last = std::min({*unchanged, m_items.size(), count});
        if (last == 0 || m_rows.empty() || newItem(last - 1).id() != m_items[last - 1].id() ||
            newItem(last - 1).revision != m_items[last - 1].revision)
            unchanged.reset();
        else
            unchanged = last;
    }
    const auto [kept, rowsFrom] =
        unchanged ? keptBefore(*unchanged) : std::pair<std::size_t, std::size_t>();
    // The replaced items move out whole: the old rows' keys point into them until the diff is
    // done, and the items before `from` are not touched at all.
    TranscriptItems replaced = m_items.cut(from);
    m_items.append(std::move(pending.tail));
    apply(TranscriptRow::rows(m_items, m_expandedRuns, m_activity, rowsFrom), kept,
          OldItems{m_items, from, replaced}, !unchanged);
    release(std::move(replaced));
    ++m_applies;
    m_sinceApply.restart();
    settleScroll();
    layoutRows();
}

void TranscriptTableController::reload()
{
    ++m_reloads;
    for (auto& [id, slot] : m_views)
        slot.shown.reset();
    const std::size_t count = m_rows.size();
    m_measuredWidth = contentWidth();
    m_heights.assign(count, 0);
    m_exact.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        m_heights[i] = guess(i, std::nullopt);
    m_tops.assign(count + 1, 0);
    rebuildTops(0);
    updateScrollRange();
}

void TranscriptTableController::forget(const TranscriptRow& row)
{
    const auto forgetItem = [&](const TranscriptItem& item) {
        m_text.forget(item.id());
        m_heightCache.forget(item.id());
        m_userWidths.erase(item.id());
        m_cuts.erase(item.id());
    };
    if (const auto* item = row.asItem())
        forgetItem(m_items[item->index]);
    else if (const ToolRun* run = row.asTools())
        for (std::size_t k = 0; k < run->count(); ++k)
            forgetItem(m_items[run->first + k]);
}

std::pair<std::size_t, std::size_t>
TranscriptTableController::keptBefore(std::size_t unchanged) const
{
    // A run of tool items could take in the items after it: start before the run.
    std::size_t from = unchanged;
    while (from > 0 && std::holds_alternative<TranscriptItem::Tool>(m_items[from - 1].kind))
        --from;
    // Rows follow their items in order, a run's row before the rows of its opened items, and
    // the working row last.
    const auto firstItem = [](const TranscriptRow& row) {
        if (const auto* item = row.asItem())
            return item->index;
        if (const ToolRun* run = row.asTools())
            return run->first;
        return std::numeric_limits<std::size_t>::max();
    };
    const auto row = std::partition_point(m_rows.begin(), m_rows.end(),
                                          [&](const auto& r) { return firstItem(r) < from; });
    return {std::size_t(row - m_rows.begin()), from};
}

void TranscriptTableController::apply(std::vector<TranscriptRow> rows, std::size_t kept,
                                      const OldItems& oldItems, bool unhinted)
{
    m_insertedFrom = m_insertedCount = 0;
    m_removedHeight = 0;
    m_lastRedrawn.clear();
    m_lastRebuilt = rows.size();
    std::vector<TranscriptRow> old; // the replaced rows, from `kept` on
    if (kept == 0) {
        old = std::move(m_rows);
        m_rows = std::move(rows);
    } else {
        old.assign(std::make_move_iterator(m_rows.begin() + std::ptrdiff_t(kept)),
                   std::make_move_iterator(m_rows.end()));
        m_rows.erase(m_rows.begin() + std::ptrdiff_t(kept), m_rows.end());
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    }
    const std::size_t oldCount = kept + old.size();
    const std::size_t newCount = m_rows.size();
    const auto oldRow = [&](std::size_t i) -> const TranscriptRow& { return old[i - kept]; };
    const auto oldKey = [&](std::size_t i) { return keyOf(oldItems, oldRow(i)); };
    const auto newKey = [&](std::size_t i) { return keyOf(m_rows[i]); };

    // The caches know an item by its id and revision. A transcript put in place of another
    // numbers its items from the start as well, so an item may come with the id and revision
    // of one kept from before and say something else: another list drops everything kept, and
    // every item that is not the one its row showed is forgotten.
    if (oldCount == 0 || newCount == 0 || (kept == 0 && oldKey(0) != newKey(0))) {
        for (auto it = m_views.begin(); it != m_views.end();) {
            auto next = std::next(it);
            recycle(it->first);
            it = next;
        }
        m_text.clear();
        m_heightCache.clear();
        m_userWidths.clear();
        m_cuts.clear();
        reload();
        return;
    }

    const std::size_t shorter = std::min(oldCount, newCount);
    std::size_t head = kept;
    while (head < shorter && oldKey(head) == newKey(head))
        ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && oldKey(oldCount - 1 - tail) == newKey(newCount - 1 - tail))
        ++tail;

    // A row matched by id may show another item: one put in place of the item it showed, under
    // the same id. Where the transcript said what changed, only an item at the same revision
    // that is neither that item nor equal to it can be one (a changed item's new revision is a
    // new key to the caches, and a streamed message keeps its rendered blocks). Without that
    // word, any item that differs may be one, at whatever revision: the caches may hold an
    // earlier transcript's item at the revision it comes with.
    const auto putInPlace = [&](std::size_t o, std::size_t n) {
        return (unhinted || oldItems[o].revision == m_items[n].revision) &&
               !oldItems.same(o, m_items, n);
    };
    const auto replaces = [&](std::size_t n, std::size_t o) {
        if (const auto* item = m_rows[n].asItem())
            return putInPlace(oldRow(o).asItem()->index, item->index);
        if (const ToolRun* run = m_rows[n].asTools()) {
            const ToolRun& before = *oldRow(o).asTools();
            for (std::size_t k = 0; k < std::min(run->count(), before.count()); ++k)
                if (putInPlace(before.first + k, run->first + k))
                    return true;
        }
        return false;
    };
    std::vector<std::size_t> redraw;
    const auto compare = [&](std::size_t n, std::size_t o) {
        const bool replaced = replaces(n, o);
        if (replaced) {
            forget(m_rows[n]);
            if (const auto found = m_views.find(newKey(n).text()); found != m_views.end())
                found->second.shown.reset();
        }
        if (replaced || !m_rows[n].sameContent(oldRow(o)))
            redraw.push_back(n);
    };
    for (std::size_t i = kept; i < head; ++i)
        compare(i, i);
    for (std::size_t k = 0; k < tail; ++k)
        compare(newCount - tail + k, oldCount - tail + k);
    for (std::size_t i = head; i < newCount - tail; ++i)
        forget(m_rows[i]);
    const std::size_t removed = oldCount - tail - head;
    const std::size_t inserted = newCount - tail - head;
    if (removed == 0 && inserted == 0 && redraw.empty())
        return;
    m_insertedFrom = head;
    m_insertedCount = inserted;
    for (std::size_t i = head; i < oldCount - tail; ++i)
        m_removedHeight += m_heights[i];

    // Removed rows give their views back; the views of rows that stay keep their rows.
    for (std::size_t i = head; i < oldCount - tail; ++i)
        recycle(oldKey(i).text());

    // The heights before the change stay where they are; only what follows it moves.
    const auto tailFrom = std::ptrdiff_t(oldCount - tail);
    const std::vector<double> tailHeights(m_heights.begin() + tailFrom, m_heights.end());
    const std::vector<char> tailExact(m_exact.begin() + tailFrom, m_exact.end());
    m_heights.resize(head);
    m_exact.resize(head);
    m_heights.resize(head + inserted, 0);
    m_exact.resize(head + inserted, 0);
    m_heights.insert(m_heights.end(), tailHeights.begin(), tailHeights.end());
    m_exact.insert(m_exact.end(), tailExact.begin(), tailExact.end());
    for (std::size_t i = head; i < head + inserted; ++i)
        m_heights[i] = guess(i, std::nullopt);

    for (const std::size_t i : redraw) {
        if (const ToolRun* run = m_rows[i].asTools()) {
            const auto found = m_views.find(newKey(i).text());
            if (found != m_views.end())
                if (auto* view = qobject_cast<ToolRunRowView*>(found->second.view)) {
                    view->configure(*run, m_items);
                    found->second.shown = m_rows[i];
                    continue;
                }
        }
        // A changed row keeps its height as the estimate until it is in view: a streamed
        // message grows a little at a time.
        m_heights[i] = guess(i, m_heights[i]);
        m_lastRedrawn.push_back(i);
    }
    std::sort(m_lastRedrawn.begin(), m_lastRedrawn.end());

    std::size_t moved = head;
    for (const std::size_t i : m_lastRedrawn)
        moved = std::min(moved, i);
    m_tops.resize(newCount + 1);
    rebuildTops(moved);
    updateScrollRange();
}

bool TranscriptTableController::RowKey::is(std::string_view rowID) const
{
    if (!run)
        return rowID == id;
    constexpr std::string_view prefix = "tools-";
    return rowID.size() == prefix.size() + id.size() && rowID.substr(0, prefix.size()) == prefix &&
           rowID.substr(prefix.size()) == id;
}

std::string TranscriptTableController::RowKey::text() const
{
    return run ? "tools-" + std::string(id) : std::string(id);
}

template <typename Items>
TranscriptTableController::RowKey TranscriptTableController::keyOf(const Items& items,
                                                                   const TranscriptRow& row)
{
    if (const auto* item = row.asItem())
        return {items[item->index].id(), false};
    if (const ToolRun* run = row.asTools())
        return {run->revisions.empty() ? std::string_view() : items[run->first].id(), true};
    return {"working", false};
}

std::optional<std::size_t> TranscriptTableController::rowWithID(std::string_view id) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (keyOf(m_rows[i]).is(id))
            return i;
    return std::nullopt;
}

double TranscriptTableController::guess(std::size_t row, std::optional<double> previous)
{
    const double width = contentWidth();
    const auto& value = m_rows[row];
    m_exact[row] = 1;
    if (width <= 1) {
        m_exact[row] = 0;
        return toolHeight;
    }
    if (value.asWorking())
        return footerHeight;
    if (value.asTools())
        return toolHeight;
    const TranscriptItem& item = m_items[value.asItem()->index];
    if (std::holds_alternative<TranscriptItem::Tool>(item.kind) ||
        std::holds_alternative<TranscriptItem::TurnEnd>(item.kind))
        return measure(item, width);
    // A table just opened has measured nothing: no lookups for tens of thousands of rows.
    if (m_heightCache.size() > 0)
        if (const auto known = m_heightCache.find(shown(item), width))
            return *known;
    m_exact[row] = 0;
    return previous ? *previous : estimate(value);
}

const TranscriptItem& TranscriptTableController::shown(const TranscriptItem& item)
{
    const std::string* text = messageText(item.kind);
    if (!text || text->size() <= laidOutStep)
        return item;
    Cut& cut = m_cuts[item.id()];
    if (text->size() <= cut.extent)
        return item;
    if (cut.item && cut.source == item.revision)
        return *cut.item;
    // Cut after a line feed in the second half of the extent where there is one, so that
    // paragraphs stay whole; else before a character that starts a UTF-8 sequence.
    std::size_t end = cut.extent;
    const std::size_t feed = std::string_view(*text).substr(0, end).rfind('\n');
    if (feed != std::string_view::npos && feed >= end / 2)
        end = feed + 1;
    else
        end = utf8BoundaryAtOrBefore(*text, end);
    const std::string_view prefix = std::string_view(*text).substr(0, end);
    cut.source = item.revision;
    // Text streamed beyond the cut leaves what is laid out as it was.
    if (cut.item && *messageText(cut.item->kind) == prefix)
        return *cut.item;
    // Revisions of their own, below the items' (which start at 0), so that no cache mistakes a
    // cut for the whole text or for another cut.
    cut.item.emplace(item.id(), withMessageText(item.kind, std::string(prefix)), --m_cutRevisions);
    return *cut.item;
}

bool TranscriptTableController::layOutMoreOfShownRows()
{
    const double bottom = scrollY() + viewport()->height();
    const auto first = rowAt(scrollY());
    if (!first)
        return false;
    bool more = false;
    for (std::size_t i = *first; i < m_rows.size() && m_tops[i] < bottom; ++i) {
        const auto* row = m_rows[i].asItem();
        if (!row || m_tops[i + 1] > bottom)
            continue;
        const TranscriptItem& item = m_items[row->index];
        const auto cut = m_cuts.find(item.id());
        const std::string* text = messageText(item.kind);
        if (cut == m_cuts.end() || !text || text->size() <= cut->second.extent)
            continue;
        cut->second.extent += laidOutStep;
        partGrew(i, cut->second);
        more = true;
    }
    return more;
}

void TranscriptTableController::partGrew(std::size_t row, Cut& cut)
{
    cut.item.reset();
    m_exact[row] = 0;
    // A view that drew the shorter part draws it until it is given the longer one.
    if (const auto view = m_views.find(keyOf(m_rows[row]).text()); view != m_views.end())
        view->second.shown.reset();
}

void TranscriptTableController::planAhead(double motion)
{
    // A fling moves about as far each frame as the frame before: the next frame lands where the
    // same step goes on from here, give or take what measuring the rows on the way moves the
    // end by. A screenful and half a screen around it: a guess further off is mostly wasted.
    m_ahead.stop();
    const double height = viewport()->height();
    const double landing = scrollY() + motion;
    m_aheadTop = std::max(0.0, landing - height / 2);
    m_aheadBottom = std::min(tableHeight(), landing + height * 1.5);
}

void TranscriptTableController::layOutAhead()
{
    const double width = contentWidth();
    const auto first = rowAt(m_aheadTop);
    if (!first || width <= 1 || !isVisible() || m_aheadTop >= tableHeight()) {
        m_aheadBottom = m_aheadTop;
        return;
    }
    std::vector<std::size_t> rows;
    std::vector<TextMeasurer::Request> texts;
    std::size_t i = *first;
    for (; i < m_rows.size() && m_tops[i] < m_aheadBottom; ++i) {
        if (rows.size() == rowsAheadPerSlice)
            break;
        const auto* row = m_rows[i].asItem();
        if (m_exact[i] || !row || kindOf(m_rows[i]) != ViewKind::message)
            continue;
        const TranscriptItem& item = shown(m_items[row->index]);
        if (m_heightCache.find(item, width))
            continue;
        const double text = textWidth(item, width);
        texts.push_back({m_text.text(item, text), text, item.id()});
        rows.push_back(i);
    }
    m_aheadTop = i < m_rows.size() ? m_tops[i] : tableHeight();
    // The texts are laid out together, on several threads, and the heights kept for the frame
    // that reaches them; the table's own heights and totals change only then.
    m_measurer.prepare(std::move(texts));
    for (const std::size_t row : rows)
        measured(row);
    m_rowsAhead += int(rows.size());
}

double TranscriptTableController::measured(std::size_t row)
{
    const double width = contentWidth();
    if (width <= 1)
        return toolHeight;
    const auto& value = m_rows[row];
    if (!value.asItem())
        return guess(row, std::nullopt);
    return m_heightCache.height(
        shown(m_items[value.asItem()->index]), width,
        [this](const TranscriptItem& item, double w) { return measure(item, w); });
}

double TranscriptTableController::estimate(const TranscriptRow& row) const
{
    const auto& kind = m_items[row.asItem()->index].kind;
    if (std::holds_alternative<TranscriptItem::Tool>(kind))
        return toolHeight;
    if (std::holds_alternative<TranscriptItem::TurnEnd>(kind))
        return footerHeight;
    // About seven pixels a character and twenty a line, and half a line more for each line
    // feed, which Markdown has about every eighty bytes: close enough that the scroller hardly
    // moves once the row is measured. The text itself is not read: every row of a long
    // transcript is estimated when it is handed over, and reading 90 MB of text scattered over
    // the heap would take longer than the first frame may.
    const std::string* whole = messageText(kind);
    std::size_t size = whole ? whole->size() : 0;
    if (const auto cut = m_cuts.find(m_items[row.asItem()->index].id()); cut != m_cuts.end())
        size = std::min(size, cut->second.extent);
    const double length = whole ? double(size) : 80;
    const double lines = whole ? std::round(length / 80) : 3; // whole pixels, as measured rows
    const bool user = std::holds_alternative<TranscriptItem::User>(kind);
    const double width = user ? TranscriptColumn::userTextLimit(contentWidth())
                              : TranscriptColumn::of(contentWidth()).width;
    const double perLine = std::max(1.0, width / 7);
    return (std::ceil(length / perLine) + lines * 0.5) * 20 + 16 + (user ? 20 : 0);
}

double TranscriptTableController::measure(const TranscriptItem& item, double width)
{
    if (std::holds_alternative<TranscriptItem::TurnEnd>(item.kind))
        return footerHeight;
    if (std::holds_alternative<TranscriptItem::Tool>(item.kind))
        return toolHeight;
    const double text = textWidth(item, width);
    const QSizeF size = m_measurer.measure(m_text.text(item, text), text, item.id());
    if (std::holds_alternative<TranscriptItem::User>(item.kind)) {
        m_userWidths[item.id()] = {item.revision, roundedWidth(width), size.width()};
        return size.height() + 16 + 20;
    }
    return size.height() + 16;
}

double TranscriptTableController::textWidth(const TranscriptItem& item, double width)
{
    return std::holds_alternative<TranscriptItem::User>(item.kind)
               ? TranscriptColumn::userTextLimit(width)
               : TranscriptColumn::of(width).width;
}

double TranscriptTableController::userWidth(const TranscriptItem& item)
{
    const double width = contentWidth();
    const auto lookup = [&]() -> std::optional<double> {
        const auto found = m_userWidths.find(item.id());
        if (found != m_userWidths.end() && found->second.revision == item.revision &&
            found->second.width == roundedWidth(width))
            return found->second.textWidth;
        return std::nullopt;
    };
    if (const auto known = lookup())
        return *known;
    measure(item, width);
    return lookup().value_or(TranscriptColumn::userTextLimit(width));
}

void TranscriptTableController::rebuildTops(std::size_t from)
{
    m_tops.resize(m_heights.size() + 1);
    for (std::size_t i = from; i < m_heights.size(); ++i)
        m_tops[i + 1] = m_tops[i] + m_heights[i];
}

double TranscriptTableController::rowTop(std::size_t row) const
{
    return m_tops[row];
}

double TranscriptTableController::tableHeight() const
{
    return m_tops.back();
}

double TranscriptTableController::scrollY() const
{
    return verticalScrollBar()->value();
}

double TranscriptTableController::bottomPosition() const
{
    return std::max(0.0, tableHeight() - viewport()->height() + m_bottomInset);
}

bool TranscriptTableController::atTail() const
{
    return bottomPosition() - tailTolerance <= scrollY();
}

std::optional<std::size_t> TranscriptTableController::rowAt(double y) const
{
    if (m_rows.empty())
        return std::nullopt;
    const auto after = std::upper_bound(m_tops.begin() + 1, m_tops.end() - 1, y);
    return std::size_t(after - (m_tops.begin() + 1));
}

QWidget* TranscriptTableController::viewForRow(std::size_t row) const
{
    if (row >= m_rows.size())
        return nullptr;
    const auto found = m_views.find(keyOf(m_rows[row]).text());
    return found == m_views.end() ? nullptr : found->second.view;
}

void TranscriptTableController::updateScrollRange()
{
    auto* bar = verticalScrollBar();
    const bool was = m_scrollingByTable;
    m_scrollingByTable = true;
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setRange(0, int(std::ceil(bottomPosition())));
    m_scrollingByTable = was;
}

void TranscriptTableController::setScrollY(double y)
{
    const bool was = m_scrollingByTable;
    m_scrollingByTable = true;
    verticalScrollBar()->setValue(int(std::lround(y)));
    m_scrollingByTable = was;
}

void TranscriptTableController::scroll(double y, double margin)
{
    setScrollY(std::clamp(y - margin, 0.0, bottomPosition()));
}

void TranscriptTableController::personScrollTo(double y)
{
    verticalScrollBar()->setValue(int(std::lround(y)));
}

void TranscriptTableController::scrollContentsBy(int, int dy)
{
    viewport()->scroll(0, dy);
    // Where the person lands at the end, the rows that come into view may measure otherwise
    // than estimated and move the end away from under them: they asked for the end.
    const bool toTheEnd = !m_scrollingByTable && atTail();
    const bool wasPersonScrolling = m_personScrolling;
    m_personScrolling = !m_scrollingByTable;
    // A jump of more than a screen (a fling, the scroller dragged) lands where no row was made:
    // the rows in view are made now, the margin's once the jumps stop, so that a frame's work
    // stays that of one screenful however fast the person scrolls.
    if (std::abs(dy) > viewport()->height()) {
        layoutRows(0);
        m_fillMargin.start();
        if (!m_scrollingByTable)
            planAhead(-dy);
    } else {
        layoutRows();
    }
    m_personScrolling = wasPersonScrolling;
    if (m_scrollingByTable)
        return;
    if (toTheEnd && !atTail())
        scrollToTail();
    // The person reached the end of what is laid out of a long message: lay out the next part.
    if (layOutMoreOfShownRows())
        layoutRows();
    // The person scrolled: a revealed hit has been seen, and where they stopped decides
    // whether the tail is followed.
    if (m_found) {
        m_found.reset();
        clearMarks();
    }
    applyTailRule();
}

void TranscriptTableController::clearMarks()
{
    for (auto& [id, slot] : m_views)
        if (auto* message = qobject_cast<MessageRowView*>(slot.view))
            message->mark({});
}

bool TranscriptTableController::makeExact(std::size_t row)
{
    if (m_exact[row])
        return false;
    m_exact[row] = 1;
    const double height = measured(row);
    if (height == m_heights[row])
        return false;
    m_heights[row] = height;
    return true;
}

bool TranscriptTableController::measureRange(double top, double bottom)
{
    bool changed = false;
    auto first = rowAt(std::max(0.0, top));
    if (!first)
        return false;
    // The texts of the estimated rows are laid out together first; what the exact heights
    // then bring into the range is laid out one by one below.
    std::vector<TextMeasurer::Request> texts;
    const double width = contentWidth();
    for (std::size_t i = *first; i < m_rows.size() && m_tops[i] < bottom && width > 1; ++i) {
        const auto* row = m_rows[i].asItem();
        if (m_exact[i] || !row || kindOf(m_rows[i]) != ViewKind::message)
            continue;
        const TranscriptItem& item = shown(m_items[row->index]);
        const double text = textWidth(item, width);
        texts.push_back({m_text.text(item, text), text, item.id()});
    }
    m_measurer.prepare(std::move(texts));
    // The totals are carried along row by row and brought up to date once at the end.
    std::size_t i = *first;
    for (; i < m_rows.size() && m_tops[i] < bottom; ++i) {
        changed = makeExact(i) || changed;
        m_tops[i + 1] = m_tops[i] + m_heights[i];
    }
    if (changed)
        rebuildTops(i);
    return changed;
}

// Rows in view are measured exactly before they are shown. A row above the top that changes
// height would push the content down, so the position follows the first row in view.
void TranscriptTableController::layoutRows(double reach)
{
    if (m_layingOut)
        return;
    m_layingOut = true;
    // A slide in progress ends where the rows stand now.
    m_slide.stop();
    m_slide.clear();
    const double height = viewport()->height();
    const double width = contentWidth();
    if (!m_rows.empty()) {
        const std::size_t anchor = *rowAt(scrollY());
        const double offset = scrollY() - m_tops[anchor];
        bool changed = measureRange(m_tops[anchor], scrollY() + height + reach);
        const double before = m_tops[anchor];
        changed = measureRange(scrollY() - reach, m_tops[anchor]) || changed;
        if (changed) {
            updateScrollRange();
            // While the tail is followed the end stays in view instead, unless the person is
            // scrolling away from it: whether they are is decided once their rows stand still.
            if (m_tops[anchor] != before && (!m_followsTail || m_personScrolling))
                setScrollY(m_tops[anchor] + offset);
        }
    }

    const double y = scrollY();
    std::unordered_set<std::string> shown;
    if (!m_rows.empty()) {
        for (std::size_t i = *rowAt(std::max(0.0, y - reach));
             i < m_rows.size() && m_tops[i] < y + height + reach; ++i) {
            const auto& row = m_rows[i];
            std::string id = keyOf(row).text();
            Slot& slot = m_views[id];
            if (slot.view && slot.view->property("tollinKind").toInt() != int(kindOf(row))) {
                m_spare[slot.view->property("tollinKind").toInt()].push_back(slot.view);
                slot.view->hide();
                slot = {};
            }
            if (!slot.view)
                slot.view = takeView(kindOf(row));
            if (!slot.shown || !(*slot.shown == row)) {
                slot.view->resize(int(width), int(m_heights[i]));
                configure(slot.view, row);
                slot.shown = row;
            }
            slot.view->setGeometry(0, int(std::lround(m_tops[i] - y)), int(width),
                                   int(std::lround(m_heights[i])));
            slot.view->show();
            shown.insert(std::move(id));
        }
    }
    for (auto it = m_views.begin(); it != m_views.end();) {
        auto next = std::next(it);
        if (!shown.count(it->first))
            recycle(it->first);
        it = next;
    }
    m_layingOut = false;
}

TranscriptTableController::ViewKind
TranscriptTableController::kindOf(const TranscriptRow& row) const
{
    if (row.asWorking())
        return ViewKind::working;
    if (row.asTools())
        return ViewKind::toolRun;
    const auto& kind = m_items[row.asItem()->index].kind;
    if (std::holds_alternative<TranscriptItem::Tool>(kind))
        return ViewKind::tool;
    if (std::holds_alternative<TranscriptItem::TurnEnd>(kind))
        return ViewKind::turnFooter;
    return ViewKind::message;
}

QWidget* TranscriptTableController::takeView(ViewKind kind)
{
    auto& spare = m_spare[int(kind)];
    if (!spare.empty()) {
        QWidget* view = spare.back();
        spare.pop_back();
        if (auto* run = qobject_cast<ToolRunRowView*>(view))
            run->prepareForReuse();
        // A selection belongs to the message it was made in, even where another reads the same.
        if (auto* message = qobject_cast<MessageRowView*>(view))
            message->clearSelection();
        return view;
    }
    QWidget* view = nullptr;
    switch (kind) {
    case ViewKind::message:
        view = new MessageRowView(m_typography, LinkOpener::desktop(LinkOpener::Mail::allowed),
                                  m_appearance, viewport());
        break;
    case ViewKind::tool:
        view = new ToolRowView(m_typography, viewport());
        break;
    case ViewKind::turnFooter:
        view = new TurnFooterRowView(m_typography, m_appearance, viewport());
        break;
    case ViewKind::toolRun:
        view = new ToolRunRowView(m_typography, viewport());
        break;
    case ViewKind::working:
        view = new WorkingRowView(m_typography.muted, m_appearance, viewport());
        break;
    }
    view->setProperty("tollinKind", int(kind));
    return view;
}

void TranscriptTableController::configure(QWidget* view, const TranscriptRow& row)
{
    ++m_configurations;
    if (const auto* activity = row.asWorking()) {
        static_cast<WorkingRowView*>(view)->configure(*activity);
        return;
    }
    if (const ToolRun* run = row.asTools()) {
        auto* runView = static_cast<ToolRunRowView*>(view);
        runView->configure(*run, m_items);
        const std::string id = run->id(m_items);
        runView->onToggle = [this, id] { toggleRun(id); };
        return;
    }
    const TranscriptItem& item = m_items[row.asItem()->index];
    if (const auto* tool = std::get_if<TranscriptItem::Tool>(&item.kind)) {
        static_cast<ToolRowView*>(view)->configure(*tool);
        return;
    }
    if (const auto* end = std::get_if<TranscriptItem::TurnEnd>(&item.kind)) {
        static_cast<TurnFooterRowView*>(view)->configure(*end);
        return;
    }
    auto* message = static_cast<MessageRowView*>(view);
    const TranscriptItem& part = shown(item);
    const bool user = std::holds_alternative<TranscriptItem::User>(item.kind);
    const double width = textWidth(item, contentWidth());
    message->configure(m_measurer.layout(m_text.text(part, width), width, item.id()), user,
                       user ? userWidth(part) : 0);
    if (&part == &item) {
        message->setWholeText(nullptr);
    } else {
        // Made only for a copy, and kept by no cache: it is the size laying out in parts avoids.
        message->setWholeText([this, id = item.id()]() -> std::shared_ptr<const StyledText> {
            const auto row = rowWithID(id);
            const auto* shownItem = row ? m_rows[*row].asItem() : nullptr;
            if (!shownItem)
                return nullptr;
            const TranscriptItem& whole = m_items[shownItem->index];
            return std::make_shared<const StyledText>(
                RowText::make(whole.kind, m_text.typography(), textWidth(whole, contentWidth())));
        });
    }
    if (m_found && m_found->itemID == item.id())
        message->mark(m_found->words);
}

void TranscriptTableController::recycle(const std::string& id)
{
    const auto found = m_views.find(id);
    if (found == m_views.end())
        return;
    if (QWidget* view = found->second.view) {
        view->hide();
        if (auto* run = qobject_cast<ToolRunRowView*>(view))
            run->onToggle = nullptr;
        m_spare[view->property("tollinKind").toInt()].push_back(view);
    }
    m_views.erase(found);
}

void TranscriptTableController::scrollToTail()
{
    m_scrollingToTail = true;
    // The rows that end up in view must be measured before the bottom is known; measuring can
    // change the bottom, so settle it in a few rounds.
    for (int round = 0; round < 4; ++round)
        if (!measureRange(bottomPosition() - margin, tableHeight()))
            break;
    updateScrollRange();
    setScrollY(bottomPosition());
    layoutRows();
    m_scrollingToTail = false;
}

void TranscriptTableController::settleScroll()
{
    if (m_found && rowWithID(m_found->itemID)) {
        scrollToFound();
        return;
    }
    m_found.reset();
    if (m_followsTail)
        scrollToTail();
}

void TranscriptTableController::applyTailRule()
{
    const bool at = atTail();
    if (at == m_followsTail)
        return;
    setFollowsTail(at);
    if (onFollowsTailChange)
        onFollowsTailChange(at);
}

void TranscriptTableController::reveal(const std::string& itemID, std::vector<std::string> words)
{
    m_found = TranscriptReveal{itemID, std::move(words)};
    m_foundLookedFor = false;
    if (m_pending)
        return;
    if (!m_rows.empty())
        scrollToFound();
}

void TranscriptTableController::scrollToFound()
{
    if (!m_found || m_scrollingToFound)
        return;
    const auto at = rowWithID(m_found->itemID);
    if (!at)
        return;
    const std::size_t row = *at;
    m_scrollingToFound = true;
    if (m_followsTail) {
        m_followsTail = false;
        if (onFollowsTailChange)
            onFollowsTailChange(false);
    }
    const double visible = viewport()->height() - m_bottomInset;
    const double third = visible / 3;
    // The rows around the hit are measured first, so that nothing moves once it is placed. A
    // hit beyond the laid-out part of a long message is placed once that part reaches it.
    for (bool again = true; again;) {
        again = false;
        measureRange(m_tops[row] - visible, m_tops[row] + visible + margin);
        updateScrollRange();
        scroll(m_tops[row], third);
        layoutRows();
        if (auto* message = qobject_cast<MessageRowView*>(viewForRow(row))) {
            message->mark(m_found->words);
            if (const auto rect = message->firstMarkRect()) {
                scroll(m_tops[row] + rect->top(), third);
                layoutRows();
            } else {
                again = layOutAsFarAsTheHit(row);
            }
        }
    }
    m_scrollingToFound = false;
}

bool TranscriptTableController::layOutAsFarAsTheHit(std::size_t row)
{
    if (m_foundLookedFor)
        return false;
    m_foundLookedFor = true;
    const auto* at = m_rows[row].asItem();
    if (!at)
        return false;
    const TranscriptItem& item = m_items[at->index];
    const std::string* text = messageText(item.kind);
    const auto cut = m_cuts.find(item.id());
    if (!text || cut == m_cuts.end() || text->size() <= cut->second.extent)
        return false;
    // Looked for in the whole text as the row view looks in what it shows.
    const std::optional<std::size_t> hitEnd =
        MessageRowView::firstOccurrenceEnd(*text, m_found->words);
    if (!hitEnd)
        return false;
    const std::size_t end = *hitEnd;
    // A part ends after a line feed where it can: it grows until that end is past the word.
    Cut& part = cut->second;
    if (end <= part.extent && messageText(shown(item).kind)->size() >= end)
        return false;
    part.extent = std::max(part.extent, end);
    do {
        part.extent += laidOutStep;
        part.item.reset();
    } while (messageText(shown(item).kind)->size() < end);
    partGrew(row, part);
    return true;
}

void TranscriptTableController::toggleRun(const std::string& runID)
{
    if (!m_expandedRuns.erase(runID))
        m_expandedRuns.insert(runID);
    std::optional<double> anchor;
    if (const auto at = rowWithID(runID))
        anchor = m_tops[*at] - scrollY();
    m_holdingScroll = true;
    const TranscriptItems none;
    apply(TranscriptRow::rows(m_items, m_expandedRuns, m_activity), 0,
          OldItems{m_items, m_items.size(), none});
    layoutRows();
    // Rows that come into view are measured, and those between the run and the view would move
    // it: place it again until it stands still.
    if (const auto at = rowWithID(runID); anchor && at) {
        for (int round = 0; round < 4; ++round) {
            const double target =
                std::round(std::clamp(m_tops[*at] - *anchor, 0.0, bottomPosition()));
            if (target == scrollY())
                break;
            setScrollY(target);
            layoutRows();
        }
    }
    if (Motion::shared().allowed())
        slideChanged();
    m_holdingScroll = false;
    applyTailRule();
}

void TranscriptTableController::slideChanged()
{
    if (m_insertedCount == 0 && m_removedHeight == 0)
        return;
    const double inserted = m_tops[m_insertedFrom + m_insertedCount] - m_tops[m_insertedFrom];
    const double moved = inserted - m_removedHeight;
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.23, 1.0), QPointF(0.32, 1.0), QPointF(1, 1));
    // Only rows in view move; a change far above starts with the first of them.
    const double bottom = scrollY() + viewport()->height();
    for (std::size_t i = std::max(m_insertedFrom, rowAt(scrollY()).value_or(0));
         i < m_rows.size() && m_tops[i] < bottom; ++i) {
        QWidget* view = viewForRow(i);
        if (!view)
            continue;
        const bool isInserted = i < m_insertedFrom + m_insertedCount;
        const QPoint from(0, view->y() - int(std::lround(isInserted ? inserted : moved)));
        auto* move = new QPropertyAnimation(view, "pos");
        move->setDuration(180);
        move->setEasingCurve(curve);
        move->setStartValue(from);
        move->setEndValue(view->pos());
        view->move(from);
        m_slide.addAnimation(move);
    }
    if (m_slide.animationCount() > 0)
        m_slide.start();
}

void TranscriptTableController::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    placeScroller();
    const double width = contentWidth();
    // The heights the rows carry must be those of this width before an update is compared
    // with them.
    const bool widthMoved = std::abs(width - m_measuredWidth) >= 1 && !m_rows.empty() && width > 1;
    if (widthMoved)
        widthChanged();
    if (m_pending && width > 1)
        applyPending();
    if (widthMoved) {
        settleScroll();
    } else {
        updateScrollRange();
        if (m_followsTail && !m_rows.empty())
            scrollToTail();
    }
    layoutRows();
}

// Every height depends on the width. Rows measured at this width before take that height again;
// the others keep the height of the old width as their estimate, which costs nothing and is
// closer than a guess from the text (a side panel dragged changes the width every frame), until
// they come into view. Texts and the person's widths stay cached per rounded width. The row at
// the top of the view stays there, as far into it as it was.
void TranscriptTableController::widthChanged()
{
    const std::size_t anchor = *rowAt(scrollY());
    const double offset = scrollY() - m_tops[anchor];
    m_measuredWidth = contentWidth();
    for (auto& [id, slot] : m_views)
        slot.shown.reset();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_heights[i] = guess(i, m_heights[i]);
    makeExact(anchor);
    rebuildTops(0);
    updateScrollRange();
    if (!m_followsTail)
        setScrollY(m_tops[anchor] + std::min(offset, std::max(0.0, m_heights[anchor] - 1)));
}

void TranscriptTableController::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The layout has given the table its width by now.
    applyPending();
    layoutRows();
}

} // namespace tollin
