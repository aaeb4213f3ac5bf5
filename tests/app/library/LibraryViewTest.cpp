#include "LibraryView.h"

#include "../ui/Grabs.h"
#include "ExperimentTree.h"
#include "FileSizeLimit.h"
#include "HostileText.h"
#include "IconButton.h"
#include "Ids.h"
#include "LoopbackHTTPServer.h"
#include "OpenedAddresses.h"
#include "PreferenceStore.h"
#include "TabPill.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QMenu>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <QToolTip>
#include <QWheelEvent>

#include <gmock/gmock.h>

#include <deque>
#include <fstream>
#include <future>

namespace tollin {
namespace {

using Block = PaperList::Block;
using test::LoopbackHTTPServer;

// The works address is read once per process: every test of this program talks to one server.
LoopbackHTTPServer& openAlex()
{
    return test::processServer("TOLLIN_OPENALEX_URL", "/works");
}

std::string work(const std::string& id, const std::string& title)
{
    return R"({"id":"https://openalex.org/)" + id + R"(","display_name":")" + title +
           R"(","publication_year":2019,"cited_by_count":3,)"
           R"("authorships":[{"author":{"display_name":"Ada Ray"}}]})";
}

std::string page(int total, const std::vector<std::string>& ids)
{
    std::string results;
    for (const std::string& id : ids)
        results += (results.empty() ? "" : ",") + work(id, "Paper " + id);
    return R"({"meta":{"count":)" + std::to_string(total) + R"(},"results":[)" + results + "]}";
}

Paper paper(const std::string& id, std::optional<std::string> pdf = std::nullopt)
{
    Paper paper;
    paper.id = id;
    paper.title = "Paper " + id;
    paper.url = "https://openalex.org/" + id;
    paper.pdfURL = std::move(pdf);
    return paper;
}

bool until(const std::function<bool()>& done, int milliseconds = 10000)
{
    return QTest::qWaitFor(done, milliseconds);
}

// A workspace over a store with one project "Vision" (with a conversation) and one "Audio"
// (without), the page over it at a fixed size, and the search key the test chooses.
struct Page {
    test::TemporaryFolder folder;
    test::TemporaryFolder config;
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    Project vision = store->createProject("Vision", {(folder / "vision").string()});
    Project audio = store->createProject("Audio", {(folder / "audio").string()});
    Conversation conversation = store->createConversation(vision.id, "Tune", "Claude Code");
    std::optional<std::string> key;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<LibraryView> view;

