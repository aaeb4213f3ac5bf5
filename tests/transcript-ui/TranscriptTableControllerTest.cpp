#include "TranscriptTableController.h"

#include "AppearancePalette.h"
#include "DemoTranscript.h"
#include "MessageRowView.h"
#include "Motion.h"
#include "SlimScroller.h"
#include "ToolRunRowView.h"
#include "Transcript.h"
#include "TranscriptColumn.h"
#include "WorkingRowView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace tollin {
namespace {

const Typography& typography(Appearance appearance = Appearance::light)
{
    static const Typography light(14, std::nullopt, AssetCatalogue::application(),
                                  Appearance::light);
    static const Typography dark(14, std::nullopt, AssetCatalogue::application(), Appearance::dark);
    return appearance == Appearance::light ? light : dark;
}

TranscriptItem user(std::string id, std::string text)
{
    return {std::move(id), TranscriptItem::User{std::move(text)}};
}
TranscriptItem agent(std::string id, std::string text, std::int64_t revision = 0)
{
    return {std::move(id), TranscriptItem::Agent{std::move(text)}, revision};
}
TranscriptItem tool(std::string id)
{
    return {std::move(id),
            TranscriptItem::Tool{"Read notes.md", ToolKind::read, ToolCallStatus::completed}};
}

// A shown table at a fixed size, as the conversation pane holds it.
// Whether a pixel shows a colour with alpha laid over an opaque one, to within the painter's
// rounding.
bool showsBlend(const QColor& pixel, const QColor& over, const QColor& under)
{
    const double a = over.alphaF();
    auto near = [a](int shown, int top, int bottom) {
        return std::abs(shown - (top * a + bottom * (1 - a))) <= 2;
    };
    return near(pixel.red(), over.red(), under.red()) &&
           near(pixel.green(), over.green(), under.green()) &&
           near(pixel.blue(), over.blue(), under.blue());
}

struct Table {
    TranscriptTableController table;
    std::vector<bool> reported;

    explicit Table(int width = 640, int height = 480, Appearance appearance = Appearance::light)
        : table(typography(appearance), appearance)
    {
        table.onFollowsTailChange = [this](bool follows) { reported.push_back(follows); };
        table.resize(width, height);
        table.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&table));
    }

    void set(std::vector<TranscriptItem> items,
             std::optional<TranscriptActivity> activity = std::nullopt)
    {
        table.update(std::move(items), activity);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !table.hasPending(); }));
    }

    // Where a row's top is drawn in the visible area.
    double onScreen(std::size_t row) const { return table.rowTop(row) - table.scrollY(); }

    std::optional<std::size_t> rowOf(const std::string& id) const
    {
        for (std::size_t i = 0; i < table.rows().size(); ++i)
            if (table.rowID(i) == id)
                return i;
        return std::nullopt;
    }

    bool lastRowAtBottom() const
    {
        const double visible = table.viewport()->height() - table.bottomInset();
        return std::abs(std::max(table.tableHeight(), visible) - table.scrollY() - visible) < 1;
    }
};

std::vector<TranscriptItem> conversation(int messages)
{
    std::vector<TranscriptItem> items;
    for (int i = 0; i < messages; ++i)
        items.push_back(i % 2 ? agent("a" + std::to_string(i),
                                      "A reply that runs over a few lines of the column, so that "
                                      "the rows differ in height and the table has to scroll.")
                              : user("u" + std::to_string(i), "A short question?"));
    return items;
}

TEST(TranscriptColumn, WidthsAndThePersonsLimitAtWindowWidths)
{
    const struct {
        double width, column, limit;
    } cases[] = {{900, 760, 580}, {150, 120, 68}, {300, 220, 148}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptColumn::of(c.width).width, c.column) << c.width;
        EXPECT_EQ(TranscriptColumn::userTextLimit(c.width), c.limit) << c.width;
    }
}

TEST(TranscriptTableController, AppliesOnlyTheLastOfAFramesUpdatesOnce)
{
    Table t;
    auto items = conversation(3);
    for (int i = 0; i < 5; ++i) {
        items.back() = agent("a2", "Chunk " + std::to_string(i), i);
        t.table.update(items, std::nullopt);
    }
    EXPECT_EQ(t.table.applies(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.table.applies() > 0; }));
    QTest::qWait(60);
    EXPECT_EQ(t.table.applies(), 1);
    EXPECT_EQ(t.table.items(), items);

    // Not shown, the table has no final width: what it measured now it would measure again.
    // The items wait for the show and are then applied once, before the first frame.
    TranscriptTableController hidden(typography());
    hidden.resize(640, 480);
    hidden.update(conversation(2), std::nullopt);
    hidden.update(items, std::nullopt);
    QTest::qWait(40);
    EXPECT_TRUE(hidden.hasPending());
    EXPECT_EQ(hidden.applies(), 0);
    hidden.show();
    EXPECT_FALSE(hidden.hasPending());
    EXPECT_EQ(hidden.rows().size(), 3u);
    EXPECT_EQ(hidden.applies(), 1);
}

TEST(TranscriptTableController, ChangesOnlyTheRowsThatDiffer)
{
    Table t;
    auto items = conversation(6);
    t.set(items);
    ASSERT_EQ(t.table.reloads(), 1);

    // A streamed chunk: the last message's revision rises, one row is drawn again.
    int before = t.table.configurations();
    items.back() = agent(items.back().id(), "A reply that grew by one more chunk of text.", 1);
    t.set(items);
    EXPECT_EQ(t.table.lastRedrawn(), std::vector<std::size_t>{5});
    EXPECT_EQ(t.table.configurations() - before, 1);
    EXPECT_EQ(t.table.reloads(), 1);

    // A new item is inserted; the rows already shown are left alone.
    before = t.table.configurations();
    items.push_back(user("u6", "And then?"));
    t.set(items);
    EXPECT_TRUE(t.table.lastRedrawn().empty());
    EXPECT_EQ(t.table.rows().size(), 7u);
    EXPECT_EQ(t.table.configurations() - before, 1);
    EXPECT_TRUE(t.lastRowAtBottom());

    // Another conversation reloads and closes every opened run.
    items.push_back(tool("t1"));
    items.push_back(tool("t2"));
    t.set(items);
    t.table.toggleRun("tools-t1");
    ASSERT_EQ(t.table.expandedRuns().size(), 1u);
    t.set({user("other-0", "Hello"), tool("other-t1"), tool("other-t2")});
    EXPECT_EQ(t.table.reloads(), 2);
    EXPECT_TRUE(t.table.expandedRuns().empty());
    EXPECT_EQ(t.table.rows().size(), 2u);
}

// The transcript names the item each change appended or changed; handed on, it lets the table
// compare only the rows from there. Every step must end as a comparison of all rows ends.
// The session hands over only what changed; the table must end where a full hand-over does.
std::vector<TranscriptItem> after(const std::vector<TranscriptItem>& items, std::size_t from)
{
    return {items.begin() + std::ptrdiff_t(from), items.end()};
}

