#include "FilesPanel.h"

#include "OpenedAddresses.h"
#include "Symbols.h"
#include "TemporaryFolder.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

bool settled(FileBrowser& browser)
{
    return QTest::qWaitFor([&] { return !browser.listing(); }, 5000);
}

std::vector<std::string> shown(const FileBrowser& browser)
{
    std::vector<std::string> rows;
    for (const FileBrowser::Row& row : browser.rows())
        rows.push_back(std::string(static_cast<std::size_t>(row.depth) * 2, ' ') +
                       row.entry->name() + (row.entry->isDirectory ? "/" : ""));
    return rows;
}

FolderEntry folderEntry(const fs::path& path)
{
    return FolderEntry{path, true};
}

TEST(FilesPanel, OneRootShowsItsContentsAndSeveralShowEachRootOpen)
{
    TemporaryFolder a;
    TemporaryFolder b;
    touch(a / "src" / "train.py");
    touch(a / "README.md");
    touch(b / "notes.txt");

    FileBrowser one({a.path()});
    ASSERT_TRUE(settled(one));
    EXPECT_EQ(shown(one), (std::vector<std::string>{"src/", "README.md"}));
    EXPECT_TRUE(one.expanded().empty());

    FileBrowser two({a.path(), b.path()});
    ASSERT_TRUE(settled(two));
    EXPECT_EQ(two.expanded().size(), 2u);
    EXPECT_EQ(shown(two),
              (std::vector<std::string>{a.path().filename().string() + "/", "  src/", "  README.md",
                                        b.path().filename().string() + "/", "  notes.txt"}));
}

TEST(FilesPanel, RelistingShowsCreationsAndDeletionsAndAnUnchangedListingSignalsNothing)
{
    TemporaryFolder root;
    touch(root / "data" / "inner" / "x.csv");
    touch(root / "a.py");
    FileBrowser browser({root.path()});
    ASSERT_TRUE(settled(browser));
    browser.click(folderEntry(root / "data"));
    ASSERT_TRUE(settled(browser));
    browser.click(folderEntry(root / "data" / "inner"));
    ASSERT_TRUE(settled(browser));
    EXPECT_EQ(shown(browser), (std::vector<std::string>{"data/", "  inner/", "    x.csv", "a.py"}));

    QSignalSpy changed(&browser, &FileBrowser::changed);
    browser.relist();
    ASSERT_TRUE(settled(browser));
    EXPECT_EQ(changed.count(), 0);

    // Each folder is read on its own: one signal for each whose listing changed.
    touch(root / "b.py");
    touch(root / "data" / "inner" / "y.csv");
    browser.relist();
    ASSERT_TRUE(settled(browser));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(shown(browser), (std::vector<std::string>{"data/", "  inner/", "    x.csv",
                                                        "    y.csv", "a.py", "b.py"}));

    // Closing and reopening keeps the inner folder open.
    browser.click(folderEntry(root / "data"));
    EXPECT_EQ(shown(browser), (std::vector<std::string>{"data/", "a.py", "b.py"}));
    browser.click(folderEntry(root / "data"));
    ASSERT_TRUE(settled(browser));
    EXPECT_EQ(shown(browser), (std::vector<std::string>{"data/", "  inner/", "    x.csv",
                                                        "    y.csv", "a.py", "b.py"}));

    // A deleted open folder closes and forgets its listing.
    fs::remove_all(root / "data" / "inner");
    browser.relist();
    ASSERT_TRUE(settled(browser));
    EXPECT_EQ(shown(browser), (std::vector<std::string>{"data/", "a.py", "b.py"}));
    EXPECT_EQ(browser.expanded().count(root / "data" / "inner"), 0u);
    EXPECT_EQ(browser.children().count(root / "data" / "inner"), 0u);
}