    Page()
    {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
        openAlex().reset();
        preferences = std::make_unique<PreferenceStore>(std::make_unique<QSettings>(
            QString::fromStdString((config / "preferences.ini").string()), QSettings::IniFormat));
        auto search =
            std::make_shared<OpenAlex>([this] { return key; }, HTTPClient());
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::filesystem::path("/nonexistent/tollin-tools"), folder / "Runs",
            folder / "New", search);
        workspace->navigate(Workspace::Screen::library());
        view = std::make_unique<LibraryView>(*workspace, *preferences);
        view->list()->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        view->resize(1000, 700);
        view->show();
        settle();
    }
    ~Page()
    {
        view.reset();
        workspace->closeAll();
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    Library& library() { return workspace->library(); }
    PaperList& list() { return *view->list(); }
    QLineEdit& field() { return *view->searchField()->lineEdit(); }

    // Lets the reload asked for land and the rows be built from it.
    void settle()
    {
        ASSERT_TRUE(until([&] { return !library().isReloading(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void search(const QString& text)
    {
        field().setFocus();
        field().clear();
        QTest::keyClicks(&field(), text);
        QTest::keyClick(&field(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    bool settledOn(Block block)
    {
        return until([&] {
            QCoreApplication::processEvents();
            return list().block() == block;
        });
    }

    std::vector<std::string> rowIDs()
    {
        std::vector<std::string> ids;
        for (const PaperRow& row : list().rows())
            ids.push_back(row.paper.id);
        return ids;
    }
};

// Each answer of the paper service, as the page shows it.
TEST(LibraryView, FollowsTheAppearanceWhileShown)
{
    expectFollowsTheAppearance([] { return std::make_unique<Page>(); },
                               [](Page& page) -> QWidget& { return *page.view; });
}

TEST(LibraryView, SearchStates)
{
    const QString unreachable = "OpenAlex did not answer. Check the connection and search again.";
    struct Case {
        const char* name;
        LoopbackHTTPServer::Response response;
        std::optional<std::string> key;
        Block block;
        QString text; // the note, or the heading of a list
    };
    const std::vector<Case> cases = {
        {"a page of some matches", {200, page(12345, {"W1", "W2"})}, {}, Block::results,
         "12,345 papers \u00b7 the 2 most relevant"},
        {"every match", {200, page(3, {"W1", "W2", "W3"})}, {}, Block::results, "3 papers"},
        {"one match", {200, page(1, {"W1"})}, {}, Block::results, "1 papers"},
        {"a count but no papers", {200, page(4, {})}, {}, Block::noMatch,
         "No papers match \u201cowls\u201d."},
        {"out of free searches", {429, ""}, {}, Block::failed,
         "OpenAlex's free searches from this network are used up for today. Add an OpenAlex "
         "key in Settings \u203a Literature, or search again tomorrow."},
        {"out of the key's searches", {429, ""}, std::string("k"), Block::failed,
         "This OpenAlex key's searches are used up for today. Search again tomorrow."},
        {"garbage", {200, "<html>"}, {}, Block::failed,
         "OpenAlex answered with something Tollin could not read. Search again."},
        {"refused", {200, "", {}, std::nullopt, true}, {}, Block::failed, unreachable},
        {"a server error", {500, ""}, {}, Block::failed, unreachable},
    };
    Page p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAlex().reset();
        openAlex().serve("/works", c.response);
        p.key = c.key;
        p.search("  owls ");
        ASSERT_TRUE(p.settledOn(c.block));
        const bool list = c.block == Block::results;
        EXPECT_EQ(list ? p.list().heading() : p.list().note(), c.text);
        EXPECT_EQ(p.field().text(), "  owls ");
    }
}

// A slow answer shows the search under way; Escape returns to the saved papers, and the answer
// arriving later is never shown. Return on spaces searches nothing.
TEST(LibraryView, EscapeDropsALateAnswer)
{
    Page p;
    p.store->savePaper(paper("W9"), std::nullopt);
    p.library().reload();
    p.settle();
    ASSERT_EQ(p.list().block(), Block::saved);
    EXPECT_EQ(p.list().heading(), "Saved \u00b7 1");

    LoopbackHTTPServer::Response slow{200, page(1, {"W1"})};
    slow.stallAfter = 0;
    openAlex().serve("/works", slow);
    p.search("owls");
    ASSERT_TRUE(p.settledOn(Block::searching));
    EXPECT_EQ(p.list().note(), "Searching for \u201cowls\u201d");
    ASSERT_TRUE(openAlex().waitForRequests(1));
    QTest::keyClick(&p.field(), Qt::Key_Escape);
    EXPECT_EQ(p.field().text(), "");
    ASSERT_TRUE(p.settledOn(Block::saved));
    openAlex().releaseStalled();
    QTest::qWait(300);
    EXPECT_EQ(p.list().block(), Block::saved);
    EXPECT_EQ(p.rowIDs(), std::vector<std::string>{"W9"});

    QTest::keyClicks(&p.field(), "   ");
    EXPECT_TRUE(p.view->searchField()->showsReturnHint());
    QTest::keyClick(&p.field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.list().block(), Block::saved);
    EXPECT_EQ(openAlex().requests().size(), 1u);
}

// The scope's pills, headings and empty texts, and how rows are labelled in each scope.
TEST(LibraryView, ScopesPillsAndRows)
{
    Page p;
    const auto& pills = p.view->pills();
    ASSERT_EQ(pills.size(), 3u);
    EXPECT_EQ(pills[0]->title(), "All");
    EXPECT_EQ(pills[1]->title(), "Vision");
    EXPECT_EQ(pills[0]->count(), std::nullopt);
    EXPECT_TRUE(pills[0]->isSelected());
    EXPECT_EQ(p.list().note(),
              "No saved papers. Search, then bookmark one to keep it here.");

    // W1 in Vision, cited by a Vision node; W2 in the library only, downloaded; W3 neither.
    Experiment node{newId(), p.vision.id, std::nullopt, "warm", "tollin/warm", "Cosine warmup",
                    "", "true", false, p.conversation.id, 1};
    p.store->insertExperiment(node);
    p.store->savePaper(paper("W1", "https://arxiv.org/pdf/1"), p.vision.id);
    p.store->cite(paper("W1"), node.id, "baseline schedule");
    p.store->savePaper(paper("W2"), std::nullopt);
    std::filesystem::create_directories(p.library().files().folder());
    std::ofstream(p.library().files().file(paper("W2"))) << "%PDF-1.4";
    p.library().reload();
    p.settle();
    EXPECT_EQ(pills[0]->count(), 2);
    EXPECT_EQ(pills[1]->count(), 1);
    EXPECT_EQ(pills[2]->count(), std::nullopt);
    EXPECT_EQ(p.rowIDs(), (std::vector<std::string>{"W2", "W1"}));
    EXPECT_EQ(p.list().heading(), "Saved \u00b7 2");
    const PaperRow& w1 = p.list().rows()[1];
    ASSERT_EQ(w1.citing.size(), 1u);
    EXPECT_EQ(w1.citing[0].name(), "Vision \u203a Cosine warmup");
    EXPECT_TRUE(w1.saved);
    EXPECT_EQ(w1.bookmarkTitle(), "Remove from Library");
    EXPECT_TRUE(p.list().rows()[0].readable); // the downloaded file

    QTest::mouseClick(pills[1], Qt::LeftButton);
    p.settle();
    EXPECT_EQ(p.library().project(), p.vision.id);
    EXPECT_TRUE(pills[1]->isSelected());
    EXPECT_EQ(p.rowIDs(), std::vector<std::string>{"W1"});
    EXPECT_EQ(p.list().rows()[0].citing[0].name(), "Cosine warmup");

    QTest::mouseClick(pills[2], Qt::LeftButton);
    p.settle();
    EXPECT_EQ(p.list().note(),
              "No papers saved to Audio. Search, then bookmark one to keep it here.");

    // A search's rows in a scope: saved there or not, with the scope's name on the bookmark.
    openAlex().serve("/works", {200, page(2, {"W1", "W3"})});
    p.library().setProject(p.vision.id);
    p.search("owls");
    ASSERT_TRUE(p.settledOn(Block::results));
    ASSERT_EQ(p.list().rows().size(), 2u);
    EXPECT_EQ(p.list().rows()[0].bookmarkTitle(), "Remove from Vision");
    EXPECT_EQ(p.list().rows()[1].bookmarkTitle(), "Save to Vision");
    EXPECT_FALSE(p.list().rows()[1].readable);

    // The bookmark saves to the scope; the library reloads itself and the row follows.
    const QRect bookmark = PaperRow::bookmarkRect(p.list().rowRect(1));
    QTest::mouseClick(p.list().viewport(), Qt::LeftButton, {}, bookmark.center());
    ASSERT_TRUE(until([&] {
        QCoreApplication::processEvents();
        return p.list().rows().size() == 2 && p.list().rows()[1].saved;
    }));
    EXPECT_EQ(pills[1]->count(), 2);
}

// With more projects than the window is wide, the scope strip runs past its edge: the pills out
// of sight are reached with the mouse's wheel, as with a sideways swipe, and chosen by a click.
TEST(LibraryView, TheWheelScrollsAStripOfManyProjects)
{
    Page p;
    for (int i = 0; i < 80; ++i)
        p.store->createProject("Project " + std::to_string(i),
                               {(p.folder / ("p" + std::to_string(i))).string()});
    p.workspace->reload();
    p.settle();
    const auto& pills = p.view->pills();
    ASSERT_EQ(pills.size(), 83u);
    auto* strip =
        qobject_cast<QScrollArea*>(pills[0]->parentWidget()->parentWidget()->parentWidget());
    ASSERT_NE(strip, nullptr);
    QScrollBar* across = strip->horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0);
    TabPill* last = pills.back();
    auto inSight = [&] {
        const QRect shown(last->mapTo(strip->viewport(), QPoint()), last->size());
        return strip->viewport()->rect().contains(shown);
    };
    EXPECT_FALSE(inSight());

    // A notch of the wheel turned towards the person moves the strip on; a sideways swipe too.
    // As it reaches the strip past the pill under the pointer, which takes no wheel.
    auto wheel = [&](QPoint delta) {
        const QPointF at(strip->viewport()->rect().center());
        QWheelEvent event(at, strip->viewport()->mapToGlobal(at), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip->viewport(), &event);
    };
    wheel(QPoint(0, -120));
    EXPECT_GT(across->value(), 0);
    const int afterOne = across->value();
    wheel(QPoint(0, 120));
    EXPECT_LT(across->value(), afterOne);
    wheel(QPoint(-120, 0));
    EXPECT_GT(across->value(), 0);

    for (int i = 0; i < 400 && across->value() < across->maximum(); ++i)
        wheel(QPoint(0, -120));
    ASSERT_TRUE(inSight());
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_EQ(p.library().project(), p.workspace->projects().back().id);
    EXPECT_TRUE(last->isSelected());
}

// Addresses from the paper service open only as web pages, from a click and from the menu.
TEST(LibraryView, OnlyWebAddressesOpen)
{
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://openalex.org/W1", true},   {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},      {"https:///no-host", false},
        {"//openalex.org/W1", false},        {"ftp://openalex.org/W1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Page p;
        Paper unsafe = paper("W1");
        unsafe.url = c.url;
        Paper pdf = paper("W2", std::string(c.url));
        p.store->savePaper(unsafe, std::nullopt);
        p.store->savePaper(pdf, std::nullopt);
        p.library().reload();
        p.settle();
        ASSERT_EQ(p.rowIDs(), (std::vector<std::string>{"W2", "W1"}));

        test::OpenedAddresses opened;
        // A click on a row that cannot be read opens its page.
        QTest::mouseClick(p.list().viewport(), Qt::LeftButton, {},
                          p.list().rowRect(1).topLeft() + QPoint(20, 12));
        EXPECT_EQ(opened.urls().size(), c.opens ? 1u : 0u);
        opened.clear();
        std::unique_ptr<QMenu> menu(p.list().makeMenu(0));
        for (QAction* action : menu->actions())
            if (action->text() == "Open PDF in Browser" || action->text() == "Open in Browser")
                action->trigger();
        EXPECT_EQ(opened.urls().size(), c.opens ? 2u : 1u);
    }
}

TEST(LibraryView, CopyingReplacesTheClipboard)
{
    Page p;
    Paper doi = paper("W1");
    doi.doi = "10.48550/arXiv.1706.03762";
    p.store->savePaper(doi, std::nullopt);
    p.library().reload();
    p.settle();
    QGuiApplication::clipboard()->setText("before");
    std::unique_ptr<QMenu> menu(p.list().makeMenu(0));
    for (QAction* action : menu->actions())
        if (action->text() == "Copy DOI")
            action->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "10.48550/arXiv.1706.03762");
    for (QAction* action : menu->actions())
        if (action->text() == "Copy Link")
            action->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://openalex.org/W1");
}

// A project's name is text: its pill is named "R&D" and takes no Alt key, and in a row's menu
// "R&D" shows its "&" and no letter of it removes the paper while the menu is open.
TEST(LibraryView, AnAmpersandInAProjectsNameIsText)
{
    Page p;
    const Project lab = p.store->createProject("R&D", {(p.folder / "lab").string()});
    p.store->savePaper(paper("W1"), lab.id);
    p.workspace->reload();
    p.settle();

    // Its pill: named as written, and Alt with the letter after the "&" is no key for it.
    TabPill* pill = p.view->pills().back();
    EXPECT_EQ(pill->title(), "R&D");
    QAccessibleInterface* named = QAccessible::queryAccessibleInterface(pill);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->text(QAccessible::Name), "R&D");
    p.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
    QTest::keyClick(&p.field(), Qt::Key_D, Qt::AltModifier);
    // A key of a button clicks it a tenth of a second later.
    QTest::qWait(400);
    EXPECT_EQ(p.library().project(), std::nullopt);
    EXPECT_FALSE(pill->isSelected());

    p.library().setProject(lab.id);
    p.library().reload();
    ASSERT_TRUE(until([&] {
        QCoreApplication::processEvents();
        return p.list().rows().size() == 1;
    }));
    std::unique_ptr<QMenu> menu(p.list().makeMenu(0));
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    for (QAction* action : menu->actions())
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty())
            << action->text().toStdString();
    QTest::keyClick(menu.get(), Qt::Key_D);
    p.library().reload();
    p.settle();
    EXPECT_TRUE(p.library().isSaved(paper("W1")));
}

// A citing node's line opens its conversation with the experiments panel on the node; a
// project without a conversation to show changes nothing.
TEST(LibraryView, TheCitationJump)
{
    Page p;
    Experiment shown{newId(), p.vision.id, std::nullopt, "warm", "tollin/warm", "Cosine warmup",
                     "", "true", false, p.conversation.id, 1};
    Experiment lone{newId(), p.audio.id, std::nullopt, "mel", "tollin/mel", "Mel bins",
                    "", "true", false, std::nullopt, 1};
    p.store->insertExperiment(shown);
    p.store->insertExperiment(lone);
    p.store->savePaper(paper("W1"), std::nullopt);
    p.store->cite(paper("W1"), lone.id, "front end");
    p.store->cite(paper("W1"), shown.id, "baseline schedule");
    p.preferences->setShowsExperiments(false);
    p.preferences->setSidePanelTab("files");
    p.library().reload();
    p.settle();
    ASSERT_EQ(p.list().rows().size(), 1u);
    const PaperRow& row = p.list().rows()[0];
    ASSERT_EQ(row.citing.size(), 2u);
    const int refused = row.citing[0].citing.experimentID == lone.id ? 0 : 1;

    auto clickCitation = [&](int index) {
        const QRect line = p.list().rows()[0].citationRect(p.list().rowRect(0),
                                                           static_cast<std::size_t>(index));
        QTest::mouseClick(p.list().viewport(), Qt::LeftButton, {}, line.center());
    };
    clickCitation(refused);
    EXPECT_TRUE(p.workspace->showsLibrary());
    EXPECT_FALSE(p.preferences->showsExperiments());
    EXPECT_EQ(p.preferences->sidePanelTab(), "files");

    clickCitation(1 - refused);
    EXPECT_EQ(p.workspace->screen(), Workspace::Screen::conversation(p.conversation.id));
    EXPECT_TRUE(p.preferences->showsExperiments());
    EXPECT_EQ(p.preferences->sidePanelTab(), "experiments");
    ASSERT_NE(p.workspace->tree(p.vision.id), nullptr);
    EXPECT_EQ(p.workspace->tree(p.vision.id)->selection(), shown.id);
}

// A reload takes over the rows that did not change, measured heights included, and only those:
// after a citation, a save and a removal the list lies out exactly as a page built afresh.
TEST(LibraryView, AReloadKeepsOnlyUnchangedRows)
{
    Page p;
    Experiment node{newId(), p.vision.id, std::nullopt, "warm", "tollin/warm", "Cosine warmup",
                    "", "true", false, p.conversation.id, 1};
    p.store->insertExperiment(node);
    for (int i = 0; i < 12; ++i)
        p.store->savePaper(paper("W" + std::to_string(i)), std::nullopt);
    p.library().reload();
    p.settle();
    ASSERT_EQ(p.list().rows().size(), 12u);
    const int builds = p.list().builds();

    // The second row from the top gains a citation line; one paper goes, one comes.
    const std::string cited = p.list().rows()[1].paper.id;
    const int citedHeight = p.list().rowRect(1).height();
    p.store->cite(paper(cited), node.id, "baseline schedule");
    p.store->removePaper(p.list().rows()[4].paper.id, std::nullopt);
    p.store->savePaper(paper("W99"), std::nullopt);
    p.library().reload();
    p.settle();
    ASSERT_GT(p.list().builds(), builds);

    LibraryView fresh(*p.workspace, *p.preferences);
    fresh.list()->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    fresh.resize(p.view->size());
    fresh.show();
    p.settle();
    ASSERT_EQ(p.rowIDs().size(), 12u);
    ASSERT_EQ(fresh.list()->rows().size(), p.list().rows().size());
    // Painted once more, so both have measured what is in sight.
    p.list().viewport()->repaint();
    fresh.list()->viewport()->repaint();
    for (std::size_t i = 0; i < p.list().rows().size(); ++i) {
        EXPECT_EQ(p.list().rows()[i], fresh.list()->rows()[i]) << i;
        EXPECT_EQ(p.list().rowRect(i), fresh.list()->rowRect(i)) << i;
    }
    const auto row = std::find_if(p.list().rows().begin(), p.list().rows().end(),
                                  [&](const PaperRow& r) { return r.paper.id == cited; });
    ASSERT_NE(row, p.list().rows().end());
    EXPECT_EQ(row->citing.size(), 1u);
    EXPECT_GT(p.list().rowRect(static_cast<std::size_t>(row - p.list().rows().begin())).height(),
              citedHeight);
}

// One tool call of an agent of the Vision conversation, from a tollin-tools process of its own
// on the page's database, as a client makes it: the answer first, then the end of the
// conversation. Gives what the tool wrote (the answer, or why there is none).
std::string agentCall(Page& p, const std::string& tool, const std::string& arguments)
{
    QProcess process;
    process.start(TOLLIN_TOOLS_PATH,
                  {"mcp", "--db", QString::fromStdString((p.folder / "tollin.sqlite").string()),
                   "--project", QString::fromStdString(p.vision.id), "--conversation",
                   QString::fromStdString(p.conversation.id), "--runs",
                   QString::fromStdString((p.folder / "Runs").string())});
    if (!process.waitForStarted())
        return "tollin-tools did not start";
    process.write(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" +
        QByteArray::fromStdString(tool) + R"(","arguments":)" +
        QByteArray::fromStdString(arguments) + "}}\n");
    QByteArray answers;
    while (!answers.contains("\"id\":2") && process.waitForReadyRead(10000))
        answers += process.readAllStandardOutput();
    process.closeWriteChannel();
    if (!process.waitForFinished(10000))
        return "tollin-tools did not end";
    return answers.contains("\"id\":2") ? answers.toStdString()
                                        : process.readAllStandardError().toStdString();
}

// A paper saved by the lab tools in the shared database shows up at the page's next reload.
TEST(LibraryView, APaperSavedByTheToolShowsUp)
{
    Page p;
    openAlex().serve("/works/W42", {200, work("W42", "Owl Maps")});
    EXPECT_THAT(agentCall(p, "save_paper", R"({"paper_id":"W42"})"),
                ::testing::HasSubstr("Saved Owl Maps to this project."));

    // Within one period of the page's own reload, with nothing else asking.
    ASSERT_TRUE(until(
        [&] {
            QCoreApplication::processEvents();
            return p.rowIDs() == std::vector<std::string>{"W42"};
        },
        LibraryView::reloadMilliseconds + 1500));
    EXPECT_EQ(p.view->pills()[1]->count(), 1);
}

// The pool's reads run on one thread, which the test holds and lets go: a read waits behind
// every hold queued before it, however long the test takes.
struct HeldPool {
    QThreadPool* pool = QThreadPool::globalInstance();
    int threads = pool->maxThreadCount();
    std::deque<std::promise<void>> holds;

    HeldPool() { pool->setMaxThreadCount(1); }
    ~HeldPool()
    {
        while (!holds.empty())
            release();
        pool->setMaxThreadCount(threads);
    }
    // Queues a hold; with started, returns once it has the thread.
    void hold(bool started = false)
    {
        auto taken = std::make_shared<QSemaphore>();
        pool->start([until = holds.emplace_back().get_future().share(), taken] {
            taken->release();
            until.wait();
        });
        if (started) {
            ASSERT_TRUE(taken->tryAcquire(1, 10000));
        }
    }
    void release()
    {
        holds.front().set_value();
        holds.pop_front();
    }
};

// A read of the library that takes longer than the period still lands, whether or not the page
// left the screen meanwhile; hidden, the page reads nothing more, and shown again it reads at
// once.
TEST(LibraryView, AReadSlowerThanThePeriodStillLands)
{
    Page p;
    HeldPool pool;
    const auto saved = [&](const std::string& id) {
        QCoreApplication::processEvents();
        return p.library().isSaved(paper(id));
    };

    // Shown: the page's read waits behind one hold, and the next read behind another; the
    // period passes meanwhile.
    p.view->hide();
    pool.hold(true);
    p.store->savePaper(paper("W7"), std::nullopt);
    p.view->show();
    ASSERT_TRUE(p.library().isReloading());
    pool.hold();
    QTest::qWait(LibraryView::reloadMilliseconds + 500);
    pool.release();
    EXPECT_TRUE(until([&] { return saved("W7"); }));
    pool.release();
    p.settle();

    // Left while its read waits: that read lands, and no other follows while hidden.
    pool.hold(true);
    p.store->savePaper(paper("W8"), std::nullopt);
    QTest::qWait(LibraryView::reloadMilliseconds + 500);
    ASSERT_TRUE(p.library().isReloading());
    p.view->hide();
    pool.release();
    EXPECT_TRUE(until([&] { return saved("W8"); }));
    p.store->savePaper(paper("W9"), std::nullopt);
    QTest::qWait(LibraryView::reloadMilliseconds + 500);
    EXPECT_FALSE(p.library().isReloading());
    EXPECT_FALSE(saved("W9"));
    p.view->show();
    EXPECT_TRUE(until([&] { return saved("W9"); }));
}

// The person asks to save a found paper to the project, by its bookmark (pressed, then released)
// or by the row's menu, while the agent saves the same paper and the page's reload brings that
// in between: the paper is where the person asked, and the agent's save stays. Untouched by the
// agent, the same gesture saves the paper.
TEST(LibraryView, ASaveThePersonAskedForIsNeverTurnedIntoARemoval)
{
    enum class Gesture { bookmark, menu };
    struct Case {
        const char* name;
        Gesture gesture;
        bool agentSaves;
    };
    const Case cases[] = {
        {"bookmark, the agent saving meanwhile", Gesture::bookmark, true},
        {"menu, the agent saving meanwhile", Gesture::menu, true},
        {"bookmark alone", Gesture::bookmark, false},
        {"menu alone", Gesture::menu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page p;
        p.library().setProject(p.vision.id);
        openAlex().serve("/works", {200, page(2, {"W1", "W2"})});
        openAlex().serve("/works/W2", {200, work("W2", "Paper W2")});
        p.search("owls");
        ASSERT_TRUE(p.settledOn(Block::results));
        ASSERT_EQ(p.rowIDs(), (std::vector<std::string>{"W1", "W2"}));
        ASSERT_FALSE(p.list().rows()[1].saved);
        const QPoint bookmark = PaperRow::bookmarkRect(p.list().rowRect(1)).center();

        std::unique_ptr<QMenu> menu;
        if (c.gesture == Gesture::menu)
            menu.reset(p.list().makeMenu(1));
        else
            QTest::mousePress(p.list().viewport(), Qt::LeftButton, {}, bookmark);
        if (c.agentSaves) {
            EXPECT_THAT(agentCall(p, "save_paper", R"({"paper_id":"W2"})"),
                        ::testing::HasSubstr("Saved Paper W2 to this project."));
        }
        p.library().reload();
        p.settle();
        ASSERT_EQ(p.list().rows()[1].saved, c.agentSaves);
        if (c.gesture == Gesture::menu) {
            QAction* save = nullptr;
            for (QAction* action : menu->actions())
                if (action->text() == "Save to Vision")
                    save = action;
            ASSERT_NE(save, nullptr);
            save->trigger();
        } else {
            QTest::mouseRelease(p.list().viewport(), Qt::LeftButton, {}, bookmark);
        }
        p.settle();

        std::vector<std::string> saved;
        for (const Paper& kept : p.store->projectPapers(p.vision.id))
            saved.push_back(kept.id);
        EXPECT_EQ(saved, std::vector<std::string>{"W2"});
        EXPECT_TRUE(p.list().rows()[1].saved);
    }
}

// A bookmark whose save or removal the store cannot write (a full disk) keeps showing what is
// stored, and the list says why under its heading until the next change goes through or the
// person searches again.
TEST(LibraryView, ABookmarkTheStoreCouldNotWriteSaysWhyAndKeepsWhatIsStored)
{
    Page p;
    p.store->savePaper(paper("W1"), std::nullopt);
    openAlex().serve("/works", {200, page(2, {"W2", "W1"})});
    p.search("owls");
    ASSERT_TRUE(p.settledOn(Block::results));
    ASSERT_EQ(p.rowIDs(), (std::vector<std::string>{"W2", "W1"}));
    const int firstTop = p.list().rowRect(0).top();
    auto stored = [&] {
        std::vector<std::string> ids;
        for (const Paper& saved : p.store->library())
            ids.push_back(saved.id);
        return ids;
    };

    struct Case {
        std::size_t row;
        bool saved; // as stored, before and after
        QString told;
    };
    const Case cases[] = {
        {0, false, "Tollin could not save the paper: disk I/O error."},
        {1, true, "Tollin could not remove the paper: disk I/O error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told.toStdString());
        ASSERT_EQ(p.list().rows()[c.row].saved, c.saved);
        {
            test::FileSizeLimit full(0);
            p.list().click(PaperRow::bookmarkRect(p.list().rowRect(c.row)).center());
        }
        p.settle();
        EXPECT_EQ(p.list().failure(), c.told);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&p.list())->text(QAccessible::Description),
                  c.told);
        EXPECT_EQ(p.list().rows()[c.row].saved, c.saved);
        EXPECT_EQ(stored(), std::vector<std::string>{"W1"});
        // The line has its own room: the rows make way for it.
        EXPECT_GT(p.list().rowRect(0).top(), firstTop);
    }
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        AppearanceScope scope(a);
        QApplication::processEvents();
        EXPECT_TRUE(saveGrab(*p.view, QString("library-not-saved-") + appearanceName(a)));
    }

    // Pressed again with room to write, it goes through and the failure goes.
    p.list().toggleSaved(0);
    p.settle();
    EXPECT_EQ(p.list().failure(), "");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&p.list())->text(QAccessible::Description), "");
    EXPECT_TRUE(p.list().rows()[0].saved);
    EXPECT_EQ(stored(), (std::vector<std::string>{"W2", "W1"}));
    EXPECT_EQ(p.list().rowRect(0).top(), firstTop);