TEST(TranscriptTableController, AHintedUpdateEndsAsAFullComparisonDoes)
{
    Table hinted;
    Table full;
    Table spliced; // handed only the items from the hint on
    auto items = conversation(6);
    items.push_back(tool("t1"));
    items.push_back(tool("t2"));
    items.push_back(agent("a8", "Reading the notes now."));
    for (Table* t : {&hinted, &full, &spliced}) {
        t->set(items);
        t->table.toggleRun("tools-t1");
    }
    const TranscriptActivity working{TranscriptActivity::Phase::working, 100};
    auto statusOf = [&](std::size_t index, ToolCallStatus status) {
        auto kind = std::get<TranscriptItem::Tool>(items[index].kind);
        kind.status = status;
        items[index] = {items[index].id(), kind, items[index].revision + 1};
    };

    const struct Step {
        const char* what;
        std::function<std::size_t()> change; // gives the hint
        std::optional<TranscriptActivity> activity;
        std::optional<std::vector<std::size_t>> redrawn; // none: whatever the full one gives
    } steps[] = {
        {"a streamed chunk",
         [&] {
             items.back() = agent("a8", "Reading the notes now, and then the log.", 1);
             return items.size() - 1;
         },
         std::nullopt,
         std::vector<std::size_t>{9}},
        {"an appended item and the working row",
         [&] {
             items.push_back(user("u9", "Any news?"));
             return items.size() - 1;
         },
         working,
         std::vector<std::size_t>{}},
        {"a tool joining the lone tool before it",
         [&] {
             items.push_back(tool("t10"));
             items.push_back(tool("t11"));
             return items.size() - 2;
         },
         working,
         std::vector<std::size_t>{}},
        {"a changed tool inside an opened run",
         [&] {
             statusOf(7, ToolCallStatus::failed);
             return std::size_t(7);
         },
         working,
         std::nullopt},
        {"the activity alone", [&] { return items.size(); }, std::nullopt,
         std::vector<std::size_t>{}},
        {"a hint past the end of the shorter list",
         [&] {
             items.pop_back();
             return items.size() + 5;
         },
         std::nullopt,
         std::vector<std::size_t>{}},
    };
    for (const Step& step : steps) {
        const std::size_t hint = step.change();
        hinted.table.update(items, step.activity, hint);
        full.table.update(items, step.activity);
        const std::size_t from = std::min(hint, items.size());
        spliced.table.update(from, after(items, from), step.activity);
        for (Table* t : {&hinted, &full, &spliced}) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !t->table.hasPending(); })) << step.what;
        }
        EXPECT_EQ(hinted.table.rows(), full.table.rows()) << step.what;
        EXPECT_EQ(hinted.table.lastRedrawn(), full.table.lastRedrawn()) << step.what;
        EXPECT_EQ(spliced.table.items(), items) << step.what;
        EXPECT_EQ(spliced.table.rows(), full.table.rows()) << step.what;
        EXPECT_EQ(spliced.table.lastRedrawn(), full.table.lastRedrawn()) << step.what;
        EXPECT_EQ(spliced.table.tableHeight(), full.table.tableHeight()) << step.what;
        if (step.redrawn) {
            EXPECT_EQ(full.table.lastRedrawn(), *step.redrawn) << step.what;
        }
        EXPECT_EQ(hinted.table.tableHeight(), full.table.tableHeight()) << step.what;
        EXPECT_EQ(hinted.table.reloads(), 1) << step.what;
        for (std::size_t row = 0; row < full.table.rows().size(); ++row)
            EXPECT_EQ(hinted.table.viewForRow(row) != nullptr,
                      full.table.viewForRow(row) != nullptr)
                << step.what << " row " << row;
    }
    EXPECT_EQ(full.table.lastRebuiltRows(), full.table.rows().size());

    // A chunk is compared from its own row on; the rows above are kept as they were.
    items.push_back(user("u12", "Go on."));
    items.push_back(agent("a12", "Streaming."));
    hinted.set(items); // no hint: all rows
    EXPECT_EQ(hinted.table.lastRebuiltRows(), hinted.table.rows().size());
    items.back() = agent("a12", "Streaming, a chunk more.", 7);
    hinted.table.update(items, std::nullopt, items.size() - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hinted.table.hasPending(); }));
    EXPECT_EQ(hinted.table.lastRebuiltRows(), 1u);
    EXPECT_EQ(hinted.table.lastRedrawn(), std::vector<std::size_t>{hinted.table.rows().size() - 1});

    // Hand-overs coalesced into a frame keep the earliest hint, or none when one gave none.
    items[2] = user(items[2].id(), "Edited.");
    items[2] = {items[2].id(), items[2].kind, 3};
    items.back() = agent("a12", "Streaming, two chunks more.", 8);
    hinted.table.update(items, std::nullopt, 2);
    hinted.table.update(items, std::nullopt, items.size() - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hinted.table.hasPending(); }));
    EXPECT_EQ(hinted.table.lastRedrawn(),
              (std::vector<std::size_t>{2, hinted.table.rows().size() - 1}));
    items[1] = agent(items[1].id(), "Edited too.", 4);
    hinted.table.update(items, std::nullopt);
    hinted.table.update(items, std::nullopt, items.size() - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hinted.table.hasPending(); }));
    EXPECT_EQ(hinted.table.lastRedrawn(), std::vector<std::size_t>{1});
    EXPECT_EQ(hinted.table.lastRebuiltRows(), hinted.table.rows().size());

    // Splices coalesced into a frame: each one cuts what waits at its own start, whether it
    // starts after or before the one waiting.
    spliced.set(items);
    const std::size_t last = items.size() - 1;
    items[3] = agent(items[3].id(), "Edited in a frame.", 5);
    spliced.table.update(3, after(items, 3), std::nullopt);
    items.back() = agent("a12", "Streaming, three chunks more.", 9);
    spliced.table.update(last, after(items, last), std::nullopt);
    items.push_back(user("u13", "And?"));
    spliced.table.update(last, after(items, last), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spliced.table.hasPending(); }));
    EXPECT_EQ(spliced.table.items(), items);
    // Rows: the edited item's, and the streamed one's above the appended question.
    EXPECT_EQ(spliced.table.lastRedrawn(),
              (std::vector<std::size_t>{3, spliced.table.rows().size() - 2}));
    items.pop_back();
    items[1] = agent(items[1].id(), "Edited again.", 6);
    spliced.table.update(last, after(items, last), std::nullopt);
    spliced.table.update(1, after(items, 1), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spliced.table.hasPending(); }));
    EXPECT_EQ(spliced.table.items(), items);
    Table fresh;
    fresh.set(items);
    fresh.table.toggleRun("tools-t1");
    EXPECT_EQ(spliced.table.rows(), fresh.table.rows());
}

// The table draws the transcript's own items: handed over whole or as a tail, after a chunk
// streamed into the last one, it holds no copy of any of them, and what it drew stays as it was
// while the transcript changes on.
TEST(TranscriptTableController, SharesTheTranscriptsItemsInsteadOfCopyingThem)
{
    Table t;
    Transcript transcript(conversation(6));
    const auto chunk = [&](const char* text) {
        return transcript.apply(SessionUpdate::agentMessageChunk(
            ContentChunk{ContentBlock::text(text), std::string("m")}));
    };
    const auto sharesAll = [&] {
        const TranscriptItems& held = t.table.items();
        if (held.size() != transcript.items().size())
            return false;
        for (std::size_t i = 0; i < held.size(); ++i)
            if (!held.sharesItem(i, transcript.items(), i))
                return false;
        return true;
    };
    t.table.update(transcript.items(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.table.hasPending(); }));
    EXPECT_TRUE(sharesAll());

    const std::size_t streamed = chunk("Tokens per second ").index;
    t.table.update(streamed, transcript.items().tail(streamed), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.table.hasPending(); }));
    EXPECT_TRUE(sharesAll());
    const std::size_t rows = t.table.rows().size();

    // The next chunk changes the transcript's item, not the one the table drew.
    ASSERT_EQ(chunk("doubled.").index, streamed);
    EXPECT_EQ(*messageText(t.table.items()[streamed].kind), "Tokens per second ");
    EXPECT_EQ(*messageText(transcript.items()[streamed].kind), "Tokens per second doubled.");
    t.table.update(streamed, transcript.items().tail(streamed), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.table.hasPending(); }));
    EXPECT_TRUE(sharesAll());
    EXPECT_EQ(t.table.lastRedrawn(), std::vector<std::size_t>{rows - 1});
}