TEST(FilesPanel, ClicksSelectAndToggleFolders)
{
    TemporaryFolder root;
    touch(root / "data" / "x.csv");
    touch(root / "a.py");
    FileBrowser browser({root.path()});
    ASSERT_TRUE(settled(browser));
    browser.click(FolderEntry{root / "a.py", false});
    EXPECT_EQ(browser.selection(), root / "a.py");
    EXPECT_TRUE(browser.expanded().empty());
    browser.click(folderEntry(root / "data"));
    browser.click(folderEntry(root / "data"));
    EXPECT_EQ(browser.selection(), root / "data");
    EXPECT_TRUE(browser.expanded().empty());
}

// Holds a lister's calls until opened, as a network mount gone quiet holds a listing. Shared
// with the listing threads, which may outlive the test's browser.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_opened.wait(lock, [&] { return m_open; });
    }
    void set(bool open)
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = open;
        }
        m_opened.notify_all();
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_calls = 0;
};

// A listing that never returns (a stalled network mount) holds up nothing: the main thread keeps
// turning, only one listing is in flight, and a browser dropped meanwhile ignores the late answer.
TEST(FilesPanel, AStalledListingLeavesTheWindowResponsive)
{
    auto gate = std::make_shared<Gate>();
    FileBrowser::Lister stalled = [gate](const fs::path&) {
        gate->pass();
        return std::vector<FolderEntry>{FolderEntry{"/stalled/a", false}};
    };

    auto browser = std::make_unique<FileBrowser>(std::vector<fs::path>{"/stalled"}, stalled);
    EXPECT_TRUE(browser->listing());

    // The main thread turns many times while the lister is stuck; a listing made on it would
    // hold it until the gate opens, and not one tick would come. How many ticks fit in a stretch
    // of time depends on the machine's load, so the ticks are counted, not timed.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        browser->relist(); // asked again and again while the first is stuck
    });
    timer.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 50; }, 10000));
    timer.stop();
    EXPECT_EQ(browser->listings(), 1);
    EXPECT_EQ(gate->calls(), 1);

    // Let the listing finish: the queued relist runs next, once.
    gate->set(true);
    ASSERT_TRUE(settled(*browser));
    EXPECT_EQ(browser->listings(), 2);
    EXPECT_EQ(browser->rows().size(), 1u);

    // A browser that goes while its listing is stuck: the answer lands nowhere.
    gate->set(false);
    browser->relist();
    EXPECT_TRUE(browser->listing());
    browser.reset();
    gate->set(true);
    QTest::qWait(50);
}

// A dataset folder linked in from a network mount that has gone quiet: its listing never comes
// back. It holds up only itself: another folder still opens with its files, and files written
// into the project meanwhile still show.
TEST(FilesPanel, AFolderThatNeverListsHoldsUpOnlyItself)
{
    auto gate = std::make_shared<Gate>();
    TemporaryFolder root;
    touch(root / "data" / "shard-0.parquet");
    touch(root / "src" / "train.py");
    const fs::path data = root / "data";
    FileBrowser::Lister lister = [gate, data](const fs::path& folder) {
        if (folder == data)
            gate->pass();
        return FolderListing::entries(folder);
    };

    FileBrowser browser({root.path()}, lister);
    ASSERT_TRUE(settled(browser));
    browser.click(folderEntry(data));
    browser.click(folderEntry(root / "src"));
    const bool srcListed =
        QTest::qWaitFor([&] { return browser.children().count(root / "src") > 0; }, 5000);
    touch(root / "checkpoint.pt");
    browser.relist();
    browser.relist();
    // The quiet folder shows open and empty while its listing hangs.
    const std::vector<std::string> meanwhile{"data/", "src/", "  train.py", "checkpoint.pt"};
    const bool newFileShown = QTest::qWaitFor([&] { return shown(browser) == meanwhile; }, 5000);
    // Closed and opened again while it hangs: read again only once the hanging listing is back.
    const int listings = browser.listings();
    browser.click(folderEntry(data));
    browser.click(folderEntry(data));
    EXPECT_EQ(browser.listings(), listings);
    EXPECT_EQ(gate->calls(), 1); // not asked again while it hangs
    gate->set(true);
    EXPECT_TRUE(srcListed);
    EXPECT_TRUE(newFileShown);
    ASSERT_TRUE(settled(browser));
    EXPECT_EQ(shown(browser), (std::vector<std::string>{"data/", "  shard-0.parquet", "src/",
                                                        "  train.py", "checkpoint.pt"}));
}

