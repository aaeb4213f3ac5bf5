#include "PaperReader.h"

#include "../ui/Grabs.h"
#include "../ui/Heard.h"
#include "FileSizeLimit.h"
#include "Files.h"
#include "HandWrittenPDF.h"
#include "HostileText.h"
#include "IconButton.h"
#include "Library.h"
#include "LoopbackHTTPServer.h"
#include "PDFCheck.h"
#include "PDFPageView.h"
#include "PaperFiles.h"
#include "PaperRow.h"
#include "PreferenceStore.h"
#include "TemporaryFolder.h"
#include "TextPDF.h"
#include "TintedLabel.h"
#include "Workspace.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPdfDocument>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <sstream>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHTTPServer;
using Loading = PaperReader::Loading;

std::string bytes(const QByteArray& data)
{
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// Five places of "owls" over three pages, in capitals and small letters, one word with an accent
// and one that only looks like the query.
const QStringList kPages = {
    QStringLiteral("Owls hunt at night. OWLS see well in the dark."),
    QStringLiteral("An owl's nest sits above the caf\u00e9. Owls rest there."),
    QStringLiteral("owls and more owls"),
};

// A workspace over a fresh store, a loopback server for the PDF links, and one reader at a time
// in a window that also holds another page with its own Ctrl+F (as the settings frame has).
struct Reader {
    test::TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    Project vision = store->createProject("Vision", {(folder / "vision").string()});
    LoopbackHTTPServer server;
    std::unique_ptr<Workspace> workspace;
    QStackedWidget window;
    QWidget* other = new QWidget;
    QAction* otherFind = new QAction(other);
    int otherFinds = 0;
    PaperReader* reader = nullptr;
    std::vector<QUrl> opened;

    Reader()
    {
        PaperReader::setPDFChecker(fs::path(TOLLIN_PDF_CHECK_PATH));
        auto search = std::make_shared<OpenAlex>([] { return std::nullopt; }, HTTPClient());
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, fs::path("/nonexistent/tollin-tools"), folder / "Runs", folder / "New",
            search);
        otherFind->setShortcut(QKeySequence::Find);
        otherFind->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(otherFind, &QAction::triggered, [this] { ++otherFinds; });
        other->addAction(otherFind);
        window.addWidget(other);
        window.resize(900, 700);
    }
    ~Reader()
    {
        delete reader;
        workspace->closeAll();
    }

    fs::path papers() const { return folder / "Papers"; }
    Paper paper(std::optional<std::string> path, const std::string& id = "W42") const
    {
        Paper paper;
        paper.id = id;
        paper.title = "Owl Maps";
        paper.url = "https://openalex.org/" + id;
        if (path)
            paper.pdfURL = server.url(*path);
        return paper;
    }
    void keep(const std::string& id, const std::string& contents)
    {
        fs::create_directories(papers());
        writeFileAtomically(papers() / (id + ".pdf"), contents);
    }

    // Shows a new reader for the paper and waits until it has left loading.
    PaperReader& open(const Paper& paper, bool wait = true)
    {
        delete reader;
        reader = new PaperReader(*workspace, paper, [this](const QUrl& url) {
            opened.push_back(url);
        });
        window.addWidget(reader);
        window.setCurrentWidget(reader);
        window.show();
        // Focus, and with it the status, follows only an active window (under X11 too).
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        if (wait) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return reader->state() != Loading::loading; },
                                        10000));
        }
        return *reader;
    }

    // Types into the find field and presses a key there.
    void key(const QString& typed, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        FindEdit* edit = reader->findField()->edit();
        edit->setFocus();
        if (!typed.isNull()) {
            edit->selectAll();
            if (typed.isEmpty())
                QTest::keyClick(edit, Qt::Key_Backspace);
            else
                QTest::keyClicks(edit, typed);
        }
        QTest::keyClick(edit, key, modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reader->finder().isSearching(); }, 10000));
        QCoreApplication::processEvents();
    }
};

