/*
 * Drives the new-project sheet through its real widgets and checks what it shows and what reaches
 * the workspace. The fixture sets up a temporary folder, a store on a database there, a workspace
 * on that store and last the sheet, whose folder chooser is replaced by a queue of prepared
 * answers. A test queues an answer, clicks or types, then reads the sheet's rows, placeholder and
 * failure as well as the workspace's projects. Two counters tell how often the chooser was asked
 * and how often the sheet wanted to close, since the fixture keeps the sheet alive after that.
 */
#include "CreateProjectModal.h"

#include "IconButton.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;
using Folders = std::vector<fs::path>;

// A workspace on a new database and a sheet over it whose folder chooser answers from a queue.
struct SheetFixture {
    // Declared first and so destroyed last: the database, the runs folder and the default place
    // for new projects all lie inside it, and the initialisers below already use it.
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    fs::path newProjects = folder / "New";
    std::unique_ptr<Workspace> workspace;
    std::deque<Folders> answers;
    int choosers = 0;
    int dismissed = 0;
    std::unique_ptr<CreateProjectModal> sheet;

    // `starting` fills the sheet's list from the outset. Without a `projectsRoot`, folders for new
    // projects go under `newProjects`, which is not created here, so a test can tell from its
    // absence that nothing was made there.
    explicit SheetFixture(Folders starting = {}, std::optional<fs::path> projectsRoot = {})
    {
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                // Answers with an empty map within the call itself, so no test has to wait for it.
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", projectsRoot.value_or(newProjects), nullptr);
        sheet = std::make_unique<CreateProjectModal>([this] { ++dismissed; }, *workspace,
                                                     std::move(starting),
                                                     [this](QWidget*) {
                                                         // Counted before the queue is looked at, so a
                                                         // chooser that gives nothing back still counts as
                                                         // asked.
                                                         ++choosers;
                                                         Folders next;
                                                         // An empty queue yields an empty list, the same
                                                         // answer as a cancelled chooser, so an unexpected
                                                         // call shows up in `choosers` and doesn't block on a
                                                         // dialog.
                                                         if (!answers.empty()) {
                                                             next = answers.front();
                                                             answers.pop_front();
                                                         }
                                                         return next;
                                                     });
        sheet->resize(sheet->sizeHint());
        sheet->show();
        // A widget has the keyboard focus only in the active window, and the key test waits for
        // the name field to get it.
        QApplication::setActiveWindow(sheet.get());
    }
    ~SheetFixture()
    {
        // The sheet works on the workspace by reference, so it has to go before the workspace is
        // closed. Both happen while the store and the temporary folder still exist.
        sheet.reset();
        workspace->closeAll();
    }

    // As texts: paths compare equal when only their separators differ.
    static std::vector<std::string> texts(const Folders& folders)
    {
        std::vector<std::string> all;
        for (const fs::path& folder : folders)
            all.push_back(folder.native());
        return all;
    }
    // Reads the rows on display and not the sheet's own list, so that a test can compare the two
    // and notice when they drift apart.
    std::vector<std::string> listed() const
    {
        Folders shown;
        for (FolderRow* row : sheet->rows())
            shown.push_back(row->folder());
        return texts(shown);
    }
    bool showsEmptyBox() const
    {
        // Looks the label up by its text at any depth. Visibility is asked relative to the sheet,
        // so the answer depends on what the sheet hides and not on whether its window is on the
        // screen.
        for (QLabel* label : sheet->findChildren<QLabel*>())
            if (label->text() == "Add a folder on this computer" && label->isVisibleTo(sheet.get()))
                return true;
        return false;
    }
};

