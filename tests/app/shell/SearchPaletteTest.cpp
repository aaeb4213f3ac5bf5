#include "SearchPalette.h"

#include "ExperimentTree.h"
#include "Grabs.h"
#include "Heard.h"
#include "HostileText.h"
#include "Ids.h"
#include "PreferenceStore.h"
#include "ProjectStore.h"
#include "SearchResultRow.h"
#include "Shell.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "Typography.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSemaphore>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using Destination = SearchResult::Destination;
using ::testing::ElementsAre;

// A store with three "alpha" projects and their conversations, one node with two runs, the
// shell, the preferences and the workspace's part as the palette sees it.
struct PaletteFixture {
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    ShellState shell{false, std::nullopt};
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat)};
    std::vector<Project> projects;
    Experiment node;
    Run older, latest;
    std::map<std::string, std::unique_ptr<ExperimentTree>> trees;
    std::vector<Destination> opened;
    bool opens = true;

    PaletteFixture()
    {
        for (const char* name : {"alpha one", "alpha two", "alpha three"})
            projects.push_back(store->createProject(name, {(folder / name).string()}));
        store->createConversation(projects[0].id, "Fix the eval suite", "Claude Code");
        store->createConversation(projects[0].id, "Literature review", "Claude Code");
        node = Experiment{
            newId(), projects[0].id, std::nullopt, "baseline", "tollin/baseline", "Baseline", "",
            "train", false,          std::nullopt, 1};
        store->insertExperiment(node);
        older = store->createRun(newId(), node, "abc", folder / "r1");
        store->finishRun(older.id, Run::Status::succeeded, 0, std::nullopt);
        latest = store->createRun(newId(), node, "abc", folder / "r2");
        store->finishRun(latest.id, Run::Status::failed, 1, std::nullopt);
    }

    ExperimentTree* tree(const std::string& project)
    {
        auto& tree = trees[project];
        if (!tree) {
            for (const Project& p : store->projects()) {
                if (p.id == project)
                    tree = std::make_unique<ExperimentTree>(
                        Lab{store, p, folder / "Runs", "/nonexistent"});
            }
        }
        return tree.get();
    }

    SearchPalette::Hooks hooks()
    {
        return {[this] { return SearchIndex(store); },
                [this](const Destination& destination) {
                    opened.push_back(destination);
                    // As the workspace does: an experiment or run selects its node.
                    if (auto* run = std::get_if<SearchResult::RunDestination>(&destination))
                        tree(run->project)->setSelection(run->experiment);
                    return opens;
                },
                [this](const std::string& project) { return tree(project); }};
    }
};

// Waits until the palette has its index and the results of its query.
void settle(const SearchPalette& palette)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !palette.isSearching(); }, 10000));
}

// The palette on a window of its own, shown as the shell shows it.
struct Shown {
    QWidget window;
    SearchPalette* palette;

    explicit Shown(PaletteFixture& f)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(30, 20, 30, 40);
        palette = new SearchPalette(f.shell, f.hooks(), f.preferences);
        layout->addWidget(palette, 0, Qt::AlignTop | Qt::AlignHCenter);
        layout->addStretch(1);
        f.shell.setShowsSearch(true);
        window.resize(680, 560);
        window.show();
        settle(*palette);
    }

    void type(const char* text)
    {
        QTest::keyClicks(palette->queryField(), text);
        settle(*palette);
    }

    std::vector<std::string> titles() const
    {
        std::vector<std::string> titles;
        for (const SearchResult& result : palette->results())
            titles.push_back(result.title);
        return titles;
    }

    int selectedRow() const
    {
        for (std::size_t i = 0; i < palette->results().size(); ++i) {
            if (palette->results()[i].destination == palette->selection())
                return static_cast<int>(i);
        }
        return -1;
    }

    std::vector<QString> headers() const
    {
        std::vector<QString> texts;
        for (QLabel* label : palette->findChildren<QLabel*>()) {
            if (fontSize(label->font()) == 11 && label->isVisibleTo(palette))
                texts.push_back(label->text());
        }
        return texts;
    }
};

TEST(SearchPalette, MovesClampWithoutWrapping)
{
    struct Case {
        int start;
        std::vector<int> steps;
        int end;
    };
    const Case cases[] = {
        {1, {+1, +1, +1}, 2},
        {2, {-1, -1, -1}, 0},
        {0, {-1}, 0},
        {0, {+1, -1, +1}, 1},
    };
    PaletteFixture f;
    f.shell.setSearchQuery("alpha");
    Shown shown(f);
    ASSERT_THAT(shown.titles(),
                ::testing::UnorderedElementsAre("alpha one", "alpha two", "alpha three"));
    for (const Case& c : cases) {
        shown.palette->move(c.start > shown.selectedRow() ? +1 : -1);
        while (shown.selectedRow() != c.start)
            shown.palette->move(c.start > shown.selectedRow() ? +1 : -1);
        for (int step : c.steps)
            shown.palette->move(step);
        EXPECT_EQ(shown.selectedRow(), c.end);
    }
}

// Also run under xvfb: the keys as an X server delivers them to the focused field.
// The palette's field, once the window is on screen with the field focused; null when not.
// Without a window manager (xvfb) nothing activates the window; Qt is told it is active, as it
// would be for the person typing.
QLineEdit* typingInto(Shown& shown)
{
    if (!QTest::qWaitForWindowExposed(&shown.window))
        return nullptr;
    QApplication::setActiveWindow(&shown.window);
    QLineEdit* field = shown.palette->queryField();
    return shown.window.focusWidget() == field ? field : nullptr;
}