// Assistive technology hears the reader's bookmark as a button named by the bookmark title,
// which follows the paper's state, and whose press is a click. It was heard as a plain pane with
// a name and no action, so the paper could not be saved or removed from it.
TEST(BookmarkButton, AssistiveTechnologyHearsAButtonItCanPress)
{
    QWidget bar;
    auto* bookmark = new BookmarkButton(&bar);
    bar.show();
    int clicks = 0;
    QObject::connect(bookmark, &BookmarkButton::clicked, [&] { ++clicks; });
    QAccessibleInterface* heard = heard::button(bookmark, "Save to Library");
    ASSERT_NE(heard, nullptr);
    heard::act(heard);
    EXPECT_EQ(clicks, 1);
    bookmark->set(true, QStringLiteral("Vision"));
    EXPECT_EQ(heard->text(QAccessible::Name), "Remove from Vision");
}

TEST(PaperReader, EachOutcomeHasItsStateAndSentence)
{
    Reader r;
    r.server.serve("/owls.pdf", {200, bytes(textPDF("Owls", kPages)), {}, {}});
    r.server.serve("/page", {200, "<!DOCTYPE html><html>Sign in</html>", {}, {}});
    r.server.serve("/broken.pdf", {200, "%PDF-1.7 and then nothing a PDF has\n%%EOF\n", {}, {}});
    struct Case {
        std::optional<std::string> path;
        Loading state;
        QString sentence;
    } cases[] = {
        {"/owls.pdf", Loading::ready, {}},
        {"/page", Loading::failed,
         "The PDF link answered with a web page, not a PDF. Open it in the browser to read it "
         "there."},
        {"/missing", Loading::failed,
         "The PDF is no longer at its link. Open the paper in the browser to find it there."},
        {std::nullopt, Loading::failed,
         "This paper has no open-access PDF. Open it in the browser to read it there."},
        {"/broken.pdf", Loading::failed,
         "The PDF could not be opened. Open the paper in the browser instead."},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string id = "W" + std::to_string(++index);
        PaperReader& reader = r.open(r.paper(c.path, id));
        const QString name = QString::fromStdString(c.path.value_or("no link"));
        EXPECT_EQ(reader.state(), c.state) << name.toStdString();
        EXPECT_EQ(reader.failure(), c.sentence) << name.toStdString();
        // The find field exists only with a document; the browser button only without one.
        EXPECT_EQ(reader.findField() != nullptr, c.state == Loading::ready) << name.toStdString();
        EXPECT_EQ(reader.failedButton()->isVisible(), c.state == Loading::failed);
        if (c.state == Loading::failed) {
            // The whole sentence shows, wrapped within 420 points.
            const QLabel* text = nullptr;
            for (const QLabel* label : reader.findChildren<QLabel*>())
                if (label->text() == c.sentence)
                    text = label;
            ASSERT_NE(text, nullptr);
            EXPECT_LE(text->width(), 420);
            EXPECT_GE(text->height(), text->heightForWidth(text->width()));
            QTest::mouseClick(reader.failedButton(), Qt::LeftButton);
            ASSERT_FALSE(r.opened.empty());
            EXPECT_EQ(r.opened.back(), QUrl("https://openalex.org/" + QString::fromStdString(id)));
        }
    }
}

// A PDF this computer cannot keep (the papers folder cannot be made, the disk is full) is told as
// such, never as a connection to check.
TEST(PaperReader, APDFThatCannotBeKeptIsToldAsSuch)
{
    Reader r;
    r.server.serve("/owls.pdf", {200, bytes(textPDF("Owls", kPages)), {}, {}});
    test::writeTestFile(r.papers(), "not a folder");
    PaperReader& reader = r.open(r.paper("/owls.pdf"));
    EXPECT_EQ(reader.state(), Loading::failed);
    EXPECT_EQ(reader.failure(), "The PDF could not be saved on this computer. Check that the disk "
                                "has room and try again.");
    EXPECT_EQ(readFile(r.papers()), "not a folder");
}