    // Another search, or the saved papers, drop a failure of the list it was met in.
    {
        test::FileSizeLimit full(0);
        p.list().toggleSaved(0);
    }
    p.settle();
    ASSERT_FALSE(p.list().failure().isEmpty());
    QTest::keyClick(&p.field(), Qt::Key_Escape);
    ASSERT_TRUE(p.settledOn(Block::saved));
    EXPECT_EQ(p.list().failure(), "");
}

// A reload lands between the press on a bookmark and its release: a paper an agent saved meanwhile
// now lies where the pressed one was. The release is no click on the paper that moved under
// it, and a reload that moved nothing still lets the pressed bookmark take its click.
TEST(LibraryView, AReleaseOnAPaperThatMovedUnderThePressIsNoClick)
{
    struct Case {
        const char* name;
        bool paperArrives;
        std::vector<std::string> stored; // after the release, newest first
    };
    const Case cases[] = {
        {"a paper saved above the pressed one", true, {"W3", "W2", "W1"}},
        {"nothing new", false, {"W1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page p;
        p.store->savePaper(paper("W1"), std::nullopt);
        p.store->savePaper(paper("W2"), std::nullopt);
        p.library().reload();
        p.settle();
        ASSERT_TRUE(until([&] { return !p.list().isAnimating(); }));
        ASSERT_EQ(p.rowIDs(), (std::vector<std::string>{"W2", "W1"}));
        const QPoint bookmark = PaperRow::bookmarkRect(p.list().rowRect(0)).center();

        QTest::mousePress(p.list().viewport(), Qt::LeftButton, {}, bookmark);
        if (c.paperArrives)
            p.store->savePaper(paper("W3"), std::nullopt);
        p.library().reload();
        p.settle();
        // Held past the rows' move: the release lands on the rows where they now lie.
        ASSERT_TRUE(until([&] { return !p.list().isAnimating(); }));
        ASSERT_EQ(p.rowIDs().front(), c.paperArrives ? "W3" : "W2");
        ASSERT_EQ(PaperRow::bookmarkRect(p.list().rowRect(0)).center(), bookmark);
        QTest::mouseRelease(p.list().viewport(), Qt::LeftButton, {}, bookmark);
        p.settle();

        std::vector<std::string> stored;
        for (const Paper& saved : p.store->library())
            stored.push_back(saved.id);
        EXPECT_EQ(stored, c.stored);
    }
}

// To assistive technology a row is one element whose one action is the bookmark's.
TEST(LibraryView, ARowsAccessibleActionIsTheBookmark)
{
    Page p;
    p.store->savePaper(paper("W1"), p.vision.id);
    p.library().setProject(p.vision.id);
    p.library().reload();
    p.settle();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&p.list());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 1);
    QAccessibleInterface* row = list->child(0);
    EXPECT_EQ(row->text(QAccessible::Name), "Paper W1");
    ASSERT_NE(row->actionInterface(), nullptr);
    EXPECT_EQ(row->actionInterface()->actionNames(), QStringList{"Remove from Vision"});
    row->actionInterface()->doAction("Remove from Vision");
    p.settle();
    EXPECT_EQ(p.list().block(), Block::noSaved);
}