TEST(SearchPaletteKeys, ArrowsMoveReturnOpensEscapeCloses)
{
    PaletteFixture f;
    f.shell.setSearchQuery("alpha");
    Shown shown(f);
    QLineEdit* field = typingInto(shown);
    ASSERT_TRUE(field);
    field->setCursorPosition(2);

    EXPECT_EQ(shown.selectedRow(), 0);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(shown.selectedRow(), 2);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(shown.selectedRow(), 1);
    // The field never sees the arrows.
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(field->text(), "alpha");

    f.opens = false;
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0], shown.palette->results()[1].destination);
    EXPECT_TRUE(f.shell.showsSearch());

    f.opens = true;
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(f.opened.size(), 2u);
    EXPECT_FALSE(f.shell.showsSearch());

    f.shell.setShowsSearch(true);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(f.shell.showsSearch());
}

// Return typed before the results of the query in the field have come opens the first of those
// results, never the selection left from the list of an earlier query; a palette that leaves the
// screen before they come opens nothing.
TEST(SearchPaletteKeys, ReturnBeforeTheResultsComeOpensWhatTheQueryFinds)
{
    PaletteFixture f;
    Shown shown(f);
    QLineEdit* field = typingInto(shown);
    ASSERT_TRUE(field);
    shown.type("alpha");
    // The newest of the three is listed first.
    ASSERT_EQ(shown.titles().front(), "alpha three");

    QTest::keyClicks(field, " one");
    ASSERT_TRUE(shown.palette->isSearching());
    QTest::keyClick(field, Qt::Key_Return);
    settle(*shown.palette);
    EXPECT_THAT(f.opened,
                ElementsAre(Destination(SearchResult::ProjectDestination{f.projects[0].id})));
    EXPECT_FALSE(f.shell.showsSearch());

    f.opened.clear();
    shown.palette->hide();
    f.shell.setShowsSearch(true);
    shown.palette->show();
    settle(*shown.palette);
    shown.type("alpha");
    QTest::keyClicks(field, " two");
    QTest::keyClick(field, Qt::Key_Return);
    shown.palette->hide();
    // The search under way ends and lands.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.opened.empty());
}

// The palette where the shell lays it, over the window rather than in a layout: its list is
// sized by the palette alone, keystroke after keystroke.
struct InShell {
    QSettings preferences;
    Shell window;
    SearchPalette* palette;

    explicit InShell(PaletteFixture& f)
        : preferences(QString::fromStdString((f.folder / "shell.ini").string()),
                      QSettings::IniFormat),
          window(f.shell, preferences)
    {
        palette = new SearchPalette(f.shell, f.hooks(), f.preferences);
        window.setSearchView(palette);
        window.resize(1280, 800);
        window.show();
        f.shell.setShowsSearch(true);
        settle(*palette);
    }

    QLineEdit* typingInto()
    {
        if (!QTest::qWaitForWindowExposed(&window))
            return nullptr;
        QApplication::setActiveWindow(&window);
        QLineEdit* field = palette->queryField();
        return window.focusWidget() == field ? field : nullptr;
    }

    // A row for every result, each at its full height, in a list inside the palette as tall as
    // its rows up to its limit (then it scrolls), with the first row in view.
    bool rowsShown() const
    {
        const std::vector<SearchResultRow*>& rows = palette->rows();
        auto* scroll = palette->findChild<QScrollArea*>();
        if (rows.empty() || rows.size() != palette->results().size() || !scroll ||
            !scroll->isVisible())
            return false;
        const QRect list(scroll->mapTo(palette, QPoint(0, 0)), scroll->size());
        const QRect first(rows.front()->mapTo(palette, QPoint(0, 0)), rows.front()->size());
        if (!palette->rect().contains(list) || !list.contains(first))
            return false;
        for (SearchResultRow* row : rows)
            if (!row->isVisible() || row->height() < row->sizeHint().height())
                return false;
        const int content = scroll->widget()->sizeHint().height();
        return scroll->height() == std::min(content, SearchPalette::maximumListHeight);
    }

    std::vector<QString> headers() const
    {
        std::vector<QString> texts;
        for (QLabel* label : palette->findChildren<QLabel*>())
            if (fontSize(label->font()) == 11 && label->isVisible())
                texts.push_back(label->text());
        return texts;
    }
};

// The shell hangs the palette 96 below the window's top edge, centred across the window.
TEST(SearchPalette, HangsCentredInTheShell)
{
    PaletteFixture f;
    InShell shown(f);
    EXPECT_EQ(shown.palette->width(), SearchPalette::paletteWidth);
    EXPECT_EQ(shown.palette->x(), (1280 - SearchPalette::paletteWidth) / 2);
    EXPECT_EQ(shown.palette->y(), 96);
    shown.window.resize(960, 600);
    QApplication::processEvents();
    EXPECT_EQ(shown.palette->x(), (960 - SearchPalette::paletteWidth) / 2);
}