// A kept PDF opens with no request at all; a kept file that is no PDF is fetched again.
TEST(PaperReader, KeptFilesAndBrokenOnes)
{
    Reader r;
    const std::string pdf = bytes(textPDF("Owls", kPages));
    r.server.serve("/owls.pdf", {200, pdf, {}, {}});
    r.keep("W1", pdf);
    EXPECT_EQ(r.open(r.paper("/owls.pdf", "W1")).state(), Loading::ready);
    EXPECT_TRUE(r.server.requests().empty());
    EXPECT_EQ(r.open(r.paper(std::nullopt, "W1")).state(), Loading::ready);

    r.keep("W2", "<html>Sign in</html>");
    EXPECT_EQ(r.open(r.paper("/owls.pdf", "W2")).state(), Loading::ready);
    EXPECT_EQ(r.server.requests().size(), 1u);
    EXPECT_EQ(readFile(r.papers() / "W2.pdf"), pdf);
}

// A file the engine would spin on for ever when it opens it (a page tree that holds itself) or
// reads a page (a form that draws itself twice) stops only the checker's child: the reader says
// the PDF could not be opened, and the window goes on answering meanwhile.
TEST(PaperReader, AFileTheEngineSpinsOnIsNotOpened)
{
    Reader r;
    const QByteArray files[] = {test::selfHoldingPDF(), test::selfDrawingPDF()};
    int index = 0;
    for (const QByteArray& file : files) {
        const std::string id = "W" + std::to_string(++index);
        r.keep(id, bytes(file));
        PaperReader& reader = r.open(r.paper(std::nullopt, id), false);
        int answered = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] { ++answered; });
        ticks.start(100);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reader.state() != Loading::loading; },
                                    static_cast<int>(kPDFCheckLimit.count()) + 60'000))
            << id;
        EXPECT_EQ(reader.state(), Loading::failed) << id;
        EXPECT_EQ(reader.failure(), PaperReader::unreadableSentence()) << id;
        EXPECT_GT(answered, 10) << id;
        EXPECT_TRUE(fs::exists(r.papers() / (id + ".pdf"))) << id;
    }
}

// The checker's children of this process that are still there, reaped or not.
std::vector<pid_t> checkerChildren()
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so it is read up to the last ')'.
        const std::string stat = readFile(entry.path() / "stat").value_or("");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const std::string command = stat.substr(open + 1, close - open - 1);
        if (parent == ::getpid() && command.starts_with("tollin-pdf"))
            found.push_back(std::stoi(name));
    }
    return found;
}

// Leaving while the file is checked ends the check: its child is killed and reaped, and nothing
// reaches the reader that went.
TEST(PaperReader, LeavingWhileCheckingEndsTheChild)
{
    Reader r;
    r.keep("W1", bytes(test::selfHoldingPDF()));
    r.open(r.paper(std::nullopt, "W1"), false);
    ASSERT_TRUE(QTest::qWaitFor([] { return !checkerChildren().empty(); }, 10000));
    delete r.reader;
    r.reader = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([] { return checkerChildren().empty(); }, 10000));
    EXPECT_TRUE(fs::exists(r.papers() / "W1.pdf"));
}

// Leaving while the PDF downloads cancels it with nothing shown and nothing left behind; the
// paper opened again starts from loading with a download of its own.
TEST(PaperReader, LeavingWhileLoadingCancelsSilently)
{
    Reader r;
    const std::string pdf = bytes(textPDF("Owls", kPages));
    r.server.serve("/slow.pdf", {200, pdf, {}, 100});
    PaperReader& first = r.open(r.paper("/slow.pdf"), false);
    ASSERT_TRUE(r.server.waitForRequests(1));
    EXPECT_EQ(first.state(), Loading::loading);
    EXPECT_EQ(first.findField(), nullptr);
    delete r.reader;
    r.reader = nullptr;
    // The download gives up while the server still holds the rest back: its partial file and
    // the folder made for it go (a download left running would keep them until released).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(r.papers()); }, 5000));

    r.server.serve("/slow.pdf", {200, pdf, {}, {}});
    PaperReader& again = r.open(r.paper("/slow.pdf"), false);
    EXPECT_EQ(again.state(), Loading::loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.state() != Loading::loading; }, 10000));
    EXPECT_EQ(again.state(), Loading::ready);
    EXPECT_EQ(r.server.requests().size(), 2u);
}

