#pragma once

#include "AssetCatalogue.h"
#include "RowHeightCache.h"
#include "RowText.h"
#include "TextMeasurer.h"
#include "TranscriptRow.h"
#include "Typography.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QParallelAnimationGroup>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tollin {

class SlimScroller;

// The table that draws a conversation: one column of rows in a scroll area. It keeps one height
// per row with running totals and makes widgets only for the rows in view plus a margin, reusing
// them per row and per kind, so that tens of thousands of items cost what a screenful does. Only
// rows that come near the view are laid out; the others carry an estimated height until they do,
// and the rows in view never move when an estimate gives way to a measurement. Nothing is
// measured while the person only reads, so a long conversation costs no processor time once
// shown. Hand-overs are coalesced to one per frame, and an applied update changes only the rows
// that differ from the last one.
class TranscriptTableController : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Space kept below the rows in view so that rows about to scroll in are already made.
    static constexpr double margin = 400;
    // How much of a message's text is laid out at first, and how much more each time the person
    // scrolls to the end of what is: a message of megabytes would otherwise hold the window for
    // seconds and its layout take many times its size. The stored text stays whole.
    static constexpr std::size_t laidOutStep = 16 * 1024;
    // How many rows one idle slice lays out ahead of a fast scroll: a slice ends well within a
    // frame, so that the person's next scroll step waits for little.
    static constexpr std::size_t rowsAheadPerSlice = 2;
    // How long, in milliseconds, a fling's jumps must pause before the rows of the margin
    // around the view are made.
    static constexpr int fillMarginDelay = 125;
    // How close to the bottom position still counts as at the tail.
    static constexpr double tailTolerance = 4;

    explicit TranscriptTableController(Typography typography,
                                       Appearance appearance = currentAppearance(),
                                       QWidget* parent = nullptr);
    ~TranscriptTableController() override;

    bool followsTail() const { return m_followsTail; }
    // Turning it on scrolls to the tail at once; any other write only stores the value.
    void setFollowsTail(bool follows);
    // Told each time the table itself changes `followsTail`; not for writes by the host.
    std::function<void(bool)> onFollowsTailChange;

    double bottomInset() const { return m_bottomInset; }
    void setBottomInset(double inset);
    // How far above the bottom edge the scroller's track ends, so that it stays clear of what
    // the host lays over the rows' foot.
    double scrollerInset() const { return m_scrollerInset; }
    void setScrollerInset(double inset);
    SlimScroller* scroller() const { return m_scroller; }

    // Takes the items and the activity; the table changes at the next frame, or, while it is
    // not shown, once it is shown and has its width. `unchangedBefore`, when known (the index
    // the transcript's change names), says that the items before it are those of the previous
    // hand-over: the rows are then compared from there on only, which keeps a streamed chunk's
    // cost independent of the transcript's length. Without it every row is compared.
    // The items are shared with the list they come from: the table holds no copy of its own.
    void update(TranscriptItems items, std::optional<TranscriptActivity> activity,
                std::optional<std::size_t> unchangedBefore = std::nullopt);
    void update(std::vector<TranscriptItem> items, std::optional<TranscriptActivity> activity,
                std::optional<std::size_t> unchangedBefore = std::nullopt)
    {
        update(TranscriptItems(std::move(items)), activity, unchangedBefore);
    }
    // The same hand-over without going over what did not change: the items are those last
    // handed over up to `from` (at most their count), followed by `tail`. A streamed chunk then
    // costs what the changed item does, however long the transcript is.
    void update(std::size_t from, TranscriptItems tail, std::optional<TranscriptActivity> activity);
    void update(std::size_t from, std::vector<TranscriptItem> tail,
                std::optional<TranscriptActivity> activity)
    {
        update(from, TranscriptItems(std::move(tail)), activity);
    }
    void applyPending();
    bool hasPending() const { return m_pending.has_value(); }

    // Scrolls the item's row, and then its first marked word, to a third of the visible height
    // and marks the words; it stays revealed until the person scrolls or its row goes.
    void reveal(const std::string& itemID, std::vector<std::string> words);
    const std::optional<TranscriptReveal>& found() const { return m_found; }

    // Opens or closes a tool run without its row moving on screen.
    void toggleRun(const std::string& runID);
    const std::set<std::string, std::less<>>& expandedRuns() const { return m_expandedRuns; }

    void scrollToTail();

    const TranscriptItems& items() const { return m_items; }
    const std::optional<TranscriptActivity>& activity() const { return m_activity; }
    const std::vector<TranscriptRow>& rows() const { return m_rows; }
    std::string rowID(std::size_t row) const { return m_rows[row].id(m_items); }
    // The rows the last applied update built anew from the items; the others were kept as they
    // were, uncompared (all of them without a hint).
    std::size_t lastRebuiltRows() const { return m_lastRebuilt; }

    // Geometry in table coordinates (y grows downward from the first row's top).
    double contentWidth() const;
    double rowTop(std::size_t row) const;
    double rowHeight(std::size_t row) const { return m_heights[row]; }
    bool rowHeightExact(std::size_t row) const { return m_exact[row]; }
    double tableHeight() const;
    double scrollY() const;
    double bottomPosition() const;
    bool atTail() const;
    // The row at a position of the table (the last row below the end); none without rows.
    std::optional<std::size_t> rowAt(double y) const;
    // The widget showing a row, none when the row is out of view.
    QWidget* viewForRow(std::size_t row) const;
    std::size_t viewCount() const { return m_views.size(); }

    // Scrolls as the person does (wheel, scroller): clears the marks and applies the tail rule.
    void personScrollTo(double y);

    // Counts kept for tests and benchmarks: applied updates, whole reloads, and the rows whose
    // views were configured anew (one per row drawn again).
    int applies() const { return m_applies; }
    int reloads() const { return m_reloads; }
    int configurations() const { return m_configurations; }
    // Whether rows a run just opened or closed are still sliding into place.
    bool sliding() const { return m_slide.state() == QAbstractAnimation::Running; }
    // The rows laid out ahead of a fast scroll in idle time, and whether more are to come.
    int rowsLaidOutAhead() const { return m_rowsAhead; }
    bool layingOutAhead() const { return m_aheadBottom > m_aheadTop; }
    // The rows marked for redrawing by the last applied update.
    const std::vector<std::size_t>& lastRedrawn() const { return m_lastRedrawn; }

    // The person's text limit and the height of an item row at a content width.
    double measure(const TranscriptItem& item, double width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeScroller();
    // The viewport's ground in the paper colour of the table's appearance.
    void applyPaper();
    // Takes the appearance the application is drawn in now, when that changed since the table
    // last looked: new colours for the typography, the paper, the scroller and the rows in
    // view. Styled texts are made again as rows come into view; heights, which no colour
    // changes, stay, and with them the scroll position.
    void followAppearance();
    void applyColors(QWidget* view) const;

    struct Slot {
        QWidget* view = nullptr;
        std::optional<TranscriptRow> shown; // what the view was configured with
    };
    enum class ViewKind { message, tool, turnFooter, toolRun, working };

    // The items a list of rows was built from: those before `split` are the current items, the
    // rest the ones a hand-over replaced, which the old rows still refer to.
    struct OldItems {
        const TranscriptItems& current;
        std::size_t split;
        const TranscriptItems& replaced;
        const TranscriptItem& operator[](std::size_t i) const
        {
            return i < split ? current[i] : replaced[i - split];
        }
        // Whether item `i` is the item `j` of `items`, or one equal to it.
        bool same(std::size_t i, const TranscriptItems& items, std::size_t j) const
        {
            const bool shared = i < split ? current.sharesItem(i, items, j)
                                          : replaced.sharesItem(i - split, items, j);
            return shared || (*this)[i] == items[j];
        }
    };
    // Puts `rows` in place of the rows from `kept` on, comparing them with those they replace
    // (whose items are `oldItems`); the rows before `kept` stay as they are. `unhinted`: the
    // items came without the transcript's word on what changed, as a transcript put in place of
    // another does, so any item may be another one under the same id.
    void apply(std::vector<TranscriptRow> rows, std::size_t kept, const OldItems& oldItems,
               bool unhinted = false);
    // The first row whose items may have changed when those before item `unchanged` did not;
    // rows before it do not reach that far. Gives the row and the item it starts at.
    std::pair<std::size_t, std::size_t> keptBefore(std::size_t unchanged) const;
    void reload();
    // Drops what the caches keep of the items of a row: text, heights, the person's text width
    // and the laid-out part of a long message.
    void forget(const TranscriptRow& row);
    // A height without laying anything out: the row's fixed height, the one it was measured at
    // at this width, else `previous` or an estimate from its text; notes whether it is exact.
    double guess(std::size_t row, std::optional<double> previous);
    // The row's height at the current width, measured when the cache does not have it.
    double measured(std::size_t row);
    // The item as its row lays it out: itself, or for a long message the part laid out so far.
    const TranscriptItem& shown(const TranscriptItem& item);
    // Lays out more of each long message whose laid-out end is in view; true when one grew.
    bool layOutMoreOfShownRows();
    double estimate(const TranscriptRow& row) const;
    // Plans laying out, in idle time, the screenful a scroll of `motion` more would land on.
    void planAhead(double motion);
    // One idle slice of that: a few rows measured into the caches, which the frame that lands
    // there then finds; the rows' heights in the table stay as they are until then.
    void layOutAhead();
    void rebuildTops(std::size_t from);
    void setHeight(std::size_t row, double height);
    void updateScrollRange();
    void setScrollY(double y);
    void scroll(double y, double margin);
    // Places the rows in view and those within `reach` above and below it, measuring and
    // making what they lack.
    void layoutRows(double reach = margin);
    // Measures a row that carries an estimate; true when its height changed (the running
    // totals are then behind).
    bool makeExact(std::size_t row);
    // Measures the estimated rows that reach into the range; true when a height changed.
    bool measureRange(double top, double bottom);
    ViewKind kindOf(const TranscriptRow& row) const;
    QWidget* takeView(ViewKind kind);
    void configure(QWidget* view, const TranscriptRow& row);
    void recycle(const std::string& id);
    void settleScroll();
    void scrollToFound();
    // Lays out a long message's part as far as the first word of the revealed hit, once per
    // reveal; true when the part grew.
    bool layOutAsFarAsTheHit(std::size_t row);
    void applyTailRule();
    void clearMarks();
    double userWidth(const TranscriptItem& item);
    // The width a message's text is laid out at in a table `width` wide.
    static double textWidth(const TranscriptItem& item, double width);
    void widthChanged();
    // Slides the rows of the last animated change from where they stood before it: inserted
    // rows come out from under the row above them, and the rows below move down or up by what
    // was inserted or removed. Nothing moves under reduced motion.
    void slideChanged();

    Typography m_typography;
    Appearance m_appearance;
    // The application's appearance when the table last looked. A table made in another
    // appearance than the application's keeps it until the application's changes.
    Appearance m_applicationAppearance;
    bool m_followsTail = true;
    double m_bottomInset = 0;
    double m_scrollerInset = 0;
    SlimScroller* m_scroller = nullptr;
    TranscriptItems m_items;
    std::optional<TranscriptActivity> m_activity;
    std::vector<TranscriptRow> m_rows;
    // A row's id without a copy of it: the id of its item, or of its run's first item. It points
    // into the items, so it lives as long as they do; it is made when needed, never stored.
    struct RowKey {
        std::string_view id;
        bool run = false;
        bool operator==(const RowKey&) const = default;
        bool is(std::string_view rowID) const;
        std::string text() const;
    };
    template <typename Items> static RowKey keyOf(const Items& items, const TranscriptRow& row);
    RowKey keyOf(const TranscriptRow& row) const { return keyOf(m_items, row); }
    std::optional<std::size_t> rowWithID(std::string_view id) const;
    std::set<std::string, std::less<>> m_expandedRuns;
    // Items handed over and not yet applied: the applied ones up to `from`, then `tail`.
    struct Pending {
        std::size_t from = 0;
        TranscriptItems tail;
        std::optional<std::size_t> unchanged; // the hint, merged over the frame's hand-overs
    };
    std::optional<Pending> m_pending;
    void schedule();
    RowHeightCache m_heightCache;
    RowText m_text;
    TextMeasurer m_measurer;
    struct UserWidth {
        std::int64_t revision = 0;
        int width = 0;
        double textWidth = 0;
    };
    std::unordered_map<std::string, UserWidth> m_userWidths;
    // The laid-out part of each message longer than `laidOutStep`.
    struct Cut {
        std::size_t extent = laidOutStep; // bytes of the text laid out, about
        std::int64_t source = 0;          // the revision of the item `item` was cut from
        std::optional<TranscriptItem> item;
    };
    std::unordered_map<std::string, Cut> m_cuts;
    // The row's part of its message grew: it is measured and drawn anew.
    void partGrew(std::size_t row, Cut& cut);
    std::int64_t m_cutRevisions = 0;
    double m_measuredWidth = 0;
    bool m_scrollingToTail = false;
    bool m_holdingScroll = false;
    bool m_scrollingByTable = false; // the table moves the scroller, not the person
    bool m_personScrolling = false;  // the person's scroll is being laid out
    bool m_layingOut = false;
    std::optional<TranscriptReveal> m_found;
    bool m_scrollingToFound = false;
    bool m_foundLookedFor = false; // the hit's words were looked for beyond a laid-out part

    // One height per row, with running totals: m_tops[i] is the top of row i, the last entry the
    // table's height.
    std::vector<double> m_heights;
    std::vector<char> m_exact;
    std::vector<double> m_tops;

    std::unordered_map<std::string, Slot> m_views;
    std::unordered_map<int, std::vector<QWidget*>> m_spare;

    QTimer m_frame;      // the next frame that applies a pending update
    QTimer m_fillMargin; // makes the margin's rows once a fling's jumps have stopped
    QElapsedTimer m_sinceApply;
    // Laying out ahead runs only once the event loop is about to wait: never in a frame's time.
    QTimer m_ahead;
    double m_aheadTop = 0; // the part of the table still to be laid out ahead
    double m_aheadBottom = 0;
    int m_rowsAhead = 0;

    QParallelAnimationGroup m_slide;
    std::size_t m_insertedFrom = 0; // the rows the last change inserted
    std::size_t m_insertedCount = 0;
    double m_removedHeight = 0; // what the rows the last change removed took

    int m_applies = 0;
    int m_reloads = 0;
    int m_configurations = 0;
    std::vector<std::size_t> m_lastRedrawn;
    std::size_t m_lastRebuilt = 0;
};

} // namespace tollin