// A transcript put in place of another (a session's history loaded from the agent, a transcript
// read again) numbers its items from the start as well: an item may carry the id and revision
// of one the table drew before and say something else. Each row shows its own item's text, at
// its own height, whether its row stayed, was inserted, or came back after it had gone.
TEST(TranscriptTableController, ATranscriptPutInPlaceOfAnotherShowsItsOwnTexts)
{
    Table t(640, 2000);
    const auto shownText = [&](std::size_t row) {
        auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(row));
        if (!view)
            return QString("(no message row)");
        view->selectAll();
        return view->selectedText();
    };
    const std::string longText(900, 'x');
    const std::vector<std::vector<TranscriptItem>> steps{
        {user("item-1", "Typed while the history loads"), agent("item-2", "Old reply"),
         agent("item-3", "Old second reply")},
        // The history: the first item keeps its row, the others are inserted anew.
        {agent("item-1", longText), user("item-2", "A question from the history"),
         agent("item-3", "An answer from the history"), user("item-4", "Typed meanwhile")},
        // A shorter transcript, and then one that comes back to the ids it dropped.
        {agent("item-1", longText)},
        {agent("item-1", longText), agent("item-2", "Streamed after the load"),
         agent("item-3", "And more")},
        // An item whose row moved, and one at the revision an earlier transcript's item had
        // when a tool came between.
        {agent("item-1", longText), user("item-9", "Pushes the next one down"),
         agent("item-2", "Streamed after the load"), agent("item-3", "And more", 1)},
        {agent("item-1", longText), agent("item-2", "Moved up"), agent("item-3", "And more", 1)},
        {agent("item-1", longText), {"item-3", TranscriptItem::Tool{"Read notes.md"}, 2}},
        {agent("item-1", longText), agent("item-3", "Back at revision one", 1)},
        // Another first item: every row is made again.
        {user("other-1", "Elsewhere"), agent("item-3", "Not the same third")},
    };
    for (std::size_t step = 0; step < steps.size(); ++step) {
        t.set(steps[step]);
        ASSERT_EQ(t.table.rows().size(), steps[step].size()) << step;
        Table fresh(640, 2000);
        fresh.set(steps[step]);
        for (std::size_t row = 0; row < steps[step].size(); ++row) {
            if (const std::string* text = messageText(steps[step][row].kind)) {
                EXPECT_EQ(shownText(row).toStdString(), *text)
                    << "step " << step << " row " << row;
            }
            EXPECT_EQ(t.table.rowHeight(row), fresh.table.rowHeight(row))
                << "step " << step << " row " << row;
        }
    }
}

TEST(TranscriptTableController, ReconfiguresAShownToolRunInPlace)
{
    Table t;
    std::vector<TranscriptItem> items{user("u0", "Go"), tool("t1"), tool("t2")};
    t.set(items);
    auto* view = qobject_cast<ToolRunRowView*>(t.table.viewForRow(1));
    ASSERT_NE(view, nullptr);
    const int before = t.table.configurations();
    items.push_back(tool("t3"));
    t.set(items);
    EXPECT_EQ(t.table.viewForRow(1), view);
    EXPECT_TRUE(t.table.lastRedrawn().empty());
    EXPECT_EQ(t.table.configurations(), before);
    EXPECT_EQ(view->summary(), "3 tool calls");
}

TEST(TranscriptTableController, WorkingRowFollowsTheTailUntilTheFooterReplacesIt)
{
    Table t(640, 240);
    auto items = conversation(8);
    const TranscriptActivity working{TranscriptActivity::Phase::working, 100};
    t.set(items, working);
    const std::size_t last = t.table.rows().size() - 1;
    ASSERT_EQ(t.table.rowID(last), "working");
    auto* view = qobject_cast<WorkingRowView*>(t.table.viewForRow(last));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(t.lastRowAtBottom());

    // Rows inserted before it move it down without drawing it again.
    const double scrolled = t.table.scrollY();
    items.push_back(agent("a8", "More text arrives while the agent works."));
    const int before = t.table.configurations();
    t.set(items, working);
    EXPECT_EQ(t.table.viewForRow(last + 1), view);
    EXPECT_EQ(t.table.configurations() - before, 1);
    EXPECT_GT(t.table.scrollY(), scrolled);
    EXPECT_TRUE(t.lastRowAtBottom());

    items.push_back({"end", TranscriptItem::TurnEnd{12, 800, "More text"}});
    t.set(items);
    ASSERT_EQ(t.table.rowID(t.table.rows().size() - 1), "end");
    EXPECT_EQ(t.table.rowHeight(t.table.rows().size() - 1), 34);
    EXPECT_FALSE(t.rowOf("working"));
    EXPECT_TRUE(t.lastRowAtBottom());
}

TEST(TranscriptTableController, FollowingTurnsOffBeyondTheToleranceAndOnAtTheEnd)
{
    Table t;
    t.set(DemoTranscript::items(200, 7));
    ASSERT_TRUE(t.table.followsTail());
    const double bottom = t.table.bottomPosition();
    ASSERT_GT(bottom, 1000);
    EXPECT_EQ(t.table.scrollY(), std::ceil(bottom));

    const struct {
        double up;
        bool follows;
    } steps[] = {{3, true}, {5, false}, {600, false}, {2, true}};
    std::vector<bool> expected;
    for (const auto& step : steps) {
        const bool was = t.table.followsTail();
        t.table.personScrollTo(std::ceil(bottom) - step.up);
        EXPECT_EQ(t.table.followsTail(), step.follows) << step.up;
        if (was != step.follows)
            expected.push_back(step.follows);
    }
    EXPECT_EQ(t.reported, expected);

    // The inset: the last row ends that far above the bottom edge, and once is enough.
    t.table.setBottomInset(60);
    EXPECT_TRUE(t.lastRowAtBottom());
    EXPECT_EQ(t.table.bottomPosition(), bottom + 60);
}

// A conversation opened at a search hit has never measured its end: the rows there carry
// estimates. The person who drags to the end, or to within the tolerance of it, lands at the
// end once those rows are measured, and the table follows it from there.
TEST(TranscriptTableController, ScrollingToAnUnmeasuredEndLandsThereAndFollows)
{
    for (const double short_ : {0.0, 3.0}) {
        SCOPED_TRACE(short_);
        TranscriptTableController table(typography(), Appearance::light);
        std::vector<bool> reported;
        table.onFollowsTailChange = [&](bool follows) { reported.push_back(follows); };
        table.resize(640, 480);
        const auto items = DemoTranscript::items(400, 11);
        table.update(items, std::nullopt);
        table.reveal(items[100].id(), {});
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !table.hasPending(); }));
        const std::size_t last = table.rows().size() - 1;
        ASSERT_FALSE(table.rowHeightExact(last));
        ASSERT_FALSE(table.followsTail());

        table.personScrollTo(table.verticalScrollBar()->maximum() - short_);
        EXPECT_TRUE(table.rowHeightExact(last));
        EXPECT_NEAR(table.rowTop(last) + table.rowHeight(last) - table.scrollY(), 480, 1);
        EXPECT_TRUE(table.followsTail());
        EXPECT_EQ(reported, (std::vector<bool>{false, true}));
    }
}

// The person scrolls up from the followed tail into rows that still carry estimates: they are
// measured as they come near, and what is in view moves by the person's step, no more and no
// less, before the tail rule turns following off.
TEST(TranscriptTableController, ScrollingAwayFromTheTailMovesTheRowsByTheStep)
{
    Table t;
    t.set(DemoTranscript::items(300, 4));
    ASSERT_TRUE(t.table.followsTail());
    const double step = 300;
    const double y = t.table.scrollY();
    bool estimated = false;
    for (std::size_t i = *t.table.rowAt(y - step - TranscriptTableController::margin);
         t.table.rowTop(i) < y - TranscriptTableController::margin; ++i)
        estimated = estimated || !t.table.rowHeightExact(i);
    ASSERT_TRUE(estimated);
    const std::size_t last = t.table.rows().size() - 1;
    const double before = t.onScreen(last);

    t.table.personScrollTo(y - step);
    EXPECT_EQ(t.onScreen(last), before + step);
    EXPECT_FALSE(t.table.followsTail());
    EXPECT_EQ(t.reported, std::vector<bool>{false});
}