// Adding keeps the order of choice and leaves out what is listed already (the same text);
// removing takes a folder out wherever it stands; the placeholder and the box follow.
TEST(CreateProjectModal, AddsAndRemovesFolders)
{
    // One change to the list and the state expected after it. The steps build on each other, so
    // `listed` is the whole list after all steps so far, and moving a step changes what the later
    // ones must expect.
    struct Step {
        const char* what;
        Folders chosen;                  // the chooser's answer, when adding
        std::optional<fs::path> removed; // otherwise the row whose button is pressed
        Folders listed;
        const char* placeholder;
    } steps[] = {
        {"cancel", {}, {}, {}, "Project name"},
        {"two at once", {"/src/tollin", "/data/sets"}, {}, {"/src/tollin", "/data/sets"}, "tollin"},
        {"one listed, one new",
         {"/data/sets", "/src/rubric/"},
         {},
         {"/src/tollin", "/data/sets", "/src/rubric/"},
         "tollin"},
        {"the same folder written otherwise",
         {"/src//tollin"},
         {},
         {"/src/tollin", "/data/sets", "/src/rubric/", "/src//tollin"},
         "tollin"},
        {"remove the first",
         {},
         fs::path("/src/tollin"),
         {"/data/sets", "/src/rubric/", "/src//tollin"},
         "sets"},
        {"remove the middle", {}, fs::path("/src/rubric/"), {"/data/sets", "/src//tollin"}, "sets"},
        {"remove", {}, fs::path("/data/sets"), {"/src//tollin"}, "tollin"},
        {"remove the last", {}, fs::path("/src//tollin"), {}, "Project name"},
    };
    SheetFixture f;
    EXPECT_TRUE(f.showsEmptyBox());
    EXPECT_EQ(f.sheet->nameField()->placeholderText(), "Project name");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.removed) {
            FolderRow* row = nullptr;
            // Compared as native text because `/src//tollin` and `/src/tollin` are equal as paths.
            // With both listed, a path comparison would match both, the loop would keep the later
            // one, and the step "remove the first" would press the wrong button.
            for (FolderRow* shown : f.sheet->rows())
                if (shown->folder().native() == step.removed->native())
                    row = shown;
            ASSERT_NE(row, nullptr);
            QTest::mouseClick(row->removeButton(), Qt::LeftButton);
        } else {
            // The "cancel" step queues an empty list: the chooser is opened and counted, but the
            // sheet must stay as it was.
            f.answers.push_back(step.chosen);
            QTest::mouseClick(f.sheet->addButton(), Qt::LeftButton);
        }
        // Lets queued events run before the sheet's state is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(SheetFixture::texts(f.sheet->folders()), SheetFixture::texts(step.listed));
        EXPECT_EQ(f.listed(), SheetFixture::texts(step.listed));
        // The placeholder follows the first folder in the list: once `/src/tollin` is removed,
        // `/data/sets` leads and the text turns to "sets".
        EXPECT_EQ(f.sheet->nameField()->placeholderText(), step.placeholder);
        EXPECT_EQ(f.showsEmptyBox(), step.listed.empty());
    }
    // Four of the eight steps add, the cancelled one included; the four removals must not open the
    // chooser.
    EXPECT_EQ(f.choosers, 4);
    EXPECT_EQ(f.dismissed, 0);
}

TEST(CreateProjectModal, StartsWithTheGivenFoldersAndRowsNameThemForThePerson)
{
    TemporaryFolder home;
    // HOME is redirected so that the expected "~" doesn't depend on who runs the test; it is set
    // before the sheet and its rows are built.
    ScopedEnvironment homeVariable("HOME", home.path().c_str());
    const fs::path first = home / "Development" / "tollin";
    SheetFixture f({first, "/srv/data"});
    EXPECT_EQ(f.listed(), SheetFixture::texts({first, "/srv/data"}));
    EXPECT_EQ(f.sheet->placeholder(), "tollin");
    EXPECT_EQ(displayedPath(first), "~/Development/tollin");
    EXPECT_EQ(displayedPath("/srv/data"), "/srv/data");
    // This path begins with the same characters as the home folder but isn't inside it. Shortening
    // by a bare text prefix would turn it into "~-other/x".
    EXPECT_EQ(displayedPath(home.path().string() + "-other/x"),
              QString::fromStdString(home.path().string() + "-other/x"));
    EXPECT_EQ(f.sheet->rows().front()->removeButton()->toolTip(), "Remove tollin");
}