// Typed key by key into the palette in the shell, the results of each query are listed in
// full; a query without matches says so; clearing it brings the recent conversations back.
TEST(SearchPaletteKeys, TypingListsTheResultsOfEachKeystroke)
{
    PaletteFixture f;
    InShell shown(f);
    QLineEdit* field = shown.typingInto();
    ASSERT_TRUE(field);
    EXPECT_TRUE(shown.rowsShown());
    EXPECT_EQ(shown.headers(), std::vector<QString>{"Recent"});
    const int recentHeight = shown.palette->height();

    for (const char* key : {"l", "i", "t"}) {
        SCOPED_TRACE(key);
        QTest::keyClicks(field, key);
        settle(*shown.palette);
        QApplication::processEvents();
        ASSERT_FALSE(shown.palette->results().empty());
        EXPECT_TRUE(shown.rowsShown());
    }
    EXPECT_EQ(f.shell.searchQuery(), "lit");
    EXPECT_EQ(shown.palette->results().front().title, "Literature review");
    EXPECT_EQ(shown.headers(), std::vector<QString>{"Conversations"});

    for (int i = 0; i < 3; ++i)
        QTest::keyClick(field, Qt::Key_Backspace);
    settle(*shown.palette);
    QApplication::processEvents();
    EXPECT_EQ(f.shell.searchQuery(), "");
    EXPECT_TRUE(shown.rowsShown());
    EXPECT_EQ(shown.headers(), std::vector<QString>{"Recent"});
    EXPECT_EQ(shown.palette->height(), recentHeight);

    QTest::keyClicks(field, "zq");
    settle(*shown.palette);
    QApplication::processEvents();
    EXPECT_TRUE(shown.palette->results().empty());
    QLabel* message = nullptr;
    for (QLabel* label : shown.palette->findChildren<QLabel*>())
        if (label->text() == QString("No matches for \u201Czq\u201D."))
            message = label;
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(shown.palette->rect().contains(
        QRect(message->mapTo(shown.palette, QPoint(0, 0)), message->size())));
}

// On X11 Ctrl+K in a line edit deletes to the end of the line; in the palette's field it is the
// window's search command, and with that command disabled it still does nothing to the query.
TEST(SearchPaletteKeys, SearchShortcutNeverEditsTheQuery)
{
    PaletteFixture f;
    f.shell.setSearchQuery("alpha");
    Shown shown(f);
    QLineEdit* field = typingInto(shown);
    ASSERT_TRUE(field);
    int triggered = 0;
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        field->setCursorPosition(2);
        QAction search(&shown.window);
        search.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
        search.setShortcutContext(Qt::ApplicationShortcut);
        search.setEnabled(enabled);
        shown.window.addAction(&search);
        QObject::connect(&search, &QAction::triggered, [&] { ++triggered; });
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
        EXPECT_EQ(field->text(), "alpha");
        shown.window.removeAction(&search);
    }
    EXPECT_EQ(triggered, 1);
}

TEST(SearchPalette, TypingPutsTheSelectionBackOnTheFirstResult)
{
    PaletteFixture f;
    Shown shown(f);
    shown.type("alpha");
    EXPECT_EQ(f.shell.searchQuery(), "alpha");
    shown.palette->move(+1);
    shown.palette->move(+1);
    EXPECT_EQ(shown.selectedRow(), 2);
    QTest::keyClick(shown.palette->queryField(), Qt::Key_Backspace);
    settle(*shown.palette);
    EXPECT_EQ(shown.selectedRow(), 0);
    EXPECT_EQ(f.shell.searchQuery(), "alph");
}

// A search that ends before the palette awaits it still lands from the event loop: the query's
// change returns with the palette searching and its results as they were.
TEST(SearchPalette, ResultsLandFromTheEventLoopNeverInsideTheQuerysChange)
{
    PaletteFixture f;
    Shown shown(f);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const std::vector<SearchResult> before = shown.palette->results();
        f.shell.setSearchQuery(round % 2 == 0 ? "alpha" : "nothing like it");
        EXPECT_TRUE(shown.palette->isSearching());
        EXPECT_EQ(shown.palette->results(), before);
        settle(*shown.palette);
    }
    EXPECT_TRUE(shown.palette->results().empty());
}

// A search whose query has changed is stopped where it stands, and the keys typed meanwhile are
// searched as one: of all the searches typing starts, none that a newer key made stale runs to
// its end. Counted, not timed: a search that ends before the next key is not stale.
TEST(SearchPalette, StaleSearchesStopAndKeysCoalesce)
{
    PaletteFixture f;
    // Enough said that one search of it takes long: titles that lack the words, and messages
    // full of words that begin alike.
    for (int c = 0; c < 30; ++c) {
        const Conversation conversation =
            f.store->createConversation(f.projects[1].id, "talk " + std::to_string(c), "Codex");
        nlohmann::json items = nlohmann::json::array();
        for (int m = 0; m < 300; ++m) {
            std::string text;
            for (int w = 0; w < 12; ++w)
                text += "d" + std::to_string((c * 7 + m * 13 + w * 31) % 2000) + "x ";
            text += m % 10 == 0 ? "dropout" : "drip";
            items.push_back(
                {{"id", "m" + std::to_string(m)}, {"kind", {{"user", {{"_0", text}}}}}});
        }
        f.store->saveTranscript(conversation.id, items.dump());
    }
    Shown shown(f);
    ASSERT_EQ(shown.palette->searchesCompleted(), 0u);

    f.shell.setSearchQuery("d");
    // Let the first search get into the store; whether it did or not, it must not end as stale.
    QTest::qWait(20);
    for (const char* query : {"dr", "dro", "drop", "dropo", "dropou", "dropout"})
        f.shell.setSearchQuery(query);
    settle(*shown.palette);

    EXPECT_EQ(shown.palette->staleSearchesCompleted(), 0u);
    EXPECT_LE(shown.palette->searchesCompleted(), 2u);
    const auto& results = shown.palette->results();
    EXPECT_EQ(results, SearchIndex(f.store).search("dropout"));
    ASSERT_EQ(results.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<SearchResult::MessageDestination>(results[0].destination));
}