TEST(TranscriptTableController, RevealArrivingWithAPendingUpdatePlacesTheFirstMark)
{
    Table t(640, 480);
    auto items = DemoTranscript::items(200, 7);
    t.set(items);
    t.table.setBottomInset(30);
    // A hit well above the tail, in an agent message long enough to carry a later word.
    std::string id;
    std::string word;
    for (std::size_t i = 40; i < 120 && id.empty(); ++i)
        if (const auto* a = std::get_if<TranscriptItem::Agent>(&items[i].kind))
            if (a->text.size() > 200) {
                id = items[i].id();
                const auto start = a->text.find(' ', 150) + 1;
                word = a->text.substr(start, a->text.find(' ', start) - start);
            }
    ASSERT_FALSE(id.empty());

    items.push_back(user("late", "One more"));
    t.table.update(items, std::nullopt);
    t.table.reveal(id, {word});
    ASSERT_TRUE(t.table.hasPending());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !t.table.hasPending(); }));

    EXPECT_FALSE(t.table.followsTail());
    EXPECT_EQ(t.reported, std::vector<bool>{false});
    const std::size_t row = *t.rowOf(id);
    auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(row));
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(view->marks().empty());
    const double third = (480 - 30) / 3.0;
    EXPECT_NEAR(t.onScreen(row) + view->firstMarkRect()->top(), third, 1) << word;
    QDir().mkpath("screenshots");
    t.table.grab().save("screenshots/transcript-table-reveal.png");

    // Streaming keeps it in place and marked; the person's first scroll clears the marks.
    items.push_back(agent("later", "Text arriving below.", 0));
    t.set(items);
    EXPECT_NEAR(t.onScreen(row) + view->firstMarkRect()->top(), third, 1);
    t.table.personScrollTo(t.table.scrollY() + 40);
    EXPECT_TRUE(view->marks().empty());
    EXPECT_FALSE(t.table.found());
}

// After a reveal the host sends the table back to the end (the person sent a prompt or asked
// for the end) before the person scrolled: the hit is left behind, and the next update follows
// the tail instead of going back to it.
TEST(TranscriptTableController, FollowingTheTailAgainLeavesARevealedHit)
{
    Table t(640, 480);
    auto items = DemoTranscript::items(200, 7);
    t.set(items);
    std::size_t hit = 40;
    while (!std::holds_alternative<TranscriptItem::Agent>(items[hit].kind))
        ++hit;
    const std::string word = std::get<TranscriptItem::Agent>(items[hit].kind).text.substr(0, 4);
    const std::size_t row = *t.rowOf(items[hit].id());
    t.table.reveal(items[hit].id(), {word});
    auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(row));
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(view->marks().empty());
    ASSERT_FALSE(t.table.followsTail());

    t.table.setFollowsTail(true);
    EXPECT_TRUE(t.lastRowAtBottom());
    EXPECT_FALSE(t.table.found());
    EXPECT_TRUE(view->marks().empty());
    items.push_back(user("next", "And the follow-up?"));
    t.set(items);
    EXPECT_TRUE(t.table.followsTail());
    EXPECT_TRUE(t.lastRowAtBottom());
    EXPECT_EQ(t.reported, std::vector<bool>{false});
}

TEST(TranscriptTableController, RevealOfAnItemWithoutARowIsDroppedByTheNextUpdate)
{
    Table t(640, 300);
    auto items = conversation(30);
    t.set(items);
    t.table.reveal("not-here", {"question"});
    EXPECT_TRUE(t.table.found());
    EXPECT_TRUE(t.table.followsTail());
    EXPECT_TRUE(t.reported.empty());

    items.push_back(user("u30", "Still there?"));
    t.set(items);
    EXPECT_FALSE(t.table.found());
    EXPECT_TRUE(t.lastRowAtBottom());
}

TEST(TranscriptTableController, OpeningARunKeepsItsRowWhereItWas)
{
    Table t(640, 300);
    std::vector<TranscriptItem> items = conversation(10);
    items.insert(items.begin() + 5, {tool("t1"), tool("t2"), tool("t3")});
    t.set(items);
    const std::size_t row = *t.rowOf("tools-t1");
    t.table.personScrollTo(t.table.rowTop(row) - 100);
    ASSERT_FALSE(t.table.followsTail());
    const double before = t.onScreen(row);

    // The opened calls slide in below the row, unless the person asked for less motion.
    for (const bool reduced : {false, true}) {
        Motion::shared().setReduced(reduced);
        t.table.toggleRun("tools-t1");
        EXPECT_EQ(t.table.rowID(row + 1), "t1");
        EXPECT_EQ(t.onScreen(row), before);
        EXPECT_EQ(t.table.sliding(), !reduced);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !t.table.sliding(); }));
        QWidget* call = t.table.viewForRow(row + 2);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->y(), int(t.onScreen(row + 2)));
        t.table.toggleRun("tools-t1");
        EXPECT_EQ(t.onScreen(row), before);
        EXPECT_EQ(t.table.rows().size(), 11u);
    }
    Motion::shared().setReduced(false);
}

// Opening and closing a run are animated changes: inserted rows come out from under the run's
// row and the rows below move down with them; on closing the rows below move up into the space.
// Each starts where it stood before and ends where the table puts it; under reduced motion the
// rows are simply there.
TEST(TranscriptTableController, AnimatedChangesSlideTheRowsBelowUnlessMotionIsReduced)
{
    Table t(640, 400);
    std::vector<TranscriptItem> items = conversation(10);
    items.insert(items.begin() + 2, {tool("t1"), tool("t2"), tool("t3")});
    t.set(items);
    t.table.personScrollTo(0);
    const std::size_t row = *t.rowOf("tools-t1");
    const std::string below = t.table.rowID(row + 1);
    ASSERT_LT(t.table.rowTop(row + 1), 400);
    const auto shownAt = [&](std::size_t r) { return t.table.viewForRow(r)->y(); };

    for (const bool reduced : {false, true}) {
        Motion::shared().setReduced(reduced);
        const double before = t.onScreen(row + 1);
        t.table.toggleRun("tools-t1");
        ASSERT_EQ(t.table.rowID(row + 4), below);
        EXPECT_EQ(t.table.sliding(), !reduced) << reduced;
        const int inserted = 3 * 26;
        // Each row starts where the rows stood before: the first opened call just under the
        // run's row, the row below the run where it was.
        EXPECT_EQ(shownAt(row + 1), int(t.onScreen(row + 1)) - (reduced ? 0 : inserted));
        EXPECT_EQ(shownAt(row + 4), int(reduced ? t.onScreen(row + 4) : before));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !t.table.sliding(); }));
        for (std::size_t r = row + 1; r <= row + 4; ++r)
            EXPECT_EQ(shownAt(r), int(t.onScreen(r))) << r;

        const double opened = t.onScreen(row + 4);
        t.table.toggleRun("tools-t1");
        ASSERT_EQ(t.table.rowID(row + 1), below);
        EXPECT_EQ(t.table.sliding(), !reduced) << reduced;
        EXPECT_EQ(shownAt(row + 1), int(reduced ? t.onScreen(row + 1) : opened));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !t.table.sliding(); }));
        EXPECT_EQ(shownAt(row + 1), int(t.onScreen(row + 1)));
        EXPECT_EQ(t.onScreen(row + 1), before);
    }
    Motion::shared().setReduced(false);
}