// Typing, Return, Shift+Return and Escape in the find field, with the status after each.
TEST(PaperReader, FindKeys)
{
    Reader r;
    r.keep("W42", bytes(textPDF("Notes", kPages)));
    r.open(r.paper(std::nullopt));
    ASSERT_EQ(r.reader->state(), Loading::ready);
    const QString none; // a null text: press the key without typing
    struct Step {
        QString typed;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString status;
        int page; // of the current match, -1 for none
    } steps[] = {
        {"owls", Qt::Key_Return, {}, "1 of 5", 0},
        {none, Qt::Key_Return, {}, "2 of 5", 0},
        {none, Qt::Key_Enter, {}, "3 of 5", 1},
        {none, Qt::Key_Return, Qt::ShiftModifier, "2 of 5", 0},
        {none, Qt::Key_Return, Qt::ShiftModifier, "1 of 5", 0},
        {none, Qt::Key_Return, Qt::ShiftModifier, "5 of 5", 2}, // wraps back to the last
        {none, Qt::Key_Return, {}, "1 of 5", 0},                // and on to the first
        {"  owls\t ", Qt::Key_Return, {}, "2 of 5", 0},         // the same query steps on
        {"OWLS", Qt::Key_Return, {}, "1 of 5", 0},              // capitals: a new search
        {"cafe", Qt::Key_Return, {}, "", -1},                   // accents count
        {"CAF\u00c9", Qt::Key_Return, {}, "1 of 1", 1},
        {"   ", Qt::Key_Return, {}, "", -1},
        {none, Qt::Key_Return, Qt::ShiftModifier, "", -1}, // nothing to step through
        {"owls", Qt::Key_Escape, {}, "", -1},
    };
    for (const Step& step : steps) {
        const std::string name = (step.typed.isNull() ? QStringLiteral("(key)") : step.typed)
                                     .toStdString() + " " + std::to_string(step.key);
        r.key(step.typed, step.key, step.modifiers);
        PDFFinder& finder = r.reader->finder();
        EXPECT_EQ(r.reader->findField()->status(), step.status) << name;
        if (step.page < 0) {
            EXPECT_EQ(finder.current(), std::nullopt) << name;
        } else {
            ASSERT_TRUE(finder.current()) << name;
            EXPECT_EQ(finder.matches()[size_t(*finder.current())].page, step.page) << name;
        }
    }
    // Escape emptied the field and dropped every mark.
    EXPECT_EQ(r.reader->findField()->edit()->text(), QString());
    EXPECT_TRUE(r.reader->finder().matches().empty());

    // "None" shows once a search that found nothing loses the focus, never while it has it.
    r.key("cafe", Qt::Key_Return);
    EXPECT_EQ(r.reader->findField()->status(), QString());
    r.reader->pageView()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(r.reader->findField()->status(), "None");

    // Nor while a search is still running: it has not found nothing yet.
    PDFFinder& finder = r.reader->finder();
    finder.setQuery(QStringLiteral("zebra"));
    finder.search();
    ASSERT_TRUE(finder.isSearching());
    EXPECT_EQ(r.reader->findField()->status(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finder.isSearching(); }, 10000));
    EXPECT_EQ(r.reader->findField()->status(), "None");
}