TEST(SearchPalette, MessagesAndSectionTitles)
{
    struct Case {
        const char* query;
        std::vector<std::string> titles;
        QString message;
        std::vector<QString> headers;
    };
    const Case cases[] = {
        {"", {"Literature review", "Fix the eval suite"}, "", {"Recent"}},
        {"  \t ", {"Literature review", "Fix the eval suite"}, "", {"Recent"}},
        {"  zebra\t", {}, "No matches for \u201Czebra\u201D.", {}},
        {"baseline",
         {"Baseline", "Run 2 \u00B7 Baseline", "Run 1 \u00B7 Baseline"},
         "",
         {"Experiments", "Runs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        PaletteFixture f;
        f.shell.setSearchQuery(c.query);
        Shown shown(f);
        EXPECT_EQ(shown.titles(), c.titles);
        if (c.titles.empty()) {
            EXPECT_EQ(shown.palette->emptyMessage(), c.message);
        }
        EXPECT_EQ(shown.headers(), c.headers);
    }

    PaletteFixture f;
    SearchPalette::Hooks empty = f.hooks();
    empty.searchIndex = [] { return SearchIndex(); };
    SearchPalette palette(f.shell, empty, f.preferences);
    EXPECT_EQ(palette.emptyMessage(), ""); // not on screen yet
    palette.show();
    settle(palette);
    EXPECT_EQ(palette.emptyMessage(), "Nothing to search yet.");
    QTest::keyClick(palette.queryField(), Qt::Key_Return);
    EXPECT_TRUE(f.opened.empty());
}

// A query pasted with its line break (a line copied from a terminal) and no hits: the message
// keeps the query as typed but is drawn on its one line, not with the closing quotation mark on a
// line of its own below the palette's usual height.
TEST(SearchPalette, NoMatchesMessageWithALineBreakStaysOnOneLine)
{
    auto shown = [](const QString& query) {
        PaletteFixture f;
        f.shell.setSearchQuery(query);
        SearchPalette palette(f.shell, f.hooks(), f.preferences);
        palette.show();
        settle(palette);
        palette.adjustSize();
        const auto labels = palette.findChildren<QLabel*>();
        const auto message = std::find_if(labels.begin(), labels.end(), [](QLabel* label) {
            return label->isVisible() && label->text().startsWith("No matches");
        });
        return std::pair{message == labels.end() ? QString() : (*message)->text(),
                         palette.height()};
    };
    const auto [spacedText, spacedHeight] = shown("zebra crossing ");
    for (const char* query : {"zebra crossing\n", "zebra crossing\r\n", "zebra\u2028crossing\n"}) {
        SCOPED_TRACE(query);
        const auto [text, height] = shown(QString::fromUtf8(query));
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QRegularExpression("[\\n\\r\\x{2028}]"))) << text.toStdString();
        EXPECT_EQ(height, spacedHeight);
    }
    EXPECT_EQ(spacedText, "No matches for \u201Czebra crossing\u201D.");
}

// The palette keeps its rows from one list to the next: after lists of other lengths, kinds and
// rows with and without a second line, each row shows its own result at its own height, with
// the selection only on the first, and no row of an earlier list is left behind.
TEST(SearchPalette, RowsFollowEachListInOnePalette)
{
    PaletteFixture f;
    Shown shown(f);
    for (const char* query : {"alpha", "baseline", "", "eval", "alpha", "zebra", "baseline"}) {
        SCOPED_TRACE(query);
        f.shell.setSearchQuery(query);
        settle(*shown.palette);
        QApplication::processEvents();
        const std::vector<SearchResult>& results = shown.palette->results();
        const std::vector<SearchResultRow*>& rows = shown.palette->rows();
        ASSERT_EQ(rows.size(), results.size());
        EXPECT_EQ(shown.palette->findChildren<SearchResultRow*>().size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->result().title, results[i].title);
            EXPECT_EQ(rows[i]->result().subtitle, results[i].subtitle);
            EXPECT_EQ(rows[i]->result().destination, results[i].destination);
            EXPECT_EQ(rows[i]->isSelected(), i == 0);
            EXPECT_EQ(rows[i]->accessibleName().toStdString(), results[i].title);
            EXPECT_EQ(rows[i]->height(), rows[i]->sizeHint().height());
        }
    }
}

// An index build that comes back after the palette has left the screen and come again is
// dropped: the later one counts.
TEST(SearchPalette, LateIndexOfAnEarlierShowingIsDropped)
{
    PaletteFixture f;
    QSemaphore release;
    std::atomic<int> builds = 0;
    SearchPalette::Hooks hooks = f.hooks();
    hooks.searchIndex = [&]() -> SearchIndex {
        if (builds++ == 0) {
            release.acquire();
            return SearchIndex();
        }
        return SearchIndex(f.store);
    };
    SearchPalette palette(f.shell, hooks, f.preferences);
    palette.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return builds == 1; }, 5000)); // the first build waits
    EXPECT_TRUE(palette.isSearching());
    EXPECT_EQ(palette.emptyMessage(), "");
    palette.hide();
    palette.show();
    settle(palette);
    EXPECT_EQ(palette.results().size(), 2u);

    release.release();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(palette.results().size(), 2u);
    EXPECT_FALSE(palette.isSearching());
}