// A run whose row is out of view: opened or closed, its row keeps its distance from the top of
// the visible area, the tail is left (and that is reported once), and a change to it while it is
// out of view is drawn when it comes into view.
TEST(TranscriptTableController, RunsOutOfViewOpenCloseAndChange)
{
    Table t(640, 300);
    std::vector<TranscriptItem> items = conversation(30);
    items.insert(items.begin() + 3, {tool("t1"), tool("t2"), tool("t3")});
    t.set(items);
    // Read from the top down first, so that every row is measured: a row measured only now
    // would move the bottom, which the view cannot go past.
    for (double y = 0; y < t.table.bottomPosition(); y += 100)
        t.table.personScrollTo(y);
    t.table.personScrollTo(t.table.bottomPosition());
    t.reported.clear();
    ASSERT_TRUE(t.table.followsTail());
    const std::size_t row = *t.rowOf("tools-t1");
    ASSERT_EQ(t.table.viewForRow(row), nullptr);
    const double before = t.onScreen(row);
    ASSERT_LT(before, -300);

    t.table.toggleRun("tools-t1");
    EXPECT_EQ(t.table.rowID(row + 1), "t1");
    EXPECT_EQ(t.onScreen(row), before);
    EXPECT_FALSE(t.table.followsTail());
    EXPECT_EQ(t.reported, std::vector<bool>{false});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !t.table.sliding(); }));
    t.table.toggleRun("tools-t1");
    EXPECT_EQ(t.onScreen(row), before);
    EXPECT_EQ(t.table.rows().size(), 31u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !t.table.sliding(); }));

    // Its last call fails while it is out of view: the row is drawn again, not reconfigured in
    // place, and shows the failure once scrolled to.
    items[5] = {"t3", TranscriptItem::Tool{"Read notes.md", ToolKind::read, ToolCallStatus::failed},
                1};
    t.set(items);
    EXPECT_EQ(t.table.lastRedrawn(), std::vector<std::size_t>{row});
    t.table.personScrollTo(t.table.rowTop(row));
    auto* view = qobject_cast<ToolRunRowView*>(t.table.viewForRow(row));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->dot().state(), ToolStatusDot::State::failed);
}

TEST(TranscriptTableController, WaitsForAWidthAndMeasuresAgainWhenItChanges)
{
    TranscriptTableController table(typography(), Appearance::light);
    table.resize(1, 480); // not laid out yet
    table.show();
    const auto items = conversation(20);
    table.update(items, std::nullopt);
    QTest::qWait(40);
    EXPECT_TRUE(table.hasPending());
    EXPECT_TRUE(table.rows().empty());

    table.resize(640, 480);
    EXPECT_FALSE(table.hasPending());
    ASSERT_EQ(table.rows().size(), 20u);
    const std::size_t last = table.rows().size() - 1; // an agent's, in view at the tail
    const double wide = table.rowHeight(last);

    // Narrower: the agent's text wraps onto more lines, the shown rows take the new width, and
    // the tail is still followed.
    table.resize(300, 480);
    EXPECT_GT(table.rowHeight(last), wide);
    ASSERT_NE(table.viewForRow(last), nullptr);
    EXPECT_EQ(table.viewForRow(last)->width(), 300);
    EXPECT_EQ(table.scrollY(), std::ceil(table.bottomPosition()));
}

// Every row exact, with the height and the place that measuring all rows at once gives.
void expectRowsMeasuredAtOnce(const TranscriptTableController& table, int width)
{
    TranscriptTableController eager(typography(), Appearance::light);
    double top = 0;
    for (std::size_t i = 0; i < table.rows().size(); ++i) {
        const TranscriptRow& row = table.rows()[i];
        const double height = row.asItem()
                                  ? eager.measure(table.items()[row.asItem()->index], width)
                              : row.asTools() ? 26
                                              : 34;
        ASSERT_TRUE(table.rowHeightExact(i)) << "row " << i;
        ASSERT_EQ(table.rowHeight(i), height) << "row " << i;
        ASSERT_EQ(table.rowTop(i), top) << "row " << i;
        top += height;
    }
    EXPECT_EQ(table.tableHeight(), top);
}

// Rows are measured as they come near the view. Once a person has scrolled past every row, each
// must have the height, and stand at the place, that measuring all of them at once gives.
TEST(TranscriptTableController, RowsMeasuredAsTheyComeIntoViewEqualRowsMeasuredAtOnce)
{
    const auto items = DemoTranscript::items(300, 11);
    for (const int width : {150, 301, 640, 900, 1400}) {
        SCOPED_TRACE(width);
        Table t(width, 480);
        t.table.setFollowsTail(false);
        t.set(items);
        const std::size_t count = t.table.rows().size();
        EXPECT_LT(t.table.viewCount(), 60u);
        EXPECT_FALSE(t.table.rowHeightExact(count - 1));
        const double step = t.table.viewport()->height() / 2.0;
        for (double y = 0; y < t.table.bottomPosition() + step; y += step)
            t.table.personScrollTo(y);

        expectRowsMeasuredAtOnce(t.table, width);
    }
}

// Lets the event loop wait, as between two frames, until the table has nothing left to lay out
// ahead (or `limit` has passed).
void idleUntilLaidOutAhead(const TranscriptTableController& table, int limit = 5000)
{
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer since;
    since.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!table.layingOutAhead() || since.elapsed() > limit)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

// A fling's next frame lands a screenful or more further on; in the idle time between frames
// the table lays out where it will land. What it lays out ahead must be what it would have laid
// out on landing, and it must not move a row before the person gets there.
TEST(TranscriptTableController, RowsLaidOutAheadOfAFlingEqualRowsLaidOutOnDemand)
{
    const auto items = DemoTranscript::items(300, 11);
    for (const int width : {301, 900}) {
        SCOPED_TRACE(width);
        Table t(width, 480);
        t.table.setFollowsTail(false);
        t.set(items);
        const std::size_t count = t.table.rows().size();
        const double jump = 3 * t.table.viewport()->height();
        int landedOnAhead = 0;
        // A handful of jumps from the top: each waits for the table to settle.
        for (double y = jump; y < std::min(9 * jump, t.table.bottomPosition()); y += jump) {
            const int before = t.table.rowsLaidOutAhead();
            t.table.personScrollTo(y);
            // The next landing is planned, at least where it lies well before the end.
            if (y + 2 * jump < t.table.bottomPosition()) {
                EXPECT_TRUE(t.table.layingOutAhead());
            }
            // A frame's own events lay nothing out ahead: only a waiting loop does. They run
            // until the table has settled (it makes the margin around the view a moment after
            // a jump), so that on a slow machine the idle wait below sees the work ahead alone.
            QElapsedTimer still;
            still.start();
            double settled = t.table.tableHeight();
            while (still.elapsed() < 2 * TranscriptTableController::fillMarginDelay) {
                QCoreApplication::processEvents();
                if (t.table.tableHeight() != settled) {
                    settled = t.table.tableHeight();
                    still.restart();
                }
            }
            EXPECT_EQ(t.table.rowsLaidOutAhead(), before);
            // The rows the table lays out itself around the view may change whenever it
            // runs; every other row, the landing place above all, stays as it was.
            const double view = t.table.viewport()->height();
            const double near = t.table.scrollY() + view + TranscriptTableController::margin;
            const auto awayFromView = [&](std::size_t i) {
                return t.table.rowTop(i) + t.table.rowHeight(i) < t.table.scrollY() - view ||
                       t.table.rowTop(i) > near;
            };
            std::vector<double> heights;
            std::vector<char> exact;
            for (std::size_t i = 0; i < count; ++i) {
                heights.push_back(t.table.rowHeight(i));
                exact.push_back(t.table.rowHeightExact(i));
            }
            idleUntilLaidOutAhead(t.table);
            EXPECT_FALSE(t.table.layingOutAhead());
            landedOnAhead += t.table.rowsLaidOutAhead() - before;
            for (std::size_t i = 0; i < count; ++i) {
                if (!awayFromView(i))
                    continue;
                ASSERT_EQ(bool(t.table.rowHeightExact(i)), bool(exact[i])) << "row " << i;
                ASSERT_EQ(t.table.rowHeight(i), heights[i]) << "row " << i;
            }
        }
        EXPECT_GT(landedOnAhead, 0);

        const double step = t.table.viewport()->height() / 2.0;
        for (double y = 0; y < t.table.bottomPosition() + step; y += step)
            t.table.personScrollTo(y);
        expectRowsMeasuredAtOnce(t.table, width);
    }
}