TEST(FilesPanel, Icons)
{
    struct Case {
        const char* name;
        bool folder;
        bool expanded;
        const char* symbol;
    };
    const Case cases[] = {
        {"data", true, false, "folder"},
        {"data", true, true, "folder.fill"},
        {".env.local", false, false, "gearshape"},
        {".gitignore", false, false, "arrow.triangle.branch"},
        {"README.MD", false, false, "doc.plaintext"},
        {"model.SafeTensors", false, false, "shippingbox"},
        {"Makefile", false, false, "doc"},
        {".hidden", false, false, "doc"},
        {"train.py", false, false, "chevron.left.forwardslash.chevron.right"},
        {"runs.jsonl", false, false, "curlybraces"},
        {"plot.png", false, false, "photo"},
        {"table.parquet", false, false, "tablecells"},
        {"paper.pdf", false, false, "doc.richtext"},
        {"uv.lock", false, false, "slider.horizontal.3"},
        {"nb.ipynb", false, false, "book.closed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileSymbol(FolderEntry{fs::path("/p") / c.name, c.folder}, c.expanded), c.symbol)
            << c.name;
        // Every icon the panel names is bundled and draws.
        EXPECT_FALSE(Symbols::pixmap(c.symbol, Qt::black, QSizeF(13, 13), 1).isNull()) << c.symbol;
    }
    EXPECT_FALSE(Symbols::pixmap("swift", Qt::black, QSizeF(13, 13), 1).isNull());
}

// Runs `between` once, after the first click of a double-click and before its second press,
// which Qt hands to the widget as the double-click event alone.
class BetweenTheClicks : public QObject {
public:
    BetweenTheClicks(QWidget* target, std::function<void()> between)
        : m_target(target), m_between(std::move(between))
    {
        m_target->installEventFilter(this);
    }
    ~BetweenTheClicks() override { m_target->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == m_target && event->type() == QEvent::MouseButtonRelease && m_between)
            std::exchange(m_between, {})();
        return false;
    }

private:
    QWidget* m_target;
    std::function<void()> m_between;
};

// A double-click on a file opens it, the first time it is clicked at all. When a relisting lands
// between the two clicks (a run writing files in the folder) and a file now lies where the first
// click went down, the double-click opens no file the person did not click twice; the second
// click selects the file now there, as a click does.
TEST(FilesPanel, ADoubleClickOpensOnlyTheFileBothClicksWentDownOn)
{
    for (const bool fileArrives : {true, false}) {
        SCOPED_TRACE(fileArrives ? "a file arrives above" : "nothing changes");
        TemporaryFolder root;
        touch(root / "a.py");
        touch(root / "c.py");
        FilesPanel panel({root.path()});
        panel.resize(300, 400);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        ASSERT_TRUE(settled(*panel.browser()));
        QCoreApplication::processEvents();
        ASSERT_EQ(panel.rows().size(), 2u);
        const QPoint onC = panel.rowRect(1).center();
        test::OpenedAddresses opened({"file"});

        bool relisted = false;
        BetweenTheClicks between(panel.viewport(), [&] {
            EXPECT_EQ(panel.browser()->selection(), root / "c.py");
            if (fileArrives)
                touch(root / "b.py");
            panel.browser()->relist();
            relisted = settled(*panel.browser());
            QCoreApplication::processEvents();
        });
        QWindow* window = panel.window()->windowHandle();
        QTest::mouseDClick(window, Qt::LeftButton, {},
                           panel.viewport()->mapTo(panel.window(), onC));
        ASSERT_TRUE(relisted);

        const fs::path under = fileArrives ? root / "b.py" : root / "c.py";
        ASSERT_EQ(*panel.rows()[1].entry, (FolderEntry{under, false}));
        EXPECT_EQ(panel.browser()->selection(), under);
        std::vector<fs::path> files;
        for (const QUrl& url : opened.urls())
            files.push_back(url.toLocalFile().toStdString());
        EXPECT_EQ(files,
                  fileArrives ? std::vector<fs::path>{} : std::vector<fs::path>{root / "c.py"});
    }
}