// The index is built on a pool thread by a hook that reaches into what the palette's owner takes
// down right after the palette (the workspace, as the application quits), while the pool's
// queue runs on until the application object is gone. A build still queued when the palette
// goes must never call the hook, and one under way must be over before the palette is gone.
TEST(SearchPalette, NoIndexBuildOutlivesThePalette)
{
    PaletteFixture f;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore held;
    QSemaphore release;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            held.release();
            release.acquire();
        });
    held.acquire(threads);
    std::atomic<bool> queuedBuildCalled = false;
    {
        SearchPalette::Hooks hooks = f.hooks();
        hooks.searchIndex = [&] {
            queuedBuildCalled = true;
            return SearchIndex();
        };
        SearchPalette palette(f.shell, hooks, f.preferences);
        palette.show(); // the build waits behind the busy pool
    }
    release.release(threads);
    pool->waitForDone();
    EXPECT_FALSE(queuedBuildCalled);

    QSemaphore building;
    std::atomic<bool> buildEnded = false;
    {
        SearchPalette::Hooks hooks = f.hooks();
        hooks.searchIndex = [&] {
            building.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            buildEnded = true;
            return SearchIndex();
        };
        SearchPalette palette(f.shell, hooks, f.preferences);
        palette.show();
        building.acquire();
    }
    EXPECT_TRUE(buildEnded);
    pool->waitForDone();
}

TEST(SearchPalette, FailedOpenKeepsThePaletteAsItWas)
{
    PaletteFixture f;
    f.shell.setSearchQuery("alpha");
    Shown shown(f);
    shown.palette->move(+1);
    f.preferences.setSidePanelTab("files");
    f.opens = false;
    shown.palette->open(Destination(
        SearchResult::RunDestination{f.projects[0].id, f.node.id, f.latest.id, std::nullopt}));
    EXPECT_TRUE(f.shell.showsSearch());
    EXPECT_EQ(f.shell.searchQuery(), "alpha");
    EXPECT_EQ(shown.selectedRow(), 1);
    EXPECT_EQ(f.preferences.sidePanelTab(), "files");
    EXPECT_FALSE(f.shell.showsRunTail());
}

// The log opens only for the node's latest run: at once when the rows shown hold the run, else
// once the reload the palette starts has landed them; the palette never reads every row itself.
TEST(SearchPalette, RunOpensTheLogOnlyForTheNodesLatestRun)
{
    struct Case {
        const char* name;
        bool latest;
        bool rowsShown; // the tree was read before the run was opened
        bool showsRunTail;
    };
    for (const Case c : {Case{"latest", true, false, true}, Case{"older", false, false, false},
                         Case{"latest, rows shown", true, true, true},
                         Case{"older, rows shown", false, true, false}}) {
        SCOPED_TRACE(c.name);
        PaletteFixture f;
        f.preferences.setShowsExperiments(false);
        f.preferences.setSidePanelTab("files");
        f.shell.setRunTab(RunTab::changes);
        ExperimentTree* tree = f.tree(f.projects[0].id);
        if (c.rowsShown)
            tree->read();
        Shown shown(f);
        const tollin::Run& run = c.latest ? f.latest : f.older;
        shown.palette->open(Destination(
            SearchResult::RunDestination{f.projects[0].id, f.node.id, run.id, std::nullopt}));
        EXPECT_FALSE(f.shell.showsSearch());
        EXPECT_TRUE(f.preferences.showsExperiments());
        EXPECT_EQ(f.preferences.sidePanelTab(), "experiments");
        EXPECT_EQ(tree->reloading(), !c.rowsShown);
        if (c.rowsShown) {
            EXPECT_EQ(f.shell.showsRunTail(), c.showsRunTail);
        } else {
            EXPECT_FALSE(f.shell.showsRunTail());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->reloading(); }, 10000));
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(tree->nodes().empty()); // the tree was read
        EXPECT_EQ(f.shell.showsRunTail(), c.showsRunTail);
        EXPECT_EQ(f.shell.runTab(), c.showsRunTail ? RunTab::log : RunTab::changes);
    }
}