// Laying out ahead waits for an idle loop, and the view may be closed before the loop is idle
// again: a hidden table drops what it planned, and a table gone leaves no slice behind.
TEST(TranscriptTableController, LayingOutAheadStopsWhenTheViewIsClosed)
{
    const auto items = DemoTranscript::items(300, 11);
    {
        Table t(640, 480);
        t.table.setFollowsTail(false);
        t.set(items);
        t.table.personScrollTo(3 * t.table.viewport()->height());
        ASSERT_TRUE(t.table.layingOutAhead());
        t.table.hide();
        idleUntilLaidOutAhead(t.table, 500);
        EXPECT_EQ(t.table.rowsLaidOutAhead(), 0);
        EXPECT_FALSE(t.table.layingOutAhead());
    }
    auto table = std::make_unique<TranscriptTableController>(typography(), Appearance::light);
    table->resize(640, 480);
    table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    table->setFollowsTail(false);
    table->update(items, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !table->hasPending(); }));
    table->personScrollTo(3 * table->viewport()->height());
    ASSERT_TRUE(table->layingOutAhead());
    table.reset();
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
}

// Narrowing or widening the window keeps the row at the top of the view where it was; only the
// rows that come into view are measured at the new width, and nothing is measured afterwards
// while the person only reads.
TEST(TranscriptTableController, AResizeKeepsTheRowAtTheTopOfTheViewInPlace)
{
    Table t(640, 480);
    t.table.setFollowsTail(false);
    t.set(DemoTranscript::items(400, 11));
    t.table.personScrollTo(t.table.tableHeight() / 2);
    const std::size_t top = *t.table.rowAt(t.table.scrollY());
    t.table.personScrollTo(t.table.rowTop(top) + 3);
    ASSERT_EQ(*t.table.rowAt(t.table.scrollY()), top);
    const double shown = t.onScreen(top);
    // The first and the last message, far from the view: rows of other kinds have fixed heights.
    const auto isMessage = [&](std::size_t i) {
        const auto* row = t.table.rows()[i].asItem();
        return row && messageText(t.table.items()[row->index].kind) != nullptr;
    };
    std::size_t first = 0;
    while (!isMessage(first))
        ++first;
    std::size_t last = t.table.rows().size() - 1;
    while (!isMessage(last))
        --last;
    for (const int width : {560, 900, 300, 641, 640}) {
        SCOPED_TRACE(width);
        t.table.resize(width, 480);
        EXPECT_EQ(*t.table.rowAt(t.table.scrollY()), top);
        EXPECT_EQ(t.onScreen(top), shown);
        EXPECT_TRUE(t.table.rowHeightExact(top));
        ASSERT_NE(t.table.viewForRow(top), nullptr);
        EXPECT_EQ(t.table.viewForRow(top)->width(), width);
        // The first rows were measured at 640 when the table opened at its top: that height
        // is kept for when the width comes back.
        EXPECT_EQ(t.table.rowHeightExact(first), width == 640);
        EXPECT_FALSE(t.table.rowHeightExact(last));
    }
    QTest::qWait(300);
    EXPECT_FALSE(t.table.rowHeightExact(last));
    EXPECT_EQ(t.onScreen(top), shown);

    // Following the tail, a resize keeps the last row at the bottom instead.
    t.table.setFollowsTail(true);
    t.table.resize(500, 480);
    EXPECT_TRUE(t.lastRowAtBottom());
}

// The application drawn in an appearance for a test, as the desktop's switch does it: the table
// tells the appearance from the window colour of the application's palette.
struct ApplicationAppearance {
    QPalette before = QApplication::palette();
    explicit ApplicationAppearance(Appearance appearance)
    {
        QApplication::setPalette(paletteIn(appearance, before));
    }
    ~ApplicationAppearance() { QApplication::setPalette(before); }
};

// The desktop turns dark and back while a conversation is shown: the table takes the new paper
// and scroller colours and draws its rows in them, with nothing measured again or handed over:
// the row at the top of the view stays where it was, and a table following the tail keeps
// following it. A table made in the other appearance keeps its own until the desktop's changes.
TEST(TranscriptTableController, AnAppearanceChangeKeepsTheScrollPosition)
{
    const auto paperOf = [](const Table& t) {
        return t.table.viewport()->palette().color(QPalette::Window);
    };
    const auto paper = [](Appearance appearance) {
        return AssetCatalogue::application().resolvedColor("Paper", appearance);
    };
    for (const bool follows : {false, true}) {
        SCOPED_TRACE(follows ? "following the tail" : "scrolled up");
        Table t(640, 480);
        t.table.setFollowsTail(follows);
        t.set(DemoTranscript::items(400, 11));
        if (!follows) {
            t.table.personScrollTo(t.table.tableHeight() / 2);
            const std::size_t top = *t.table.rowAt(t.table.scrollY());
            t.table.personScrollTo(t.table.rowTop(top) + 3);
        }
        QTest::qWait(300); // the rows around the view are made once the jumps stop
        const std::size_t top = *t.table.rowAt(t.table.scrollY());
        const double shown = t.onScreen(top);
        const double height = t.table.tableHeight();
        const int applies = t.table.applies();
        const int reloads = t.table.reloads();
        for (const auto appearance : {Appearance::dark, Appearance::light}) {
            SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
            std::optional<ApplicationAppearance> scope;
            if (appearance == Appearance::dark)
                scope.emplace(appearance);
            const int configurations = t.table.configurations();
            QApplication::processEvents();
            EXPECT_EQ(paperOf(t), paper(appearance));
            QColor thumb = AssetCatalogue::application().resolvedColor("Ink", appearance);
            thumb.setAlphaF(0.28f);
            EXPECT_EQ(t.table.scroller()->thumbColor(), thumb);
            // The rows in view are drawn again, in the new colours.
            EXPECT_GT(t.table.configurations(), configurations);
            EXPECT_EQ(*t.table.rowAt(t.table.scrollY()), top);
            EXPECT_EQ(t.onScreen(top), shown);
            EXPECT_EQ(t.table.tableHeight(), height);
            EXPECT_EQ(t.table.followsTail(), follows);
            if (follows) {
                EXPECT_TRUE(t.lastRowAtBottom());
            }
            EXPECT_EQ(t.table.applies(), applies);
            EXPECT_EQ(t.table.reloads(), reloads);
        }
    }

    Table dark(640, 480, Appearance::dark);
    dark.set(conversation(4));
    QPalette own = dark.table.palette(); // a palette change of its own, in a light application
    own.setColor(QPalette::Highlight, Qt::red);
    dark.table.setPalette(own);
    EXPECT_EQ(paperOf(dark), paper(Appearance::dark));
    {
        ApplicationAppearance scope(Appearance::dark);
        QApplication::processEvents();
        EXPECT_EQ(paperOf(dark), paper(Appearance::dark));
    }
    QApplication::processEvents();
    EXPECT_EQ(paperOf(dark), paper(Appearance::light));
}