// The placeholder is the name the project gets when the field is left empty, for the root folder
// too, whose last component is "/" itself; its row's button names it the same way.
TEST(CreateProjectModal, ThePlaceholderIsTheNameTheRootFolderGives)
{
    // For "/" `std::filesystem::path::filename()` is empty, so a name taken from it alone would
    // leave the placeholder and the button's tool tip without a name.
    SheetFixture f({"/"});
    EXPECT_EQ(f.sheet->placeholder(), "/");
    EXPECT_EQ(f.sheet->nameField()->placeholderText(), "/");
    EXPECT_EQ(f.sheet->rows().front()->removeButton()->toolTip(), "Remove /");
    QTest::mouseClick(f.sheet->createButton(), Qt::LeftButton);
    ASSERT_EQ(f.workspace->projects().size(), 1u);
    EXPECT_EQ(QString::fromStdString(f.workspace->projects()[0].name), f.sheet->placeholder());
}

// With no name and no folders the project gets a new folder named "Untitled" under the folder
// for new projects and opens its first conversation; a name with folders is kept as typed.
TEST(CreateProjectModal, CreatesAndOpensTheFirstConversation)
{
    {
        SheetFixture f;
        QTest::mouseClick(f.sheet->createButton(), Qt::LeftButton);
        EXPECT_EQ(f.dismissed, 1);
        ASSERT_EQ(f.workspace->projects().size(), 1u);
        EXPECT_EQ(f.workspace->projects()[0].folders,
                  std::vector<std::string>{(f.newProjects / "Untitled").string()});
        EXPECT_EQ(f.workspace->projects()[0].name, "Untitled");
        // The screen hands out a pointer that can be null, so the assertion has to stop the test
        // before it is dereferenced below.
        const std::string* shown = f.workspace->screen().conversationId();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(f.workspace->conversation(*shown)->title, "New conversation");
    }
    {
        SheetFixture f;
        fs::create_directories(f.folder / "tiny-gpt");
        f.answers.push_back({f.folder / "tiny-gpt"});
        QTest::mouseClick(f.sheet->addButton(), Qt::LeftButton);
        QTest::mouseClick(f.sheet->createButton(), Qt::LeftButton);
        EXPECT_EQ(f.dismissed, 1);
        ASSERT_EQ(f.workspace->projects().size(), 1u);
        EXPECT_EQ(f.workspace->projects()[0].name, "tiny-gpt");
        // With a folder chosen, nothing is created for the project, not even the parent folder for
        // new projects.
        EXPECT_FALSE(fs::exists(f.newProjects));
    }
    {
        // A name longer than a folder's name may be: the project keeps it whole.
        SheetFixture f;
        // 300 letters exceed the 255 bytes that common file systems allow for one name. The folder
        // is cut to 255 letters, while the project's name keeps all 300.
        const QString name(300, QLatin1Char('n'));
        f.sheet->nameField()->setText(name);
        QTest::mouseClick(f.sheet->createButton(), Qt::LeftButton);
        EXPECT_FALSE(f.sheet->failure().has_value());
        EXPECT_EQ(f.dismissed, 1);
        ASSERT_EQ(f.workspace->projects().size(), 1u);
        EXPECT_EQ(f.workspace->projects()[0].name, name.toStdString());
        EXPECT_EQ(f.workspace->projects()[0].folders,
                  std::vector<std::string>{(f.newProjects / std::string(255, 'n')).string()});
    }
}