// The rows a tree shows may be older than the store: an agent began a newer run of the node, or
// archived the node, after the tree was last read (as happens while the side panel is hidden).
// Whether the picked run is its node's latest is told by the rows the palette's reload lands, not
// by the older rows, which still show it as the latest.
TEST(SearchPalette, RunOpensTheLogOnlyIfStillTheLatestOnceTheRowsAreRead)
{
    enum class Since { newerRun, archived };
    for (const Since since : {Since::newerRun, Since::archived}) {
        SCOPED_TRACE(since == Since::newerRun ? "a newer run began" : "the node was archived");
        PaletteFixture f;
        f.shell.setRunTab(RunTab::changes);
        ExperimentTree* tree = f.tree(f.projects[0].id);
        tree->setSelection(f.node.id);
        tree->read();
        ASSERT_TRUE(tree->selectedNode());
        ASSERT_EQ(tree->selectedNode()->latestRun()->id, f.latest.id);
        if (since == Since::newerRun)
            f.store->createRun(newId(), f.node, "abc", f.folder / "r3");
        else
            f.store->setExperimentArchived(f.node.id, true);

        Shown shown(f);
        shown.palette->open(Destination(
            SearchResult::RunDestination{f.projects[0].id, f.node.id, f.latest.id, std::nullopt}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->reloading(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(f.shell.showsRunTail());
        EXPECT_EQ(f.shell.runTab(), RunTab::changes);
    }
}

// Whatever goes while the run's log waits for the rows: the palette (closing takes it down)
// leaves the log to open when they land; the tree takes the wait with it, and so does the
// screen the result led to (the person went on elsewhere, where the log would have come up
// over another conversation or, on a screen without one, held every command of the window off).
TEST(SearchPalette, ARunsLogWaitingForTheRowsOutlivesThePaletteNotTheTree)
{
    enum class Goes { palette, tree, screen };
    for (const Goes goes : {Goes::palette, Goes::tree, Goes::screen}) {
        SCOPED_TRACE(goes == Goes::palette ? "palette goes"
                     : goes == Goes::tree  ? "tree goes"
                                           : "screen left");
        PaletteFixture f;
        f.shell.setRunTab(RunTab::changes);
        auto shown = std::make_unique<Shown>(f);
        shown->palette->open(Destination(
            SearchResult::RunDestination{f.projects[0].id, f.node.id, f.latest.id, std::nullopt}));
        ASSERT_TRUE(f.tree(f.projects[0].id)->reloading());
        if (goes == Goes::tree)
            f.trees.clear();
        else if (goes == Goes::palette)
            shown.reset();
        else
            shown->palette->forgetWaitingRun();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        QTest::qWait(50);
        const bool opens = goes == Goes::palette;
        EXPECT_EQ(f.shell.showsRunTail(), opens);
        EXPECT_EQ(f.shell.runTab(), opens ? RunTab::log : RunTab::changes);
    }
}

TEST(SearchPalette, ExperimentShowsTheSidePanelOnItsExperimentsTab)
{
    PaletteFixture f;
    f.preferences.setShowsExperiments(false);
    f.preferences.setSidePanelTab("files");
    Shown shown(f);
    shown.palette->open(Destination(
        SearchResult::ExperimentDestination{f.projects[0].id, f.node.id, std::nullopt}));
    EXPECT_TRUE(f.preferences.showsExperiments());
    EXPECT_EQ(f.preferences.sidePanelTab(), "experiments");
    EXPECT_FALSE(f.shell.showsRunTail());
}

TEST(SearchPalette, LeavingTheScreenEmptiesTheQuery)
{
    PaletteFixture f;
    f.shell.setSearchQuery("alpha");
    {
        Shown shown(f);
        shown.palette->hide();
        EXPECT_EQ(f.shell.searchQuery(), "");
        f.shell.setSearchQuery("two");
        shown.palette->show();
        settle(*shown.palette);
        EXPECT_THAT(shown.titles(), ElementsAre("alpha two"));
    }
    // The window went away with the palette on it.
    EXPECT_EQ(f.shell.searchQuery(), "");

    Shown shown(f);
    f.shell.setSearchQuery("two");
    delete shown.palette;
    EXPECT_EQ(f.shell.searchQuery(), "");
}

// Moves the pointer as the window system reports it, to a point of a row.
void movePointer(QWidget& window, QWidget* row, QPoint at)
{
    QTest::mouseMove(window.windowHandle(), row->mapTo(&window, at));
}

TEST(SearchPalette, OnlyARealPointerMoveOverARowSelectsIt)
{
    PaletteFixture f;
    f.shell.setSearchQuery("alpha");
    Shown shown(f);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    const std::vector<SearchResultRow*>& rows = shown.palette->rows();
    ASSERT_EQ(rows.size(), 3u);
    const QPoint middle = rows[1]->rect().center();

    // The pointer was resting over the second row when the palette came: Qt tells the row the
    // pointer is over it, and may make up a move of its own, but the person moved nothing.
    QEnterEvent enter(middle, rows[1]->mapTo(&shown.window, middle), rows[1]->mapToGlobal(middle));
    QApplication::sendEvent(rows[1], &enter);
    QMouseEvent synthetic(QEvent::MouseMove, middle, rows[1]->mapTo(&shown.window, middle),
                          rows[1]->mapToGlobal(middle), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(rows[1], &synthetic);
    EXPECT_EQ(shown.selectedRow(), 0);

    movePointer(shown.window, rows[2], rows[2]->rect().center());
    EXPECT_EQ(shown.selectedRow(), 2);
    shown.palette->move(-1);
    shown.palette->move(-1);
    // A report of the pointer where it already was is no movement.
    movePointer(shown.window, rows[2], rows[2]->rect().center());
    EXPECT_EQ(shown.selectedRow(), 0);
    movePointer(shown.window, rows[1], middle);
    EXPECT_EQ(shown.selectedRow(), 1);

    QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      rows[2]->mapTo(&shown.window, QPoint(2, 2)));
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0], shown.palette->results()[2].destination);
}

TEST(SearchPalette, PicturesInBothAppearances)
{
    for (const char* query : {"alpha", "", "zebra", "baseline"}) {
        PaletteFixture f;
        grabInBothAppearances(QString("search-palette-") + (*query ? query : "recent"),
                              [&](QWidget& sheet, Appearance) {
                                  f.shell.setSearchQuery(query);
                                  auto* layout = new QVBoxLayout(&sheet);
                                  layout->setContentsMargins(40, 24, 40, 48);
                                  auto* palette =
                                      new SearchPalette(f.shell, f.hooks(), f.preferences);
                                  layout->addWidget(palette);
                                  sheet.show();
                                  settle(*palette);
                                  sheet.adjustSize();
                                  EXPECT_EQ(sheet.width(), 680);
                                  EXPECT_GT(sheet.height(), 24 + 48 + 48 + 40);
                              });
    }
}

// MARK: Rows

TEST(SearchResultRow, RangesConvertToTheTextsOwnUnits)
{
    struct Case {
        const char* name;
        std::string text;
        CharacterRange range;
        std::optional<std::pair<int, int>> units;
    };
    const Case cases[] = {
        {"plain", "alpha beta", {6, 10}, std::pair{6, 4}},
        {"after an accent", "caf\u00e9 noir", {5, 9}, std::pair{5, 4}},
        {"after a combining accent", "cafe\u0301 noir", {5, 9}, std::pair{6, 4}},
        {"after an emoji with a skin tone", "\U0001F44D\U0001F3FD ok", {2, 4}, std::pair{5, 2}},
        {"whole text", "run", {0, 3}, std::pair{0, 3}},
        {"past the end", "run", {1, 4}, std::nullopt},
        {"reversed", "run", {2, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchResultRow::utf16Range(c.text, c.range), c.units);
    }

    // A range that cannot be converted is skipped and the others still count; overlapping ones
    // are kept as they are, which draws their union.
    const auto formats = SearchResultRow::highlights(
        SearchResultRow::utf16Ranges("alpha beta", {{0, 3}, {2, 5}, {4, 40}}), 13, Qt::black);
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0].start, 0);
    EXPECT_EQ(formats[1].length, 3);
    EXPECT_EQ(formats[0].format.font().weight(), QFont::DemiBold);
}