// The row holds its citation lines, links that jump as a click does, and its bookmark.
TEST(LibraryView, ARowsCitationsAndBookmarkAreItsChildren)
{
    Page p;
    Experiment node{newId(), p.vision.id, std::nullopt, "warm", "tollin/warm", "Cosine warmup",
                    "", "true", false, p.conversation.id, 1};
    p.store->insertExperiment(node);
    p.store->savePaper(paper("W1"), std::nullopt);
    p.store->cite(paper("W1"), node.id, "baseline schedule");
    p.library().reload();
    p.settle();
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(&p.list())->child(0);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->childCount(), 2);
    QAccessibleInterface* link = row->child(0);
    QAccessibleInterface* bookmark = row->child(1);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), "Cited by Cosine warmup: baseline schedule");
    EXPECT_EQ(link->parent(), row);
    EXPECT_EQ(row->indexOfChild(bookmark), 1);
    EXPECT_EQ(bookmark->role(), QAccessible::Button);
    EXPECT_EQ(bookmark->text(QAccessible::Name), "Remove from Library");
    EXPECT_EQ(row->childAt(link->rect().center().x(), link->rect().center().y()), link);

    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(p.workspace->screen(), Workspace::Screen::conversation(p.conversation.id));
}

// A node's title is the agent's text: the tooltip of its citation shows it as written.
TEST(LibraryView, ACitationsToolTipShowsTheNodesTitleAsWritten)
{
    for (const QString& name : test::hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        Page p;
        Experiment node{newId(), p.vision.id, std::nullopt, "warm", "tollin/warm",
                        name.toStdString(), "", "true", false, p.conversation.id, 1};
        p.store->insertExperiment(node);
        p.store->savePaper(paper("W1"), std::nullopt);
        p.store->cite(paper("W1"), node.id, "baseline schedule");
        p.library().reload();
        p.settle();
        ASSERT_EQ(p.list().rows().size(), 1u);
        const QPoint at = p.list().rows()[0].citationRect(p.list().rowRect(0), 0).center();
        QHelpEvent help(QEvent::ToolTip, at, p.list().viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(p.list().viewport(), &help);
        EXPECT_EQ(test::shownToolTip().toStdString(),
                  "Show " + name.toStdString() + " in its experiment tree");
        QToolTip::hideText();
    }
}

TEST(LibraryView, TheSidebarButtonShowsOnlyWithoutTheSidebar)
{
    Page p;
    EXPECT_FALSE(p.view->sidebarButton()->isVisible());
    p.view->setSidebarVisible(false);
    EXPECT_TRUE(p.view->sidebarButton()->isVisible());
    EXPECT_EQ(p.view->sidebarButton()->toolTip(), "Show sidebar (Ctrl+\\)");
    int asked = 0;
    QObject::connect(p.view.get(), &LibraryView::showSidebarRequested, [&] { ++asked; });
    QTest::mouseClick(p.view->sidebarButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
}

} // namespace
} // namespace tollin