// The conversation's view, and the panel with it, is made again while a row's context menu is
// up (a settings file saved meanwhile): the panel goes and takes its menu with it, and nothing
// is left pointing at either. The menu's items are those of the row it was opened on.
TEST(FilesPanel, APanelThatGoesWhileItsMenuIsUpTakesTheMenuWithIt)
{
    TemporaryFolder root;
    touch(root / "a.py");
    QPointer<FilesPanel> panel = new FilesPanel({root.path()});
    panel->resize(300, 400);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->rows().size() == 1; }, 5000));

    QStringList items;
    QPointer<QWidget> menu;
    // Runs once the menu is up, whether or not the menu runs a loop of its own; closes it if
    // the panel outlives that.
    QTimer::singleShot(0, panel, [&] {
        menu = QApplication::activePopupWidget();
        if (menu)
            for (QAction* action : menu->actions())
                items << action->text();
        panel->deleteLater();
        if (menu)
            QTimer::singleShot(500, menu, [shown = menu] { shown->close(); });
    });
    const QPoint at = panel->rowRect(0).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, panel->viewport()->mapToGlobal(at));
    QApplication::sendEvent(panel->viewport(), &event);

    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }, 5000));
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(items, (QStringList{"Open", "Reveal in file manager", "", "Copy Path"}));
}

// A run writes into the project folder while the person reads further down the list. Entries
// that come or go above the first row shown move nothing: the rows in view stay where they are.
// At the very top, a new first entry shows as it comes.
TEST(FilesPanel, EntriesComingAndGoingAboveTheViewLeaveTheRowsInViewInPlace)
{
    TemporaryFolder root;
    for (int i = 0; i < 100; ++i)
        touch(root / ("f" + std::to_string(1000 + i) + ".txt"));
    FilesPanel panel({root.path()});
    panel.resize(300, 400);
    panel.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.rows().size() == 100; }, 5000));
    const auto topName = [&] {
        const auto row = panel.rowAt(QPoint(20, 1));
        return row ? panel.rows()[*row].entry->name() : std::string();
    };
    const auto relisted = [&](std::size_t rows) {
        panel.browser()->relist();
        return QTest::qWaitFor([&] { return panel.rows().size() == rows; }, 5000);
    };
    const int stride = FilesPanel::rowHeight + 1;
    panel.verticalScrollBar()->setValue(50 * stride + 3);
    ASSERT_EQ(topName(), "f1050.txt");

    fs::create_directory(root / "checkpoint-1"); // folders come first
    touch(root / "a.txt");
    ASSERT_TRUE(relisted(102));
    EXPECT_EQ(topName(), "f1050.txt");
    EXPECT_EQ(panel.verticalScrollBar()->value(), 52 * stride + 3);

    fs::remove(root / "f1000.txt");
    fs::remove(root / "f1060.txt"); // below the top: nothing moves either way
    ASSERT_TRUE(relisted(100));
    EXPECT_EQ(topName(), "f1050.txt");

    // The first row shown goes: the view stays where it was.
    const int before = panel.verticalScrollBar()->value();
    fs::remove(root / "f1050.txt");
    ASSERT_TRUE(relisted(99));
    EXPECT_EQ(panel.verticalScrollBar()->value(), before);
    EXPECT_EQ(topName(), "f1051.txt");

    panel.verticalScrollBar()->setValue(0);
    fs::create_directory(root / "checkpoint-0");
    ASSERT_TRUE(relisted(100));
    EXPECT_EQ(panel.verticalScrollBar()->value(), 0);
    EXPECT_EQ(topName(), "checkpoint-0");
}