// The person selects words in a message, then the window is resized or the desktop turns dark:
// the row is drawn again from a text laid out anew, and the same words stay selected.
TEST(TranscriptTableController, ASelectionOutlastsANewWidthAndAppearance)
{
    const struct {
        const char* name;
        std::function<void(Table&)> change;
    } cases[] = {
        {"narrower", [](Table& t) { t.table.resize(560, 480); }},
        {"wider", [](Table& t) { t.table.resize(900, 480); }},
        {"dark",
         [](Table&) {
             QApplication::setPalette(paletteIn(Appearance::dark, QApplication::palette()));
             QApplication::processEvents();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const struct Restore {
            QPalette before = QApplication::palette();
            ~Restore() { QApplication::setPalette(before); }
        } restore;
        Table t(640, 480);
        t.set({user("u1", "What changed?"),
               agent("a1", "The loss fell once the batch fit in memory.\n\nThen it rose.")});
        auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(1));
        ASSERT_NE(view, nullptr);
        view->setFocus();
        const double y = view->textRect().top() + 6;
        for (const auto& [type, x, buttons] :
             {std::tuple(QEvent::MouseButtonPress, 0.1, Qt::MouseButtons(Qt::LeftButton)),
              std::tuple(QEvent::MouseMove, 0.3, Qt::MouseButtons(Qt::LeftButton)),
              std::tuple(QEvent::MouseButtonRelease, 0.3, Qt::MouseButtons(Qt::NoButton))}) {
            const QPoint at = QPointF(view->textRect().left() + 400 * x, y).toPoint();
            QMouseEvent event(type, at, view->mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(view, &event);
        }
        const QString selected = view->selectedText();
        ASSERT_FALSE(selected.isEmpty());
        const int configurations = t.table.configurations();

        c.change(t);
        EXPECT_GT(t.table.configurations(), configurations);
        ASSERT_EQ(t.table.viewForRow(1), view);
        EXPECT_EQ(view->selectedText().toStdString(), selected.toStdString());
    }

    // A view taken for another message that reads the same shows no selection.
    std::vector<TranscriptItem> items;
    for (int i = 0; i < 200; ++i)
        items.push_back(agent("a" + std::to_string(i), "The same words in every message."));
    Table t(640, 480);
    t.table.setFollowsTail(false);
    t.set(items);
    auto* first = qobject_cast<MessageRowView*>(t.table.viewForRow(0));
    ASSERT_NE(first, nullptr);
    first->selectAll();
    ASSERT_TRUE(first->hasSelection());
    t.table.personScrollTo(t.table.tableHeight() / 2);
    QTest::qWait(300);
    bool reused = false;
    for (std::size_t row = 0; row < items.size(); ++row) {
        auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(row));
        reused = reused || view == first;
        EXPECT_FALSE(view && view->hasSelection()) << row;
    }
    EXPECT_TRUE(reused);
}

// A message of hundreds of kilobytes is laid out a part at a time: what the person has scrolled
// to, never all of it at once, and text streamed beyond that part lays out nothing again.
TEST(TranscriptTableController, ALongMessageIsLaidOutAsThePersonScrollsThroughIt)
{
    std::string text;
    for (int i = 0; text.size() < 3 * TranscriptTableController::laidOutStep + 1000; ++i)
        text += "Paragraph " + std::to_string(i) +
                ": tokens per second doubled once the batch fit in memory, and the loss fell.\n\n";
    std::vector<TranscriptItem> items = {user("u1", "Write it all down."), agent("a1", text),
                                         user("u2", "Thanks.")};
    TranscriptTableController eager(typography(), Appearance::light);
    const double whole = eager.measure(items[1], 640);

    Table t(640, 480);
    t.table.setFollowsTail(false);
    t.set(items);
    t.table.personScrollTo(t.table.rowTop(1));
    ASSERT_TRUE(t.table.rowHeightExact(1));
    const double part = t.table.rowHeight(1);
    EXPECT_LT(part, whole / 2);

    items[1] = agent("a1", text + "One more chunk.", 1);
    t.set(items);
    EXPECT_TRUE(t.table.rowHeightExact(1));
    EXPECT_EQ(t.table.rowHeight(1), part);

    // Reading down, a page at a time: the message grows each time its laid-out end is in view,
    // below what the person reads.
    const double page = t.table.viewport()->height() - 40;
    double grown = part;
    int growths = 0;
    for (int step = 0; step < 2000 && t.table.rowTop(2) > t.table.scrollY() + page; ++step) {
        const double y = t.table.scrollY();
        t.table.personScrollTo(y + page);
        ASSERT_GT(t.table.scrollY(), y);
        if (t.table.rowHeight(1) > grown) {
            grown = t.table.rowHeight(1);
            ++growths;
        }
    }
    EXPECT_EQ(growths, 3);
    EXPECT_EQ(t.table.rowHeight(1), eager.measure(items[1], 640));
}

// A search hit deep in a long message, beyond the part laid out so far: the part reaches as far
// as the hit, whose first word is placed a third of the way down and marked, and streaming
// keeps it there. Without a matching word the row's top is placed there, as for any row.
// A long message of paragraphs, or of lines as a log has them, with one line saying `word` after
// `before` bytes.
std::string longMessage(std::size_t before, const char* word, const char* breaks)
{
    std::string text;
    for (int i = 0; text.size() < 4 * TranscriptTableController::laidOutStep; ++i) {
        if (text.size() > before && text.find(word) == std::string::npos)
            text += std::string("The run on the ") + word + " cluster diverged here." + breaks;
        text += "Line " + std::to_string(i) +
                ": tokens per second doubled once the batch fit in memory, and the loss fell." +
                breaks;
    }
    return text;
}

TEST(TranscriptTableController, ARevealBeyondTheLaidOutPartOfALongMessageShowsTheHit)
{
    const double third = 480 / 3.0;
    const struct {
        const char* breaks;
        std::string word;
    } cases[] = {{"\n\n", "zeppelin"}, {"\n", "zeppelin"}, {"\n\n", "absent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + (c.breaks[1] ? " in paragraphs" : " in lines"));
        auto items = conversation(30);
        items.insert(items.begin() + 10,
                     agent("long", longMessage(2 * TranscriptTableController::laidOutStep,
                                               "Zeppelin", c.breaks)));
        const std::string& word = c.word;
        Table t(640, 480);
        t.set(items);
        t.table.reveal("long", {word});
        const std::size_t row = *t.rowOf("long");
        auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(row));
        ASSERT_NE(view, nullptr);
        if (word == "absent") {
            EXPECT_TRUE(view->marks().empty());
            EXPECT_NEAR(t.onScreen(row), third, 1);
            continue;
        }
        ASSERT_FALSE(view->marks().empty());
        EXPECT_NEAR(t.onScreen(row) + view->firstMarkRect()->top(), third, 1);
        EXPECT_TRUE(t.table.rowHeightExact(row));

        items.push_back(agent("later", "Text arriving below."));
        t.set(items);
        view = qobject_cast<MessageRowView*>(t.table.viewForRow(row));
        ASSERT_NE(view, nullptr);
        ASSERT_FALSE(view->marks().empty());
        EXPECT_NEAR(t.onScreen(row) + view->firstMarkRect()->top(), third, 1);
    }
}

// The person reads down a long message until its laid-out part grows: the row's view draws the
// longer part, not the shorter one it drew before with blank space below it.
TEST(TranscriptTableController, AGrownPartOfALongMessageIsDrawn)
{
    for (const char* breaks : {"\n\n", "\n"}) {
        SCOPED_TRACE(breaks[1] ? "paragraphs" : "lines");
        const std::string text =
            longMessage(TranscriptTableController::laidOutStep * 3 / 2, "Zeppelin", breaks);
        Table t(640, 480);
        t.table.setFollowsTail(false);
        t.set({user("u1", "Write it all down."), agent("a1", text), user("u2", "Thanks.")});
        const double part = t.table.rowHeight(1);
        for (int step = 0; step < 200 && t.table.rowHeight(1) == part; ++step)
            t.table.personScrollTo(t.table.scrollY() + 400);
        ASSERT_GT(t.table.rowHeight(1), part);
        auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(1));
        ASSERT_NE(view, nullptr);
        view->mark({"zeppelin"});
        EXPECT_FALSE(view->marks().empty());
    }
}