// A phrase copied from the page over a line break and pasted into the field finds itself: the
// line break of the copy stands for the end of the line it was copied from.
TEST(PaperReader, FindsWhatWasCopiedOverALineBreak)
{
    Reader r;
    r.keep("W42", bytes(textPDF("Notes", {QStringLiteral("The owl's nest.\nOwls rest there.")})));
    r.open(r.paper(std::nullopt));
    ASSERT_EQ(r.reader->state(), Loading::ready);
    r.key("nest. owls", Qt::Key_Return);
    ASSERT_EQ(r.reader->findField()->status(), "1 of 1");
    PDFPageView& view = *r.reader->pageView();
    QSignalSpy copied(&view, &PDFPageView::copied);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(copied.wait(10000));
    ASSERT_EQ(QGuiApplication::clipboard()->text(), "nest.\nOwls");

    FindEdit* edit = r.reader->findField()->edit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    r.key(QString(), Qt::Key_Return);
    EXPECT_EQ(r.reader->finder().lastQuery(), "nest.\nOwls");
    EXPECT_EQ(r.reader->findField()->status(), "1 of 1");
    EXPECT_EQ(r.reader->finder().matches().size(), 1u);
}

// Every match is marked on the page, the current one in its own colour; Escape removes them.
// The kept file is deleted or replaced in the papers folder while its reader is open (by hand, or
// by a download of a newer version): find still searches the document on screen.
TEST(PaperReader, FindSearchesTheDocumentShownWhateverBecomesOfItsFile)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> spoil;
    } cases[] = {
        {"deleted", [](const fs::path& file) { fs::remove(file); }},
        {"replaced by a longer paper",
         [](const fs::path& file) {
             writeFileAtomically(file, bytes(textPDF("Other", {QStringLiteral("No birds."),
                                                               QStringLiteral("None here."),
                                                               QStringLiteral("owls and owls")})));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        r.keep("W42", bytes(textPDF("Notes", {QStringLiteral("Owls hunt at night.")})));
        r.open(r.paper(std::nullopt));
        ASSERT_EQ(r.reader->state(), Loading::ready);
        c.spoil(r.papers() / "W42.pdf");
        r.key("owls", Qt::Key_Return);
        EXPECT_EQ(r.reader->findField()->status(), "1 of 1");
        std::vector<int> pages;
        for (const PDFMatch& match : r.reader->finder().matches())
            pages.push_back(match.page);
        EXPECT_EQ(pages, std::vector<int>{0});
    }
}

// The kept file written over in place while its reader is open (a copy made over it by hand, where
// a download replaces it whole): the search reads the new bytes, but goes to no page that the
// document on screen does not have.
TEST(PaperReader, FindGoesToNoPageTheDocumentShownLacks)
{
    Reader r;
    r.keep("W42", bytes(textPDF("Notes", {QStringLiteral("Owls hunt at night.")})));
    r.open(r.paper(std::nullopt));
    ASSERT_EQ(r.reader->state(), Loading::ready);
    test::writeTestFile(
        r.papers() / "W42.pdf",
        bytes(textPDF("Other", {QStringLiteral("Owls in the first place."),
                                QStringLiteral("None here."), QStringLiteral("owls and owls")})));
    r.key("owls", Qt::Key_Return);
    EXPECT_EQ(r.reader->findField()->status(), "1 of 1");
    r.key(QString(), Qt::Key_Return);
    r.key(QString(), Qt::Key_Return, Qt::ShiftModifier);
    for (const PDFMatch& match : r.reader->finder().matches())
        EXPECT_LT(match.page, r.reader->pageView()->document()->pageCount());
    EXPECT_EQ(r.reader->finder().current(), 0);
}

// The papers folder changes while the reader checks its file: the person deletes the file, or
// another download (the agent's) puts another one in its place. The reader shows the file it
// checked, never one the check did not see and never a failure for a file it has.
TEST(PaperReader, TheFileShownIsTheFileChecked)
{
    struct Case {
        const char* name;
        const char* spoil; // shell commands run once the check is over, the file in "$file"
    } cases[] = {
        {"deleted", "rm -f \"$file\""},
        {"replaced", "cp \"$other\" \"$file.new\" && mv \"$file.new\" \"$file\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        r.keep("W42", bytes(textPDF("Notes", {QStringLiteral("Owls hunt at night.")})));
        const fs::path other = r.folder / "other.pdf";
        writeFileAtomically(other, bytes(textPDF("Other", {QStringLiteral("No birds."),
                                                           QStringLiteral("owls and owls")})));
        const fs::path checker = r.folder / "checks-then-spoils";
        writeFileAtomically(checker, "#!/bin/sh\nfile='" + (r.papers() / "W42.pdf").string() +
                                         "'\nother='" + other.string() + "'\n'" +
                                         std::string(TOLLIN_PDF_CHECK_PATH) +
                                         "' \"$@\"\nstatus=$?\n" + c.spoil + "\nexit $status\n");
        fs::permissions(checker, fs::perms::owner_all);
        PaperReader::setPDFChecker(checker);

        r.open(r.paper(std::nullopt));
        EXPECT_EQ(r.reader->state(), Loading::ready) << r.reader->failure().toStdString();
        if (r.reader->state() != Loading::ready)
            continue;
        r.key("owls", Qt::Key_Return);
        std::vector<int> pages;
        for (const PDFMatch& match : r.reader->finder().matches())
            pages.push_back(match.page);
        EXPECT_EQ(pages, std::vector<int>{0});
    }
}

TEST(PaperReader, HighlightPixels)
{
    Reader r;
    r.keep("W42", bytes(textPDF("Notes", kPages)));
    r.open(r.paper(std::nullopt));
    ASSERT_EQ(r.reader->state(), Loading::ready);
    PDFPageView& view = *r.reader->pageView();
    auto tint = [&](const PDFMatch& match) {
        const QImage picture = view.viewport()->grab().toImage();
        const QRect area = view.toView(match.page, match.rects.value(0)).toAlignedRect() &
                           picture.rect();
        double red = 0, blue = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                red += qRed(picture.pixel(x, y));
                blue += qBlue(picture.pixel(x, y));
            }
        const double count = std::max(1, area.width() * area.height());
        return std::pair{red / count, blue / count};
    };
    r.key("owls", Qt::Key_Return);
    const std::vector<PDFMatch> matches = r.reader->finder().matches();
    ASSERT_EQ(matches.size(), 5u);
    ASSERT_FALSE(matches[0].rects.isEmpty());
    ASSERT_FALSE(matches[1].rects.isEmpty());
    const auto [currentRed, currentBlue] = tint(matches[0]);
    const auto [otherRed, otherBlue] = tint(matches[1]);
    EXPECT_GT(currentBlue, currentRed + 20); // the selection's blue
    EXPECT_GT(otherRed, otherBlue + 40);      // the highlight's yellow
    r.key(QString(), Qt::Key_Escape);
    const auto [plainRed, plainBlue] = tint(matches[1]);
    EXPECT_LT(std::abs(plainRed - plainBlue), 10); // black text on white again
}

// Ctrl+F reaches the reader's field only while the reader shows; the other page's Ctrl+F works
// while that page shows. Run under a real X server too.
TEST(PaperReader, KeysCtrlFOnlyWhileShown)
{
    Reader r;
    r.keep("W42", bytes(textPDF("Notes", kPages)));
    r.open(r.paper(std::nullopt));
    ASSERT_EQ(r.reader->state(), Loading::ready);
    r.reader->pageView()->setFocus();
    QTest::keyClick(r.reader->pageView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.reader->findField()->edit()->hasFocus(); }));
    EXPECT_EQ(r.otherFinds, 0);

    // Return and Escape in the field, as the window delivers them.
    QTest::keyClicks(r.reader->findField()->edit(), "owls");
    QTest::keyClick(r.reader->findField()->edit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.reader->finder().current().has_value(); }));
    QTest::keyClick(r.reader->findField()->edit(), Qt::Key_Escape);
    EXPECT_TRUE(r.reader->finder().matches().empty());

    r.window.setCurrentWidget(r.other);
    r.other->setFocus();
    QTest::keyClick(r.other, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(r.otherFinds, 1);
    EXPECT_FALSE(r.reader->findAction()->isEnabled());
}