// A failure keeps the sheet open with the reason and the place, in the person's words; the next
// attempt replaces it and, once it succeeds, closes the sheet.
TEST(CreateProjectModal, AFailureStaysOpenAndARetrySucceeds)
{
    TemporaryFolder outside;
    const fs::path blocker = outside / "not-a-folder";
    // An ordinary file stands where a parent folder is needed, so creating anything beneath it
    // fails with "Not a directory", whatever rights the test runs with.
    test::writeTestFile(blocker, "");
    SheetFixture f({}, blocker / "VandrelTollin");
    f.sheet->nameField()->setText("Sweeps");
    QTest::mouseClick(f.sheet->createButton(), Qt::LeftButton);
    EXPECT_EQ(f.dismissed, 0);
    ASSERT_TRUE(f.sheet->failure().has_value());
    // The place named is the root for new projects, the first folder that couldn't be made, and
    // not the "Sweeps" folder inside it.
    const QString expected = "Tollin could not save the project: Not a directory (" +
                             QString::fromStdString((blocker / "VandrelTollin").string()) + ")";
    EXPECT_EQ(*f.sheet->failure(), expected);
    EXPECT_EQ(f.sheet->failureLine()->text(), expected);
    EXPECT_TRUE(f.sheet->failureLine()->isVisibleTo(f.sheet.get()));
    EXPECT_EQ(f.sheet->name(), "Sweeps");
    EXPECT_TRUE(f.workspace->projects().empty());

    // With the file gone the same path can be created. The second click relies on the name still
    // being in the field, and the missing parent folder is made along with the project's own.
    fs::remove(blocker);
    QTest::mouseClick(f.sheet->createButton(), Qt::LeftButton);
    EXPECT_EQ(f.dismissed, 1);
    ASSERT_EQ(f.workspace->projects().size(), 1u);
    EXPECT_EQ(f.workspace->projects()[0].name, "Sweeps");
    EXPECT_TRUE(fs::is_directory(blocker / "VandrelTollin" / "Sweeps"));
}

// Escape and Cancel and the header's button close without saving; Ctrl+Enter creates, as the
// button does. The name field has the focus from the start.
TEST(CreateProjectModal, KeysAndButtons)
{
    struct Case {
        const char* what;
        std::function<void(CreateProjectModal&)> act;
        bool creates;
    } cases[] = {
        {"escape", [](CreateProjectModal& s) { QTest::keyClick(s.nameField(), Qt::Key_Escape); },
         false},
        {"cancel",
         [](CreateProjectModal& s) { QTest::mouseClick(s.cancelButton(), Qt::LeftButton); }, false},
        {"close", [](CreateProjectModal& s) { QTest::mouseClick(s.closeButton(), Qt::LeftButton); },
         false},
        {"ctrl+return",
         [](CreateProjectModal& s) {
             QTest::keyClick(s.nameField(), Qt::Key_Return, Qt::ControlModifier);
         },
         true},
        {"ctrl+enter",
         [](CreateProjectModal& s) {
             // The keypad's Enter is a key of its own and carries the keypad modifier besides
             // Ctrl, so a test for exactly Ctrl, or for Return alone, would miss it.
             QTest::keyClick(s.nameField(), Qt::Key_Enter,
                             Qt::ControlModifier | Qt::KeypadModifier);
         },
         true},
        {"return alone",
         [](CreateProjectModal& s) { QTest::keyClick(s.nameField(), Qt::Key_Return); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetFixture f;
        // Focus can arrive only after events have run, so it is waited for and not read at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.sheet->nameField()->hasFocus(); }));
        QTest::keyClicks(f.sheet->nameField(), "Probe");
        c.act(*f.sheet);
        EXPECT_EQ(f.workspace->projects().size(), c.creates ? 1u : 0u);
        // Creating and cancelling both dismiss the sheet once, so the project count above tells
        // them apart. Return without Ctrl must do neither, which gives 0 projects and 0
        // dismissals.
        EXPECT_EQ(f.dismissed, std::string(c.what) == "return alone" ? 0 : 1);
    }
}

} // namespace
} // namespace tollin