// The bytes a file URL names once its escapes are undone.
std::string urlBytes(const QUrl& url)
{
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Datasets unpacked from archives made elsewhere hold names in older encodings. A double-click
// opens the file of that very name, not one whose bytes were replaced on the way through text.
TEST(FilesPanel, ADoubleClickOpensAFileWhoseNameIsNotUTF8)
{
    for (const char* name : {"r\xe9sum\xe9 50%.csv", "caf\xc3\xa9.csv"}) {
        SCOPED_TRACE(name);
        TemporaryFolder root;
        touch(root / name);
        FilesPanel panel({root.path()});
        panel.resize(300, 400);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.rows().size() == 1; }, 5000));
        test::OpenedAddresses opened({"file"});
        QWindow* window = panel.window()->windowHandle();
        const QPoint at = panel.viewport()->mapTo(panel.window(), panel.rowRect(0).center());
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QTest::mouseDClick(window, Qt::LeftButton, {}, at);
        ASSERT_EQ(opened.urls().size(), 1u);
        EXPECT_EQ(urlBytes(opened.urls()[0]), (root / name).native());
        EXPECT_TRUE(fs::exists(urlBytes(opened.urls()[0])));
    }
}

TEST(FilesPanel, PanelRowsEmptyTextsAndHelp)
{
    TemporaryFolder root;
    touch(root / "data" / "x.csv");
    touch(root / "a.py");
    FilesPanel panel({root.path()});
    panel.resize(300, 400);
    EXPECT_EQ(panel.emptyText(), ""); // before the first listing
    panel.show();
    ASSERT_TRUE(settled(*panel.browser()));
    QCoreApplication::processEvents();
    ASSERT_EQ(panel.rows().size(), 2u);
    EXPECT_TRUE(panel.relisting());
    EXPECT_EQ(panel.rowRect(1).top(), 29);
    EXPECT_EQ(panel.accessibleRowText(0, QAccessible::Value), "Folder");
    EXPECT_EQ(panel.accessibleRowText(1, QAccessible::Value), "File");

    QTest::mouseClick(panel.viewport(), Qt::LeftButton, {}, panel.rowRect(0).center());
    ASSERT_TRUE(settled(*panel.browser()));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.rows().size(), 3u);
    EXPECT_EQ(panel.accessibleRowText(0, QAccessible::Value), "Open folder");
    panel.hide();
    EXPECT_FALSE(panel.relisting());

    TemporaryFolder empty;
    FilesPanel none({empty.path()});
    none.show();
    ASSERT_TRUE(settled(*none.browser()));
    EXPECT_EQ(none.emptyText(), "This folder is empty.");
    // A folder that cannot be read shows nothing; one that is gone says so, until it is back.
    FilesPanel unreadable({empty.path()}, [](const fs::path& folder) -> std::vector<FolderEntry> {
        throw fs::filesystem_error("read", folder,
                                   std::make_error_code(std::errc::permission_denied));
    });
    unreadable.show();
    ASSERT_TRUE(settled(*unreadable.browser()));
    EXPECT_EQ(unreadable.emptyText(), "This folder is empty.");
    FilesPanel gone({empty / "moved"});
    gone.show();
    ASSERT_TRUE(settled(*gone.browser()));
    EXPECT_EQ(gone.emptyText(),
              FilesPanel::helpText(empty / "moved") +
                  " is gone: it was moved or deleted, or is on a disk that is not connected. Put "
                  "it back there to see its files.");
    fs::create_directory(empty / "moved");
    gone.browser()->relist();
    ASSERT_TRUE(settled(*gone.browser()));
    EXPECT_EQ(gone.emptyText(), "This folder is empty.");

    EXPECT_EQ(FilesPanel::helpText(QDir::homePath().toStdString() + "/p/a.py"), "~/p/a.py");
    EXPECT_EQ(FilesPanel::helpText("/elsewhere/a.py"), "/elsewhere/a.py");
}

} // namespace
} // namespace tollin