// A paper's title from the paper service and a project's name on the bookmark are shown in
// their tooltips as written, never as markup.
TEST(PaperReader, ToolTipsShowOutsideNamesAsWritten)
{
    for (const QString& name : test::hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        Reader r;
        Paper paper = r.paper(std::nullopt);
        paper.title = name.toStdString();
        PaperReader& reader = r.open(paper, false);
        int titles = 0;
        for (TintedLabel* label : reader.findChildren<TintedLabel*>())
            if (label->text() == name) {
                ++titles;
                EXPECT_EQ(test::shownText(label->toolTip()).toStdString(), name.toStdString());
            }
        EXPECT_EQ(titles, 1);

        BookmarkButton bookmark;
        bookmark.set(false, name);
        EXPECT_EQ(test::shownText(bookmark.toolTip()).toStdString(),
                  bookmarkTitle(false, name).toStdString());
    }
}

// A title from the paper service may hold line breaks and tabs. The toolbar shows it on its one
// line with each break as a space, never only the part before the first break (a title that seems
// whole) nor a second line past the bar's edge; the tooltip keeps the title as it came.
TEST(PaperReader, ATitleWithBreaksShowsWholeOnTheBar)
{
    const std::vector<std::pair<std::string, QString>> cases = {
        {"Owl\nMaps of Forests", "Owl Maps of Forests"},
        {"Owl\r\nMaps", "Owl  Maps"},
        {"Owl\tMaps", "Owl Maps"},
        {"Owl\u2028Maps", "Owl Maps"},
    };
    Reader r;
    for (const auto& [title, shown] : cases) {
        SCOPED_TRACE(testing::PrintToString(title));
        Paper paper = r.paper(std::nullopt);
        paper.title = title;
        PaperReader& reader = r.open(paper, false);
        int titles = 0;
        for (TintedLabel* label : reader.findChildren<TintedLabel*>())
            if (test::shownText(label->toolTip()) == QString::fromStdString(title)) {
                ++titles;
                EXPECT_EQ(label->shownText().toStdString(), shown.toStdString());
            }
        EXPECT_EQ(titles, 1);
    }
}