// Titles and snippets come from agents and papers. Too wide for the row, a text is cut where one
// of its characters ends, in its own order also when it runs right to left, keeps as much as
// fits with the ellipsis, and stays within the width; its highlights keep their place.
TEST(SearchResultRow, LongTextsAreCutAtAWholeCharacterWithinTheWidth)
{
    const QString hebrew = QString::fromUtf8(
        "\u05de\u05d5\u05d3\u05dc \u05d2\u05d3\u05d5\u05dc \u05de\u05d0\u05d5\u05d3 "
        "\u05e9\u05dc \u05e9\u05e4\u05d4 \u05e2\u05d1\u05e8\u05d9\u05ea");
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"plain", "baseline sweep with a warmup of two thousand steps and a longer schedule"},
        {"emoji", QString::fromUtf8("\U0001F600").repeated(60)},
        {"emoji with skin tones", QString::fromUtf8("\U0001F44D\U0001F3FD").repeated(40)},
        {"combining marks", QString::fromUtf8("e\u0301\u0323").repeated(80)},
        {"right to left", hebrew + " " + hebrew + " " + hebrew},
        {"both ways", "run " + hebrew + " loss 2.31 " + hebrew + " eval 1.98"},
        {"no spaces", QString(400, QLatin1Char('w'))},
    };
    const QString ellipsis(QChar(0x2026));
    const QFont font = systemFont(13);
    // The first word is highlighted, as a match is.
    const auto highlight = SearchResultRow::highlights({{0, 3}}, 13, Qt::black);
    auto widthOf = [&](const QString& text) {
        return SearchResultRow::fittedLine(1e6, text, highlight, font)->lineAt(0).naturalTextWidth();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<qsizetype> ends;
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, c.text);
        for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary())
            ends.push_back(end);
        for (double width : {40.0, 97.0, 180.0, 263.0}) {
            SCOPED_TRACE(width);
            const auto layout = SearchResultRow::fittedLine(width, c.text, highlight, font);
            const QString shown = layout->text();
            ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
            const QString head = shown.chopped(1);
            ASSERT_TRUE(c.text.startsWith(head));
            EXPECT_TRUE(head.isEmpty() ||
                        std::find(ends.begin(), ends.end(), head.size()) != ends.end())
                << "cut inside a character at " << head.size();
            EXPECT_LE(layout->lineAt(0).naturalTextWidth(), width);
            // One character more would not have fitted.
            const auto next = std::upper_bound(ends.begin(), ends.end(), head.size());
            ASSERT_NE(next, ends.end());
            EXPECT_GT(widthOf(c.text.left(*next) + ellipsis), width);
            if (!head.isEmpty()) {
                ASSERT_EQ(layout->formats().size(), 1);
                EXPECT_EQ(layout->formats()[0].start, 0);
                EXPECT_EQ(layout->formats()[0].length, std::min<qsizetype>(3, head.size()));
            }
        }
        // Wide enough, the text is whole.
        EXPECT_EQ(SearchResultRow::fittedLine(widthOf(c.text), c.text, highlight, font)->text(),
                  c.text);
    }
}