// The person selects at the end of the laid-out part of a long message while the agent streams
// on beyond it: each chunk hands the row the same laid-out part again, which keeps the selection
// and a press that is still dragging it.
TEST(TranscriptTableController, ASelectionInALongMessageOutlastsTextStreamedBeyondItsPart)
{
    std::string text;
    for (int i = 0; text.size() < 2 * TranscriptTableController::laidOutStep; ++i)
        text += "Paragraph " + std::to_string(i) + ": the loss fell once the batch fit.\n\n";
    std::vector<TranscriptItem> items = {user("u1", "Write it all down."), agent("a1", text)};
    Table t(640, 480);
    t.table.setFollowsTail(false);
    t.set(items);
    t.table.personScrollTo(t.table.rowTop(1));
    auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(1));
    ASSERT_NE(view, nullptr);
    const QPoint from(int(view->textRect().left()) + 2, int(view->textRect().bottom()) - 80);
    const QPoint to = from + QPoint(120, 20);
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
    const QString selected = view->selectedText();
    ASSERT_TRUE(selected.startsWith("Paragraph ")) << selected.toStdString();

    for (int chunk = 1; chunk <= 2; ++chunk) {
        text += "More streamed text. ";
        items[1] = agent("a1", text, chunk);
        t.table.update(items, std::nullopt, 1); // the transcript names the streamed item
        ASSERT_TRUE(QTest::qWaitFor([&] { return !t.table.hasPending(); }));
        ASSERT_EQ(t.table.viewForRow(1), view);
        EXPECT_EQ(view->selectedText().toStdString(), selected.toStdString()) << chunk;
    }
    // The press goes on: dragging further extends the same selection.
    mouse(QEvent::MouseMove, to + QPoint(0, 40), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to + QPoint(0, 40), Qt::NoButton);
    EXPECT_TRUE(view->selectedText().startsWith(selected)) << view->selectedText().toStdString();
    EXPECT_GT(view->selectedText().size(), selected.size());
}

// Select All in a long message laid out only in part, and a selection dragged to the end of that
// part, copy the message to its end: what lies beyond reads as it would laid out, code as
// written.
TEST(TranscriptTableController, CopyingToTheEndOfALongMessagesPartCarriesTheRest)
{
    std::string text;
    QString copied;
    for (int i = 0; text.size() < 3 * TranscriptTableController::laidOutStep; ++i) {
        const std::string line = "Paragraph " + std::to_string(i) + ": the loss fell once.";
        text += line + "\n\n";
        copied += QString::fromStdString(line) + "\n";
    }
    text += "Run it:\n\n```\n\tif ok:  \n\t    lr = \"3e-4\" -- halved\n```\n\nDone `now`.";
    copied += "Run it:\n\tif ok:  \n\t    lr = \"3e-4\" -- halved\nDone now.";
    Table t(640, 480);
    t.table.setFollowsTail(false);
    t.set({user("u1", "Write it all down."), agent("a1", text)});
    t.table.personScrollTo(t.table.rowTop(1));
    auto* view = qobject_cast<MessageRowView*>(t.table.viewForRow(1));
    ASSERT_NE(view, nullptr);
    ASSERT_LT(t.table.rowHeight(1),
              TranscriptTableController(typography()).measure(agent("a1", text), 640) / 2);

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text().toStdString(), copied.toStdString());

    // From within the part to its end.
    const QPoint from(int(view->textRect().left()) + 2, int(view->textRect().bottom()) - 40);
    const QPoint to(view->width() - 1, view->height() - 1);
    for (const auto& [type, at, buttons] :
         {std::tuple(QEvent::MouseButtonPress, from, Qt::MouseButtons(Qt::LeftButton)),
          std::tuple(QEvent::MouseMove, to, Qt::MouseButtons(Qt::LeftButton)),
          std::tuple(QEvent::MouseButtonRelease, to, Qt::MouseButtons(Qt::NoButton))}) {
        QMouseEvent event(type, at, view->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }
    const std::string selected = view->selectedText().toStdString();
    EXPECT_TRUE(selected.starts_with("Paragraph ")) << selected;
    EXPECT_LT(selected.size(), std::size_t(copied.size()) * 3 / 4);
    EXPECT_TRUE(copied.toStdString().ends_with(selected)) << selected;

    // One long code block, cut inside: every line copies as written.
    std::string code = "```python\n";
    std::string lines;
    for (int i = 0; code.size() < 2 * TranscriptTableController::laidOutStep; ++i) {
        const std::string line = "\tstep_" + std::to_string(i) + " = \"a\" -- b  ";
        code += line + "\n";
        lines += (i > 0 ? "\n" : "") + line;
    }
    t.set({user("u1", "Write it all down."), agent("a2", code + "```")});
    t.table.personScrollTo(t.table.rowTop(1));
    view = qobject_cast<MessageRowView*>(t.table.viewForRow(1));
    ASSERT_NE(view, nullptr);
    view->selectAll();
    EXPECT_EQ(view->selectedText().toStdString(), lines);
}

TEST(TranscriptTableController, DrawsTheDemoTranscriptInBothAppearances)
{
    QDir().mkpath("screenshots");
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        Table t(720, 900, appearance);
        t.set(DemoTranscript::items(200, 7));
        const QImage image = t.table.grab().toImage();
        EXPECT_EQ(image.size(), QSize(720, 900));
        const char* name = appearance == Appearance::light ? "light" : "dark";
        EXPECT_TRUE(image.save(QString("screenshots/transcript-table-%1.png").arg(name)));
    }
}

// The person sees a slim scroller over the rows' trailing margin, in the view's colours, with no
// classic scroll bar beside the rows: it ends where the host's inset begins, has no arrows at
// its ends, and goes when there is nothing to scroll.
TEST(TranscriptTableController, SlimScrollerEndsAboveItsInsetAndHidesWhenNotNeeded)
{
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        const QColor paper = AssetCatalogue::application().resolvedColor("Paper", appearance);
        Table t(720, 600, appearance);
        t.table.setScrollerInset(160);
        t.set(conversation(2));
        SlimScroller* scroller = t.table.scroller();
        EXPECT_FALSE(scroller->isVisible());
        EXPECT_FALSE(t.table.verticalScrollBar()->isVisible());

        t.set(DemoTranscript::items(200, 7));
        ASSERT_TRUE(QTest::qWaitFor([&] { return scroller->isVisible(); }));
        EXPECT_FALSE(t.table.verticalScrollBar()->isVisible());
        EXPECT_EQ(t.table.viewport()->width(), 720); // nothing beside the rows
        EXPECT_EQ(scroller->geometry(), QRect(720 - SlimScroller::thickness, 0,
                                              SlimScroller::thickness, 600 - 160));
        for (const int value : {0, t.table.verticalScrollBar()->maximum() / 2,
                                t.table.verticalScrollBar()->maximum()}) {
            SCOPED_TRACE(value);
            t.table.personScrollTo(value);
            const QImage picture = t.table.grab().toImage();
            const QRect thumb = scroller->thumbRect().translated(scroller->pos());
            EXPECT_LE(thumb.width(), SlimScroller::thumbWidth);
            EXPECT_TRUE(showsBlend(picture.pixelColor(thumb.center()), scroller->thumbColor(), paper));
            // Bare paper beside the thumb in the strip: at its ends (where arrows would be),
            // and from where the track ends down to the foot.
            const int x = thumb.center().x();
            for (int y = 0; y < picture.height(); ++y) {
                if (y >= thumb.top() - 1 && y <= thumb.bottom() + 1)
                    continue;
                ASSERT_EQ(picture.pixelColor(x, y), paper) << "at " << y;
            }
            EXPECT_LE(thumb.bottom(), 600 - 160);
        }
        // At the ends the thumb meets the track's ends.
        t.table.personScrollTo(0);
        EXPECT_LE(scroller->thumbRect().top(), 2);
        t.table.personScrollTo(t.table.verticalScrollBar()->maximum());
        EXPECT_GE(scroller->thumbRect().bottom(), scroller->height() - 3);

        // A taller inset leaves a track too short for a thumb: no scroller then.
        t.table.setScrollerInset(600 - SlimScroller::shortestThumb);
        EXPECT_FALSE(scroller->isVisible());
        t.table.setScrollerInset(160);
        EXPECT_TRUE(scroller->isVisible());
    }
}

} // namespace
} // namespace tollin