// The toolbar: the sidebar button while the sidebar is hidden, "Library" as a navigation, the
// bookmark with its scope, and the browser opening the paper's page, never its PDF.
TEST(PaperReader, Toolbar)
{
    Reader r;
    r.keep("W42", bytes(textPDF("Notes", kPages)));
    PaperReader& reader = r.open(r.paper("/owls.pdf"));
    Library& library = r.workspace->library();

    int asked = 0;
    QObject::connect(&reader, &PaperReader::showSidebarRequested, [&] { ++asked; });
    EXPECT_FALSE(reader.sidebarButton()->isVisible());
    reader.setSidebarVisible(false);
    ASSERT_TRUE(reader.sidebarButton()->isVisible());
    QTest::mouseClick(reader.sidebarButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);

    // The bookmark names the library's scope only while that project exists.
    struct Scope {
        std::optional<std::string> project;
        std::optional<QString> name;
    } scopes[] = {{std::nullopt, std::nullopt},
                  {r.vision.id, QStringLiteral("Vision")},
                  {"no such project", std::nullopt}};
    for (const Scope& scope : scopes) {
        library.setProject(scope.project);
        QCoreApplication::processEvents();
        EXPECT_EQ(reader.bookmark()->toolTip(), bookmarkTitle(false, scope.name));
    }
    library.setProject(std::nullopt);
    // A save the store cannot write (a full disk) leaves the bookmark as stored and says why.
    EXPECT_FALSE(reader.bookmarkFailureLabel()->isVisibleTo(&reader));
    {
        test::FileSizeLimit full(0);
        QTest::mouseClick(reader.bookmark(), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library.isReloading(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(library.isSaved(reader.paper()));
    EXPECT_FALSE(reader.bookmark()->isSaved());
    EXPECT_TRUE(reader.bookmarkFailureLabel()->isVisibleTo(&reader));
    EXPECT_EQ(reader.bookmarkFailureLabel()->text(),
              "Tollin could not save the paper: disk I/O error.");
    // Pressed again with room to write, it goes through and the failure goes.
    QTest::mouseClick(reader.bookmark(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.isSaved(reader.paper()); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.bookmark()->isSaved(); }));
    EXPECT_EQ(reader.bookmark()->toolTip(), bookmarkTitle(true, std::nullopt));
    EXPECT_FALSE(reader.bookmarkFailureLabel()->isVisibleTo(&reader));

    for (IconButton* button : reader.findChildren<IconButton*>())
        if (button->symbol() == "safari")
            QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(r.opened, std::vector<QUrl>{QUrl("https://openalex.org/W42")});

    r.workspace->navigate(Workspace::Screen::paper(reader.paper()));
    QPushButton* back = nullptr;
    for (QPushButton* button : reader.findChildren<QPushButton*>())
        if (button->text() == "Library")
            back = button;
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(r.workspace->screen().is(), Workspace::Screen::Case::library);
    EXPECT_TRUE(r.workspace->canGoBack()); // back returns to the paper
}

// The appearance changes while a paper is shown (the desktop going dark at sunset): the hairline
// under the toolbar takes the new line colour with the rest of the page, in the reading state and
// in the failed one.
TEST(PaperReader, TheToolbarRuleFollowsTheAppearanceWhileShown)
{
    Reader r;
    r.keep("W1", bytes(textPDF("Notes", kPages)));
    // A kept PDF shows; the other paper has none.
    for (const std::string id : {"W1", "W2"}) {
        PaperReader& reader = r.open(r.paper(std::nullopt, id));
        ASSERT_NE(reader.state(), Loading::loading);
        for (Appearance a : {Appearance::dark, Appearance::light, Appearance::dark}) {
            AppearanceScope scope(a);
            QApplication::processEvents();
            const QImage picture = reader.grab().toImage();
            // The bar is 32 high; the rule is the row under it.
            EXPECT_EQ(picture.pixelColor(picture.width() / 2, 32), Palette::line(a))
                << appearanceName(a) << " " << int(reader.state());
        }
    }
}

// A drag over the text selects it; Ctrl+C copies it.
TEST(PaperReader, SelectAndCopy)
{
    Reader r;
    r.keep("W42", bytes(textPDF("Notes", kPages)));
    r.open(r.paper(std::nullopt));
    ASSERT_EQ(r.reader->state(), Loading::ready);
    r.key("hunt", Qt::Key_Return);
    const PDFMatch hunt = r.reader->finder().matches().at(0);
    r.key(QString(), Qt::Key_Escape);
    PDFPageView& view = *r.reader->pageView();
    QRectF points;
    for (const QRectF& rect : hunt.rects)
        points |= rect;
    const QRectF word = view.toView(hunt.page, points);
    QWidget* port = view.viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(int(word.left()) + 1, int(word.center().y())));
    QTest::mouseMove(port, QPoint(int(word.right()) - 1, int(word.center().y())));
    QMouseEvent move(QEvent::MouseMove, QPointF(word.right() - 1, word.center().y()),
                     port->mapToGlobal(QPointF(word.right() - 1, word.center().y())),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(int(word.right()) - 1, int(word.center().y())));
    // The selection is measured on a worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.selectedText().trimmed() == "hunt"; }));
    QGuiApplication::clipboard()->clear();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed(), "hunt");

    // With no selection, Ctrl+C copies the current match as the page writes it.
    r.key("OWLS", Qt::Key_Return);
    r.key(QString(), Qt::Key_Return); // the second: "OWLS see well"
    EXPECT_EQ(view.selectedText(), QString());
    QGuiApplication::clipboard()->clear();
    QSignalSpy copied(&view, &PDFPageView::copied);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(copied.wait(10000));
    EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed(), "OWLS");
}

} // namespace
} // namespace tollin