// A node's or a conversation's title is what the agent wrote, with no limit, and the palette
// lists it under a matching query. Fitting a title of megabytes shaped all of it, then halves of
// it, for each row laid out (a keystroke, a resize), and the palette stalled. Only a line's worth
// is shaped now: the row shows what it showed, its highlight in place.
TEST(SearchResultRow, ATitleOfMegabytesIsCutAsALineOfItWouldBe)
{
    const QString huge = QString::fromStdString(test::repeatedWords(300'000));
    const QFont font = systemFont(13);
    const auto highlight = SearchResultRow::highlights({{0, 6}}, 13, Qt::black);
    for (double width : {40.0, 120.0, 480.0, 1900.0}) {
        SCOPED_TRACE(width);
        const auto layout = SearchResultRow::fittedLine(width, huge, highlight, font);
        const auto line = SearchResultRow::fittedLine(width, huge.left(4000), highlight, font);
        EXPECT_EQ(layout->text(), line->text());
        EXPECT_LE(layout->lineAt(0).naturalTextWidth(), width);
        EXPECT_EQ(layout->formats().size(), line->formats().size());
    }
    SearchResult result{SearchResult::Kind::experiment,
                        SearchResult::ProjectDestination{"P"},
                        huge.toStdString(),
                        "",
                        {{0, 6}},
                        {}};
    SearchResultRow row(result, false);
    for (int width : {300, 700, 500}) {
        row.resize(width, row.sizeHint().height());
        EXPECT_FALSE(row.grab().isNull());
    }
}

// A conversation's or a node's title is what the agent wrote, over several lines at times. The
// row shows it on its one line with each break as the space between words it stands for: not run
// together, nor cut at a line separator with the rest (and its highlighted match) gone unshown.
TEST(SearchResultRow, TitlesWithLineBreaksShowOnOneLine)
{
    auto picture = [](const std::string& title, const std::string& subtitle) {
        auto matches = [](const std::string& text) {
            std::vector<CharacterRange> ranges;
            if (auto range = FoldedText(text).find(FoldedText::fold("warmup")))
                ranges.push_back(*range);
            return ranges;
        };
        SearchResult result{SearchResult::Kind::experiment,
                            SearchResult::ProjectDestination{"P"},
                            title,
                            subtitle,
                            matches(title),
                            matches(subtitle)};
        SearchResultRow row(result, true);
        row.resize(420, row.sizeHint().height());
        return row.grab().toImage();
    };
    struct Case {
        const char* text;
        const char* spaced;
    };
    const Case cases[] = {
        {"Learning rate\nwarmup sweep", "Learning rate warmup sweep"},
        {"Learning rate\r\nwarmup sweep", "Learning rate  warmup sweep"},
        {"Learning rate\twarmup sweep", "Learning rate warmup sweep"},
        {"Learning rate\u2028warmup sweep", "Learning rate warmup sweep"},
        {"Learning\u2029rate\n\nwarmup sweep", "Learning rate  warmup sweep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(picture(c.text, ""), picture(c.spaced, ""));
        EXPECT_EQ(picture("Run 3", c.text), picture("Run 3", c.spaced));
        const auto layout =
            SearchResultRow::fittedLine(1e6, QString::fromUtf8(c.text), {}, systemFont(13));
        EXPECT_EQ(layout->text(), QString::fromUtf8(c.spaced));
    }
    SearchResult result{SearchResult::Kind::conversation,
                        SearchResult::ProjectDestination{"P"},
                        "Learning rate\u2028warmup sweep",
                        "alpha one",
                        {{14, 20}},
                        {}};
    SearchResultRow row(result, true);
    row.resize(420, row.sizeHint().height());
    EXPECT_TRUE(saveGrab(row, "search-row-title-with-line-separator"));
}

// Assistive technology hears a result as a button named by its title and described by its
// subtitle, with the selected trait on the result that Return opens, moving with the selection;
// pressing it opens the result as a click does. The row was heard as a plain pane that offered
// no action and never said which result was selected.
TEST(SearchResultRow, AssistiveTechnologyHearsASelectedButton)
{
    const SearchResult result{SearchResult::Kind::run,
                              SearchResult::ProjectDestination{"P"},
                              "Run 1",
                              "alpha one",
                              {},
                              {}};
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        QWidget column;
        auto* row = new SearchResultRow(result, selected, &column);
        column.show();
        int clicks = 0;
        QObject::connect(row, &SearchResultRow::clicked, [&] { ++clicks; });
        QAccessibleInterface* heard = heard::button(row, "Run 1");
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->text(QAccessible::Description), "alpha one");
        EXPECT_EQ(heard->state().selected, selected);
        heard::act(heard);
        EXPECT_EQ(clicks, 1);
        row->setSelected(!selected);
        EXPECT_EQ(heard->state().selected, !selected);
        row->setResult(result, selected);
        EXPECT_EQ(heard->state().selected, selected);
    }
}

TEST(SearchResultRow, RowWithoutSubtitleIsShorter)
{
    SearchResult result{
        SearchResult::Kind::run, SearchResult::ProjectDestination{"P"}, "Run 1", "", {}, {}};
    SearchResultRow single(result, false);
    result.subtitle = "alpha one";
    SearchResultRow two(result, false);
    EXPECT_LT(single.sizeHint().height(), two.sizeHint().height());
    EXPECT_EQ(SearchResultRow::symbolName(SearchResult::Kind::run), "play");

    // A row given another result takes the height of its lines, in a layout too.
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* row = new SearchResultRow(result, false);
    layout->addWidget(row);
    layout->addStretch(1);
    column.resize(400, 200);
    column.show();
    for (const char* subtitle : {"", "alpha one", ""}) {
        SCOPED_TRACE(subtitle);
        result.subtitle = subtitle;
        row->setResult(result, true);
        QApplication::processEvents();
        EXPECT_EQ(row->height(), (*subtitle ? two : single).sizeHint().height());
        EXPECT_TRUE(row->isSelected());
    }
}

} // namespace
} // namespace tollin
