#include "Workspace.h"

#include "Files.h"
#include "Ids.h"
#include "WorkspaceFixture.h"

#include <gmock/gmock.h>

#include <QPointer>

#include <algorithm>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using Screen = Workspace::Screen;
using test::logged;
using test::WorkspaceFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Paper paper(const std::string& id, std::optional<std::string> pdf = "https://example.org/p.pdf")
{
    Paper paper;
    paper.id = id;
    paper.title = "Paper " + id;
    paper.url = "https://openalex.org/" + id;
    paper.pdfURL = std::move(pdf);
    return paper;
}

// Two projects: P with conversations A and B, Q with conversation C; screens named by letter.
struct Navigation : WorkspaceFixture {
    Navigation()
    {
        p = project("P");
        q = project("Q");
        a = conversation(p, "A");
        b = conversation(p, "B");
        c = conversation(q, "C");
        make();
    }

    Screen screen(const std::string& name)
    {
        if (name == "home")
            return Screen::home();
        if (name == "library")
            return Screen::library();
        if (name == "paper")
            return Screen::paper(paper("W1"));
        if (name == "demo")
            return Screen::demo();
        return Screen::conversation(name == "A" ? a.id : name == "B" ? b.id : c.id);
    }

    std::string name(const Screen& screen) const
    {
        switch (screen.is()) {
        case Screen::Case::home:
            return "home";
        case Screen::Case::library:
            return "library";
        case Screen::Case::paper:
            return "paper";
        case Screen::Case::demo:
            return "demo";
        case Screen::Case::conversation:
            break;
        }
        const std::string& id = *screen.conversationId();
        return id == a.id ? "A" : id == b.id ? "B" : id == c.id ? "C" : "?";
    }

    std::vector<std::string> names(const std::vector<Screen>& screens) const
    {
        std::vector<std::string> named;
        for (const Screen& screen : screens)
            named.push_back(name(screen));
        return named;
    }

    // "back", "forward" or a screen's name to navigate to.
    void play(const std::vector<std::string>& steps)
    {
        for (const std::string& step : steps) {
            if (step == "back")
                workspace->goBack();
            else if (step == "forward")
                workspace->goForward();
            else
                workspace->navigate(screen(step));
        }
    }

    Project p, q;
    Conversation a, b, c;
};

TEST(WorkspaceTest, NavigationKeepsABackAndAForwardHistory)
{
    struct Case {
        std::vector<std::string> steps;
        std::string shown;
        std::vector<std::string> back;
        std::vector<std::string> forward;
    };
    const Case cases[] = {
        {{}, "home", {}, {}},
        {{"home"}, "home", {}, {}},
        {{"A", "A"}, "A", {"home"}, {}},
        {{"A", "B", "back"}, "A", {"home"}, {"B"}},
        {{"A", "B", "back", "forward"}, "B", {"home", "A"}, {}},
        {{"A", "B", "back", "library"}, "library", {"home", "A"}, {}},
        {{"A", "B", "back", "back"}, "home", {}, {"B", "A"}},
        {{"back"}, "home", {}, {}},
        {{"A", "forward"}, "A", {"home"}, {}},
        {{"A", "B", "back", "back", "back", "forward"}, "A", {"home"}, {"B"}},
        // The same screen may stand in a stack more than once.
        {{"A", "library", "A", "library", "back", "back"}, "library", {"home", "A"}, {"library", "A"}},
        // Navigating to the shown screen leaves the forward stack alone.
        {{"A", "B", "back", "A"}, "A", {"home"}, {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.steps));
        Navigation nav;
        nav.play(c.steps);
        EXPECT_EQ(nav.name(nav.workspace->screen()), c.shown);
        EXPECT_EQ(nav.names(nav.workspace->backStack()), c.back);
        EXPECT_EQ(nav.names(nav.workspace->forwardStack()), c.forward);
        EXPECT_EQ(nav.workspace->canGoBack(), !c.back.empty());
        EXPECT_EQ(nav.workspace->canGoForward(), !c.forward.empty());
    }
}

TEST(WorkspaceTest, AWeekOfNavigationKeepsOnlyTheLatestScreensToGoBackTo)
{
    // Every click in a window left open for days goes on the back stack; each paper screen
    // holds the whole paper. Only the latest screens are kept, in their order.
    Navigation nav;
    const std::vector<std::string> round = {"A", "library", "C", "paper", "B", "home"};
    for (int n = 0; n < 2000; ++n)
        nav.play(round);
    ASSERT_EQ(nav.workspace->backStack().size(), Workspace::kHistoryLimit);
    std::vector<std::string> latest;
    for (std::size_t k = 0; k < Workspace::kHistoryLimit; ++k)
        latest.insert(latest.begin(),
                      round[(round.size() * Workspace::kHistoryLimit - 2 - k) % round.size()]);
    EXPECT_EQ(nav.names(nav.workspace->backStack()), latest);

    // Going back through all of it and forward again loses nothing more.
    for (std::size_t k = 0; k < Workspace::kHistoryLimit + 5; ++k)
        nav.play({"back"});
    EXPECT_TRUE(nav.workspace->backStack().empty());
    EXPECT_EQ(nav.workspace->forwardStack().size(), Workspace::kHistoryLimit);
    EXPECT_EQ(nav.name(nav.workspace->screen()), latest.front());
    for (std::size_t k = 0; k < Workspace::kHistoryLimit; ++k)
        nav.play({"forward"});
    EXPECT_EQ(nav.name(nav.workspace->screen()), "home");
    EXPECT_EQ(nav.names(nav.workspace->backStack()), latest);
    EXPECT_TRUE(nav.workspace->forwardStack().empty());
}

TEST(WorkspaceTest, LeavingAConversationForTheLibraryFiltersItOnThatProject)
{
    struct Case {
        std::vector<std::string> steps;
        std::optional<std::string> filter; // "P", "Q" or none
    };
    const Case cases[] = {
        {{"A", "library"}, "P"},
        {{"C", "paper"}, "Q"},
        {{"A", "home", "library"}, std::nullopt},
        {{"A", "C"}, std::nullopt},
        {{"C", "library", "A", "B", "back", "home"}, "Q"},
        {{"C", "library", "back", "A", "back"}, "Q"}, // back from A lands on C, not the library
        {{"A", "library", "back", "forward"}, "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.steps));
        Navigation nav;
        nav.play(c.steps);
        std::optional<std::string> expected;
        if (c.filter)
            expected = *c.filter == "P" ? nav.p.id : nav.q.id;
        EXPECT_EQ(nav.workspace->library().project(), expected);
    }
    Navigation nav;
    nav.workspace->library().setProject(nav.q.id);
    nav.play({"library"}); // from home the filter stays
    EXPECT_EQ(nav.workspace->library().project(), nav.q.id);
    EXPECT_TRUE(nav.workspace->showsLibrary());
}

TEST(WorkspaceTest, ShowingAConversationMakesItsSessionAndLeavingItStampsItsTime)
{
    Navigation nav;
    EXPECT_FALSE(nav.workspace->currentProject());
    nav.play({"A"});
    SessionModel* session = nav.workspace->existingSession(nav.a.id);
    ASSERT_TRUE(session);
    EXPECT_EQ(nav.workspace->currentProject()->id, nav.p.id);
    EXPECT_TRUE(nav.workspace->lastSeen().empty());
    nav.clock->set(2000);
    nav.play({"library"});
    EXPECT_EQ(nav.workspace->lastSeen().at(nav.a.id), 2000);
    nav.clock->set(3000);
    nav.play({"back"});
    EXPECT_EQ(nav.workspace->session(nav.a.id), session); // the same object
    nav.play({"C"});
    EXPECT_EQ(nav.workspace->lastSeen().at(nav.a.id), 3000);
    EXPECT_EQ(nav.workspace->sessions().size(), 2u);
}

TEST(WorkspaceTest, RemovingAProjectClearsItsScreensFromTheHistory)
{
    Navigation nav;
    nav.play({"A", "library", "C", "B", "paper", "A", "home", "C", "back"}); // on home
    nav.play({"back"});                                                        // on A
    ASSERT_EQ(nav.name(nav.workspace->screen()), "A");
    ASSERT_EQ(nav.names(nav.workspace->backStack()),
              (std::vector<std::string>{"home", "A", "library", "C", "B", "paper"}));
    ASSERT_EQ(nav.names(nav.workspace->forwardStack()), (std::vector<std::string>{"C", "home"}));
    nav.workspace->setImportable({SessionInfo{"s1", "/", std::nullopt, std::nullopt}},
                                 Harness::codex(), nav.p.id);
    int screens = 0;
    QObject::connect(nav.workspace.get(), &Workspace::screenChanged, [&] { ++screens; });

    nav.workspace->removeProject(nav.p.id);

    EXPECT_EQ(nav.name(nav.workspace->screen()), "home");
    EXPECT_EQ(screens, 1);
    EXPECT_EQ(nav.names(nav.workspace->backStack()),
              (std::vector<std::string>{"home", "library", "C", "paper"}));
    EXPECT_EQ(nav.names(nav.workspace->forwardStack()), (std::vector<std::string>{"C", "home"}));
    EXPECT_FALSE(nav.workspace->existingSession(nav.a.id));
    EXPECT_FALSE(nav.workspace->existingSession(nav.b.id));
    EXPECT_TRUE(nav.workspace->existingSession(nav.c.id));
    EXPECT_TRUE(nav.workspace->importable().empty());
    ASSERT_EQ(nav.workspace->projects().size(), 1u);
    EXPECT_EQ(nav.workspace->projects()[0].id, nav.q.id);
    EXPECT_FALSE(nav.workspace->conversations().count(nav.p.id));
    // Going forward may land on a screen equal to the one shown.
    nav.play({"forward"});
    EXPECT_EQ(nav.name(nav.workspace->screen()), "home");
    EXPECT_EQ(nav.names(nav.workspace->backStack()),
              (std::vector<std::string>{"home", "library", "C", "paper", "home"}));
}

TEST(WorkspaceTest, AProjectRemovedElsewhereLeavesNoEmptyScreenBehind)
{
    // Another window or process removes P; the next read drops its conversations, and with them
    // their screens: the one shown gives way to home, and back and forward skip them.
    Navigation nav;
    nav.play({"A", "library", "C", "B", "back", "back"}); // on library
    ASSERT_EQ(nav.names(nav.workspace->backStack()), (std::vector<std::string>{"home", "A"}));
    ASSERT_EQ(nav.names(nav.workspace->forwardStack()), (std::vector<std::string>{"B", "C"}));
    nav.store->deleteProject(nav.p.id);
    nav.workspace->reload();
    EXPECT_EQ(nav.name(nav.workspace->screen()), "library");
    EXPECT_EQ(nav.names(nav.workspace->backStack()), (std::vector<std::string>{"home"}));
    EXPECT_EQ(nav.names(nav.workspace->forwardStack()), (std::vector<std::string>{"C"}));

    Navigation shown;
    shown.play({"C", "A"});
    shown.store->deleteProject(shown.p.id);
    shown.workspace->reload();
    EXPECT_EQ(shown.name(shown.workspace->screen()), "home");
    EXPECT_EQ(shown.names(shown.workspace->backStack()), (std::vector<std::string>{"home", "C"}));
    // Only gone screens to go back to: none is left, so back stays put.
    Navigation only;
    only.play({"A", "B"});
    only.store->deleteProject(only.p.id);
    only.workspace->reload();
    EXPECT_EQ(only.name(only.workspace->screen()), "home");
    EXPECT_EQ(only.names(only.workspace->backStack()), (std::vector<std::string>{"home"}));
    only.play({"back"});
    EXPECT_EQ(only.name(only.workspace->screen()), "home");
}

// Another window or process removes P while this one holds a session of its conversation, an
// offer of past sessions for it and the library filtered on it: the next read lets go of them,
// as removing P here does. Q keeps what it had.
TEST(WorkspaceTest, AProjectRemovedElsewhereTakesItsSessionsOfferAndLibraryFilterAlong)
{
    Navigation nav;
    nav.play({"C", "A", "library"});
    ASSERT_EQ(nav.workspace->library().project(), std::optional(nav.p.id));
    QPointer<SessionModel> gone = nav.workspace->existingSession(nav.a.id);
    QPointer<SessionModel> kept = nav.workspace->existingSession(nav.c.id);
    ASSERT_TRUE(gone && kept);
    for (const Project& project : {nav.p, nav.q})
        nav.workspace->setImportable(
            {SessionInfo{"s-" + project.name, "/", std::nullopt, std::nullopt}}, Harness::codex(),
            project.id);

    ProjectStore(nav.folder / "tollin.sqlite").deleteProject(nav.p.id);
    nav.workspace->reload();

    EXPECT_FALSE(nav.workspace->existingSession(nav.a.id));
    EXPECT_EQ(nav.workspace->existingSession(nav.c.id), kept);
    EXPECT_EQ(nav.workspace->library().project(), std::nullopt);
    EXPECT_FALSE(nav.workspace->importable().count(nav.p.id));
    EXPECT_TRUE(nav.workspace->importable().count(nav.q.id));
    EXPECT_EQ(nav.name(nav.workspace->screen()), "library");
    EXPECT_TRUE(test::processEventsUntil([&] { return !gone; }, 2000));
    EXPECT_TRUE(kept);
}

// A removal the store refuses (the database busy or read-only) has already closed the project's
// sessions: the conversation on screen is left without one, an empty page. Opening it again from
// its row, the only way back the person sees, gives it a session again; the history is left as
// it was, as for any opening of the screen shown.
TEST(WorkspaceTest, TheConversationShownAfterAFailedRemovalOpensAgain)
{
    Navigation nav;
    nav.play({"C", "A"});
    SessionModel* closed = nav.workspace->existingSession(nav.a.id);
    ASSERT_TRUE(closed);
    nav.execute("CREATE TRIGGER refuse BEFORE DELETE ON project "
                "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
    EXPECT_ANY_THROW(nav.workspace->removeProject(nav.p.id));
    ASSERT_EQ(nav.name(nav.workspace->screen()), "A");
    ASSERT_FALSE(nav.workspace->existingSession(nav.a.id));

    nav.play({"A"});
    SessionModel* opened = nav.workspace->existingSession(nav.a.id);
    ASSERT_TRUE(opened);
    EXPECT_NE(opened, closed);
    EXPECT_EQ(nav.name(nav.workspace->screen()), "A");
    EXPECT_EQ(nav.names(nav.workspace->backStack()), (std::vector<std::string>{"home", "C"}));
    EXPECT_TRUE(nav.workspace->forwardStack().empty());
    // Opened again while it has one, it keeps it.
    nav.play({"A"});
    EXPECT_EQ(nav.workspace->existingSession(nav.a.id), opened);
    // A conversation that is not listed gets none.
    nav.execute("DROP TRIGGER refuse;");
    nav.workspace->removeProject(nav.p.id);
    nav.play({"A", "A"});
    EXPECT_FALSE(nav.workspace->existingSession(nav.a.id));
}

TEST(WorkspaceTest, ProjectsMadeAndRemovedAgainAndAgainLeaveNothingBehind)
{
    // A project tried and removed, many times over days: what was kept of its conversations
    // (when each was last seen) and of its template start goes with it.
    WorkspaceFixture fixture;
    Workspace& workspace = fixture.make();
    Project kept = fixture.project("kept");
    Conversation staying = fixture.conversation(kept);
    workspace.reload();
    workspace.navigate(Screen::conversation(staying.id));
    workspace.navigate(Screen::home());
    test::writeTestFile(fixture.folder / "t" / ".tollin-start.md", "# Fit\nFit the curve.");
    for (int n = 0; n < 50; ++n) {
        Conversation first = workspace.createProject("Trial", {fixture.folder / "t"});
        ASSERT_TRUE(workspace.starts().count(first.projectID));
        workspace.navigate(Screen::home());
        ASSERT_TRUE(workspace.lastSeen().count(first.id));
        workspace.removeProject(first.projectID);
    }
    EXPECT_EQ(workspace.lastSeen().size(), 1u);
    EXPECT_TRUE(workspace.lastSeen().count(staying.id));
    EXPECT_EQ(workspace.starts().size(), 0u);
}

TEST(WorkspaceTest, RemovingTheProjectTheLibraryIsFilteredOnClearsTheFilter)
{
    for (bool filteredOnRemoved : {true, false}) {
        SCOPED_TRACE(filteredOnRemoved);
        Navigation nav;
        nav.play({filteredOnRemoved ? "A" : "C", "library"});
        nav.workspace->removeProject(nav.p.id);
        EXPECT_EQ(nav.workspace->library().project(),
                  filteredOnRemoved ? std::nullopt : std::optional(nav.q.id));
        EXPECT_EQ(nav.name(nav.workspace->screen()), "library");
    }
}

TEST(WorkspaceTest, OpeningAPaperNeedsALinkOrADownloadedFile)
{
    Navigation nav;
    EXPECT_FALSE(nav.workspace->openPaper(paper("W2", std::nullopt)));
    EXPECT_EQ(nav.workspace->screen(), Screen::home());
    EXPECT_TRUE(nav.workspace->backStack().empty());

    Paper downloaded = paper("W3", std::nullopt);
    test::writeTestFile(nav.workspace->library().files().file(downloaded), "%PDF-1.4");
    EXPECT_TRUE(nav.workspace->openPaper(downloaded));
    EXPECT_EQ(nav.workspace->screen(), Screen::paper(downloaded));
    EXPECT_TRUE(nav.workspace->openPaper(paper("W4")));
    EXPECT_EQ(nav.workspace->backStack().size(), 2u);
}

TEST(WorkspaceTest, CreatingAProjectOpensItsFirstConversationWithTheTemplateStart)
{
    WorkspaceFixture fixture;
    Workspace& workspace = fixture.make();
    workspace.setDefaultHarness(Harness::codex());

    test::writeTestFile(fixture.folder / "t" / ".tollin-start.md", "# Fit\nFit the curve.");
    std::filesystem::create_directories(fixture.folder / "u");
    Conversation first =
        workspace.createProject("  Curves ", {fixture.folder / "t", fixture.folder / "u"});
    EXPECT_EQ(first.title, "New conversation");
    EXPECT_EQ(first.harness, "Codex");
    EXPECT_EQ(workspace.screen(), Screen::conversation(first.id));
    ASSERT_EQ(workspace.projects().size(), 1u);
    EXPECT_EQ(workspace.projects()[0].name, "Curves");
    EXPECT_THAT(workspace.openConversations(first.projectID), ElementsAre(first));
    // The screenshot mode makes sessions without agents, which never take the start.
    EXPECT_EQ(workspace.starts().at(first.projectID).brief, "# Fit\nFit the curve.");

    // Without folders one is made under the new projects folder; without a start no start.
    Conversation second = workspace.createProject("Fresh: idea", {});
    const Project made = *workspace.project(second.id);
    EXPECT_EQ(made.folders, std::vector<std::string>{(fixture.folder / "Projects" /
                                                      "Fresh- idea").string()});
    EXPECT_TRUE(std::filesystem::is_directory(made.folders[0]));
    EXPECT_FALSE(workspace.starts().count(made.id));
    EXPECT_EQ(workspace.backStack().size(), 2u);

    Conversation third = workspace.newConversation(made.id);
    EXPECT_EQ(workspace.screen(), Screen::conversation(third.id));
    EXPECT_EQ(workspace.openConversations(made.id), (std::vector<Conversation>{third, second}));

    // The folder deleted by hand while the project stays: a new project of that name gets a
    // folder of its own, so the old project never comes back over the new one's files.
    std::filesystem::remove(made.folders[0]);
    Conversation fourth = workspace.createProject("Fresh: idea", {});
    EXPECT_EQ(workspace.project(fourth.id)->folders,
              std::vector<std::string>{(fixture.folder / "Projects" / "Fresh- idea 2").string()});
    EXPECT_EQ(workspace.project(second.id), made);
}


TEST(WorkspaceTest, AProjectWhoseFirstConversationFailsIsNotLeftHalfMade)
{
    WorkspaceFixture fixture;
    Workspace& workspace = fixture.make();
    // The project's rows go in; the conversation's are refused, as on a full disk.
    fixture.execute("CREATE TRIGGER refuse_conversation BEFORE INSERT ON conversation "
                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    test::writeTestFile(fixture.folder / "mine" / "notes.txt", "kept");

    // Picked folders: the sheet reports the failure and a second try must not make a twin.
    EXPECT_ANY_THROW(workspace.createProject("Mine", {fixture.folder / "mine"}));
    EXPECT_THAT(workspace.projects(), IsEmpty());
    EXPECT_THAT(fixture.store->projects(), IsEmpty());
    EXPECT_EQ(workspace.screen(), Screen::home());
    EXPECT_EQ(readFile(fixture.folder / "mine" / "notes.txt"), "kept");

    // No folders: the folder made for it goes too, so a later try takes the name again.
    EXPECT_ANY_THROW(workspace.createProject("Fresh", {}));
    EXPECT_THAT(fixture.store->projects(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "Projects" / "Fresh"));

    fixture.execute("DROP TRIGGER refuse_conversation;");
    Conversation made = workspace.createProject("Fresh", {});
    EXPECT_EQ(workspace.project(made.id)->folders,
              std::vector<std::string>{(fixture.folder / "Projects" / "Fresh").string()});
    EXPECT_EQ(workspace.projects().size(), 1u);
}

// The first conversation fails, and so does taking the project back, as both do on a full disk:
// the project stays in the store, and so must the folder made for it, or the sidebar lists a
// project whose folder is not there.
TEST(WorkspaceTest, AProjectThatCannotBeTakenBackKeepsTheFolderMadeForIt)
{
    WorkspaceFixture fixture;
    Workspace& workspace = fixture.make();
    fixture.execute("CREATE TRIGGER refuse_conversation BEFORE INSERT ON conversation "
                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
                    "CREATE TRIGGER refuse_delete BEFORE DELETE ON project "
                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");

    EXPECT_ANY_THROW(workspace.createProject("Fresh", {}));
    const std::vector<Project> left = fixture.store->projects();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].folders,
              std::vector<std::string>{(fixture.folder / "Projects" / "Fresh").string()});
    EXPECT_TRUE(std::filesystem::is_directory(left[0].folders[0]));
    EXPECT_EQ(workspace.projects(), left);
}
TEST(WorkspaceTest, RenameCollapseAndAddFolderReload)
{
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    Workspace& workspace = fixture.make();
    int changes = 0;
    QObject::connect(&workspace, &Workspace::projectsChanged, [&] { ++changes; });
    workspace.renameProject(p.id, "  Renamed ");
    workspace.setCollapsed(true, p.id);
    std::filesystem::create_directories(fixture.folder / "more");
    workspace.addFolder(fixture.folder / "more", p.id);
    workspace.addFolder(fixture.folder / "more", p.id); // already there: no change, no signal
    EXPECT_EQ(changes, 3);
    const Project& shown = workspace.projects().at(0);
    EXPECT_EQ(shown.name, "Renamed");
    EXPECT_TRUE(shown.collapsed);
    EXPECT_EQ(shown.folders.size(), 2u);
    workspace.reload(); // nothing new: nothing announced
    EXPECT_EQ(changes, 3);
}

// The agent may list a session twice (its pages shift while they are read), two projects over one
// folder are offered the same sessions, and the person may click an offer twice: every agent
// session still ends up in one conversation only.
TEST(WorkspaceTest, EachPastSessionIsImportedIntoOneConversationOnly)
{
    Navigation nav;
    nav.store->setAgentSession(nav.a.id, "held");
    nav.workspace->reload();
    auto past = [](const std::string& id) {
        return SessionInfo{id, "/", "Talk " + id, std::nullopt};
    };
    nav.workspace->setImportable({past("s1"), past("held"), past("s1"), past("s2")},
                                 Harness::codex(), nav.p.id);
    nav.workspace->setImportable({past("s2"), past("s3"), past("s1")}, Harness::codex(), nav.q.id);
    auto holders = [&] {
        std::map<std::string, std::vector<std::string>> found;
        for (const auto& [project, list] : nav.workspace->conversations())
            for (const Conversation& conversation : list)
                if (conversation.agentSessionID)
                    found[*conversation.agentSessionID].push_back(project);
        return found;
    };

    nav.workspace->importPastSessions(nav.p.id);
    nav.workspace->importPastSessions(nav.p.id); // a second click
    std::map<std::string, std::vector<std::string>> expected{
        {"held", {nav.p.id}}, {"s1", {nav.p.id}}, {"s2", {nav.p.id}}};
    EXPECT_EQ(holders(), expected);
    // What the other project is still offered is only what no conversation holds yet.
    ASSERT_TRUE(nav.workspace->importable().count(nav.q.id));
    EXPECT_THAT(nav.workspace->importable().at(nav.q.id).sessions, ElementsAre(past("s3")));

    nav.workspace->importPastSessions(nav.q.id);
    expected["s3"] = {nav.q.id};
    EXPECT_EQ(holders(), expected);
    EXPECT_TRUE(nav.workspace->importable().empty());
}

TEST(WorkspaceTest, DefaultHarnessAnnouncesOnlyAChange)
{
    WorkspaceFixture fixture;
    Harness odd{"Odd", "odd", {}, std::nullopt, std::nullopt, std::nullopt};
    WorkspaceFixture::Options options;
    options.harness = odd;
    Workspace& workspace = fixture.make(options);
    EXPECT_EQ(workspace.harnesses().back(), odd); // appended to the known ones
    EXPECT_EQ(workspace.harnesses().size(), 4u);
    std::vector<std::string> told;
    workspace.onDefaultHarnessChange = [&](const Harness& h) { told.push_back(h.name); };
    workspace.setDefaultHarness(odd);
    workspace.setDefaultHarness(Harness::codex());
    workspace.setDefaultHarness(Harness::codex());
    EXPECT_THAT(told, ElementsAre("Codex"));
}

// A project with one experiment and one run, for the tree's destinations.
struct Destinations : Navigation {
    Destinations()
    {
        experiment = Experiment{newId(), p.id, std::nullopt, "base", "tollin/base", "Base", "",
                                "sh train.sh", false, a.id, 10};
        store->insertExperiment(experiment);
        WorkspaceFixture::Options options;
        options.tools = folder / "bin" / "tollin-tools";
        make(options);
    }
    Experiment experiment;
};

TEST(WorkspaceTest, SearchDestinationsLeadToTheirScreens)
{
    using R = SearchResult;
    struct Case {
        const char* name;
        std::function<R::Destination(Destinations&)> destination;
        std::function<void(Destinations&)> before; // may be empty
        bool opens;
        std::string shown; // a letter, "new" for a conversation made here, or "home"
        bool selectsBase = false;
    };
    auto archive = [](std::vector<std::string> letters) {
        return [letters](Destinations& d) {
            for (const std::string& letter : letters)
                d.workspace->archive(letter == "A" ? d.a.id : letter == "B" ? d.b.id : d.c.id);
        };
    };
    const Case cases[] = {
        {"project: its newest open conversation",
         [](auto& d) { return R::ProjectDestination{d.p.id}; }, {}, true, "B"},
        {"project: the newest one still open", [](auto& d) { return R::ProjectDestination{d.p.id}; },
         archive({"B"}), true, "A"},
        {"project: all archived makes a new one",
         [](auto& d) { return R::ProjectDestination{d.p.id}; }, archive({"A", "B"}), true, "new"},
        {"project: unknown", [](auto&) { return R::ProjectDestination{newId()}; }, {}, false,
         "home"},
        {"conversation", [](auto& d) { return R::ConversationDestination{d.c.id}; }, {}, true, "C"},
        {"conversation: archived counts",
         [](auto& d) { return R::ConversationDestination{d.c.id}; }, archive({"C"}), true, "C"},
        {"conversation: unknown", [](auto&) { return R::ConversationDestination{newId()}; }, {},
         false, "home"},
        {"message: unknown",
         [](auto&) { return R::MessageDestination{newId(), "item-1", {"x"}}; }, {}, false, "home"},
        {"experiment: its own conversation, archived",
         [](auto& d) { return R::ExperimentDestination{d.p.id, d.experiment.id, d.a.id}; },
         archive({"A"}), true, "A", true},
        {"experiment: an unknown conversation falls back to the newest open",
         [](auto& d) { return R::ExperimentDestination{d.p.id, d.experiment.id, newId()}; }, {},
         true, "B", true},
        {"experiment: nothing open and nothing named",
         [](auto& d) { return R::ExperimentDestination{d.q.id, d.experiment.id, std::nullopt}; },
         archive({"C"}), false, "home"},
        {"run selects its node",
         [](auto& d) {
             return R::RunDestination{d.p.id, d.experiment.id, newId(), std::nullopt};
         },
         {}, true, "B", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Destinations d;
        if (c.before)
            c.before(d);
        const std::size_t conversations = d.workspace->conversations().at(d.p.id).size();
        EXPECT_EQ(d.workspace->open(c.destination(d)), c.opens);
        const Screen& shown = d.workspace->screen();
        if (c.shown == "new") {
            ASSERT_EQ(d.workspace->conversations().at(d.p.id).size(), conversations + 1);
            const Conversation& made = d.workspace->conversations().at(d.p.id).back();
            EXPECT_EQ(made.title, "New conversation");
            EXPECT_EQ(shown, Screen::conversation(made.id));
        } else {
            EXPECT_EQ(d.name(shown), c.shown);
            EXPECT_EQ(d.workspace->conversations().at(d.p.id).size(), conversations);
        }
        if (c.selectsBase) {
            EXPECT_EQ(d.workspace->tree(d.p.id)->selection(), d.experiment.id);
        }
    }
}

TEST(WorkspaceTest, AMessageDestinationRevealsTheItemInTheSessionItMakes)
{
    Destinations d;
    ASSERT_FALSE(d.workspace->existingSession(d.c.id));
    EXPECT_TRUE(d.workspace->open(SearchResult::MessageDestination{d.c.id, "item-7", {"loss"}}));
    SessionModel* session = d.workspace->existingSession(d.c.id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->reveal(), (TranscriptReveal{"item-7", {"loss"}}));
    EXPECT_EQ(d.name(d.workspace->screen()), "C");
}

// The view scrolls to a hit when it is told to reveal it, and the person may scroll away after:
// the same hit picked again in the palette tells it again.
TEST(WorkspaceTest, AMessageDestinationOpenedAgainIsRevealedAgain)
{
    Destinations d;
    const SearchResult::MessageDestination hit{d.c.id, "item-7", {"loss"}};
    ASSERT_TRUE(d.workspace->open(hit));
    SessionModel* session = d.workspace->existingSession(d.c.id);
    ASSERT_TRUE(session);
    std::vector<TranscriptReveal> told;
    QObject::connect(session, &SessionModel::revealChanged, [&] {
        if (session->reveal())
            told.push_back(*session->reveal());
    });
    EXPECT_TRUE(d.workspace->open(hit));
    EXPECT_THAT(told, ::testing::ElementsAre(TranscriptReveal{"item-7", {"loss"}}));
    EXPECT_EQ(session->reveal(), (TranscriptReveal{"item-7", {"loss"}}));
}

TEST(WorkspaceTest, TreesNeedTheToolsAndAKnownProject)
{
    Navigation nav; // made without tools
    EXPECT_FALSE(nav.workspace->tree(nav.p.id));
    Destinations d;
    EXPECT_FALSE(d.workspace->tree(newId()));
    ExperimentTree* tree = d.workspace->tree(d.p.id);
    ASSERT_TRUE(tree);
    EXPECT_EQ(d.workspace->tree(d.p.id), tree);
    EXPECT_EQ(tree->lab().tools, d.folder / "bin" / "tollin-tools");
    EXPECT_EQ(tree->lab().runsFolder, d.folder / "Runs");
}

TEST(WorkspaceTest, RunQueriesAndTheSearchIndexReadTheStore)
{
    Destinations d;
    tollin::Run run = d.store->createRun(newId(), d.experiment, "abc", d.folder / "Runs" / "r");
    EXPECT_EQ(d.workspace->activeRuns(), std::vector<tollin::Run>{run});
    auto details = d.workspace->runDetails(run.id);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->first, run);
    EXPECT_EQ(details->second, d.experiment);
    EXPECT_FALSE(d.workspace->runDetails(newId()));
    EXPECT_FALSE(d.workspace->searchIndex().search("Base").empty());
}

TEST(WorkspaceTest, StoreErrorsReachTheCallerAndChangeNothing)
{
    test::LogCapture log;
    Navigation nav;
    nav.play({"A", "C"});
    nav.workspace->setImportable({SessionInfo{"s1", "/", std::nullopt, std::nullopt}},
                                 Harness::codex(), nav.p.id);
    const std::vector<Project> projects = nav.workspace->projects();
    const auto conversations = nav.workspace->conversations();
    nav.refuseWrites();
    std::filesystem::create_directories(nav.folder / "new");

    EXPECT_ANY_THROW(nav.workspace->createProject("New", {nav.folder / "new"}));
    EXPECT_ANY_THROW(nav.workspace->newConversation(nav.p.id));
    EXPECT_ANY_THROW(nav.workspace->renameProject(nav.p.id, "Other"));
    EXPECT_ANY_THROW(nav.workspace->setCollapsed(true, nav.p.id));
    EXPECT_ANY_THROW(nav.workspace->addFolder(nav.folder / "new", nav.p.id));
    EXPECT_ANY_THROW(nav.workspace->unarchive(nav.a.id));
    // The session on screen is not closed when its archive fails.
    EXPECT_ANY_THROW(nav.workspace->archive(nav.c.id));
    EXPECT_TRUE(nav.workspace->existingSession(nav.c.id));
    EXPECT_EQ(nav.name(nav.workspace->screen()), "C");
    // The default agent changes before the store refuses the conversation's.
    EXPECT_ANY_THROW(nav.workspace->setHarness(Harness::codex(), nav.c.id));
    EXPECT_EQ(nav.workspace->defaultHarness(), Harness::codex());
    EXPECT_TRUE(nav.workspace->existingSession(nav.c.id));
    // The offer is gone even though the import failed.
    EXPECT_ANY_THROW(nav.workspace->importPastSessions(nav.p.id));
    EXPECT_TRUE(nav.workspace->importable().empty());
    nav.workspace->setImportable({SessionInfo{"s1", "/", std::nullopt, std::nullopt}},
                                 Harness::codex(), nav.p.id);
    EXPECT_ANY_THROW(nav.workspace->dismissImport(nav.p.id));
    EXPECT_TRUE(nav.workspace->importable().empty());
    // Failing to create the project leaves the screen; its folder exists.
    EXPECT_EQ(nav.name(nav.workspace->screen()), "C");
    EXPECT_EQ(nav.names(nav.workspace->backStack()), (std::vector<std::string>{"home", "A"}));
    EXPECT_ANY_THROW(nav.workspace->archive(nav.a.id));
    EXPECT_EQ(nav.workspace->projects(), projects);
    EXPECT_EQ(nav.workspace->conversations(), conversations);

    // Removing fails after the project's sessions were closed and let go.
    EXPECT_ANY_THROW(nav.workspace->removeProject(nav.p.id));
    EXPECT_FALSE(nav.workspace->existingSession(nav.a.id));
    EXPECT_EQ(nav.workspace->projects(), projects);

    // Background writes only log.
    test::LogCapture::clear();
    nav.workspace->retitle(nav.c.id, "Hello there");
    nav.workspace->keepAgentSession("agent-1", nav.c.id);
    nav.workspace->saveTranscript({}, nav.c.id);
    nav.workspace->flushSaves();
    const std::string lines = logged();
    EXPECT_THAT(lines, HasSubstr("workspace: could not retitle a conversation: "));
    EXPECT_THAT(lines, HasSubstr("workspace: could not keep an agent's session: "));
    EXPECT_THAT(lines, HasSubstr("workspace: could not save a transcript: "));
    EXPECT_EQ(nav.workspace->conversations(), conversations);
}

TEST(WorkspaceTest, UnreadableStoreGivesEmptyAnswersAndLogs)
{
    test::LogCapture log;
    Navigation nav;
    nav.execute("DROP TABLE conversation_text; DROP TABLE run;");
    EXPECT_FALSE(nav.workspace->activeRuns());
    EXPECT_THAT(logged(), HasSubstr("workspace: could not read the runs in flight: "));
    EXPECT_FALSE(nav.workspace->runDetails(newId()));
    EXPECT_TRUE(nav.workspace->searchIndex().search("A").empty());
    EXPECT_THAT(logged(), HasSubstr("workspace: could not read for search: "));

    // A conversation read failing keeps the old map but takes the new project list.
    const auto conversations = nav.workspace->conversations();
    nav.store->createProject("R", {(nav.folder / "R").string()});
    nav.execute("DROP TABLE conversation_transcript; DROP TABLE question; "
                "DROP TABLE conversation;");
    nav.workspace->reload();
    EXPECT_EQ(nav.workspace->projects().size(), 3u);
    EXPECT_EQ(nav.workspace->conversations(), conversations);
    EXPECT_THAT(logged(), HasSubstr("workspace: could not read projects: "));
}

// Live sessions -----------------------------------------------------------------------------------

TEST(WorkspaceTest, TheLabToolsServerEntryNamesTheDatabaseProjectConversationAndSecrets)
{
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    const std::string conversation = newId();
    const std::string db = (fixture.folder / "tollin.sqlite").string();
    const std::string runs = (fixture.folder / "Runs").string();
    const std::string tools = (fixture.folder / "bin" / "tollin-tools").string();
    const std::vector<std::string> nine{"mcp",      "--db",         db,   "--project", p.id,
                                        "--conversation", conversation, "--runs", runs};
    struct Case {
        const char* name;
        bool tools;
        std::optional<std::filesystem::path> settings;
        Workspace::Secrets secrets;
        std::vector<std::string> moreArguments;
        std::vector<EnvVariable> env;
    };
    const Case cases[] = {
        {"no tools", false, fixture.folder / "settings.toml", {{"HF_TOKEN", "hf"}}, {}, {}},
        {"no settings, no secrets", true, std::nullopt, {}, {}, {}},
        {"settings file, trailing separator dropped", true,
         fixture.folder / "conf" / "settings.toml/",
         {},
         {"--settings", (fixture.folder / "conf" / "settings.toml").string()},
         {}},
        {"both secrets by name",
         true,
         std::nullopt,
         {{"OPENALEX_API_KEY", "oa-key"}, {"HF_TOKEN", "hf-token"}},
         {},
         {{"HF_TOKEN", "hf-token"}, {"OPENALEX_API_KEY", "oa-key"}}},
        {"one secret", true, std::nullopt, {{"OPENALEX_API_KEY", "k"}}, {},
         {{"OPENALEX_API_KEY", "k"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceFixture::Options options;
        if (c.tools)
            options.tools = fixture.folder / "bin" / "tollin-tools";
        Workspace& workspace = fixture.make(options);
        workspace.settingsFile = c.settings;
        int asked = 0;
        workspace.toolSecrets = [&, secrets = c.secrets] {
            ++asked;
            return secrets;
        };
        std::vector<McpServerStdio> entry = workspace.mcpServers(p, conversation);
        if (!c.tools) {
            EXPECT_TRUE(entry.empty());
            EXPECT_FALSE(workspace.systemPrompt());
            continue;
        }
        std::vector<std::string> arguments = nine;
        arguments.insert(arguments.end(), c.moreArguments.begin(), c.moreArguments.end());
        EXPECT_EQ(entry, (std::vector<McpServerStdio>{{"tollin", tools, arguments, c.env}}));
        EXPECT_EQ(asked, 1);
        EXPECT_THAT(*workspace.systemPrompt(), HasSubstr("\n\nThis computer\n"));
    }
}

TEST(WorkspaceTest, WithoutAgentsASessionShowsADemoAndKeepsNothing)
{
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    Conversation c = fixture.conversation(p);
    Workspace& workspace = fixture.make();
    int announced = 0;
    QObject::connect(&workspace, &Workspace::sessionsChanged, [&] { ++announced; });
    SessionModel* session = workspace.session(c.id);
    ASSERT_TRUE(session);
    EXPECT_EQ(workspace.session(c.id), session);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(session->transcript().items().size(), 40u);
    EXPECT_FALSE(session->onSave);
    EXPECT_FALSE(session->onAgentSession);
    test::processEventsUntil([] { return false; }, 50);
    EXPECT_FALSE(session->process());
    workspace.closeAll();
    EXPECT_FALSE(fixture.store->transcript(c.id));
    EXPECT_FALSE(workspace.session(newId()));
    EXPECT_EQ(workspace.demo()->transcript().items().size(), 10000u);
    EXPECT_EQ(workspace.demo(), workspace.demo());
}

TEST(WorkspaceTest, TheTemplateStartGoesToTheFirstSessionMadeInTheProjectOnly)
{
    WorkspaceFixture fixture;
    WorkspaceFixture::Options options;
    options.startsAgents = true; // no agent can be found: the start still sends the brief's prompt
    Workspace& workspace = fixture.make(options);
    test::writeTestFile(fixture.folder / "t" / ".tollin-start.md", "Fit the curve.");
    Conversation first = workspace.createProject("Curves", {fixture.folder / "t"});
    Conversation second = workspace.newConversation(first.projectID);
    SessionModel* one = workspace.existingSession(first.id);
    SessionModel* two = workspace.existingSession(second.id);
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return one->state().is() == SessionModel::State::Case::failed &&
               two->state().is() == SessionModel::State::Case::failed;
    }));
    EXPECT_TRUE(one->hasSent());
    EXPECT_FALSE(two->hasSent());
    EXPECT_TRUE(workspace.starts().empty());
    // The first prompt titled the conversation and the echoed prompt was saved.
    EXPECT_NE(workspace.conversation(first.id)->title, "New conversation");
    workspace.flushSaves();
    EXPECT_TRUE(workspace.hasStarted(first.id));
    EXPECT_FALSE(workspace.hasStarted(second.id));
}

TEST(WorkspaceTest, TranscriptsAreKeptAndReadBack)
{
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    Conversation c = fixture.conversation(p);
    Workspace& workspace = fixture.make();
    Transcript transcript;
    transcript.appendUser("hello");
    transcript.notice("Stopped.");
    EXPECT_TRUE(workspace.savedTranscript(c.id).empty());
    EXPECT_FALSE(workspace.hasStarted(c.id));
    workspace.saveTranscript(transcript.items().copy(), c.id);
    // Read back at once, whether or not the writer has stored it yet.
    EXPECT_EQ(workspace.savedTranscript(c.id), transcript.items());
    workspace.flushSaves();
    EXPECT_EQ(fixture.store->transcript(c.id), encodeTranscript(transcript.items().copy()));
    EXPECT_TRUE(workspace.hasStarted(c.id));
    // A conversation that is gone takes no transcript and is no error.
    fixture.store->deleteProject(p.id);
    workspace.saveTranscript(transcript.items().copy(), c.id);
    workspace.flushSaves();
    EXPECT_FALSE(fixture.store->transcript(c.id));
}

TEST(WorkspaceTest, AnUnreadableTranscriptIsKeptAsideBeforeASaveReplacesIt)
{
    test::LogCapture log;
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    Conversation c = fixture.conversation(p);
    Conversation d = fixture.conversation(p);
    const std::string broken = R"([{"id":"item-0","kind":{"user":{"_0":"lost?"}},"revision":"x"}])";
    fixture.store->saveTranscript(c.id, broken);
    fixture.store->saveTranscript(d.id, "not json");
    const std::filesystem::path aside =
        fixture.folder / ("tollin.sqlite.unreadable-transcript-" + c.id + ".json");
    test::writeTestFile(aside, "an earlier copy");
    Workspace& workspace = fixture.make();

    EXPECT_TRUE(workspace.savedTranscript(c.id).empty());
    EXPECT_THAT(logged(), HasSubstr("workspace: could not read a transcript: "));
    const std::filesystem::path second =
        fixture.folder / ("tollin.sqlite.unreadable-transcript-" + c.id + "-2.json");
    EXPECT_EQ(readFile(second), broken);
    EXPECT_EQ(readFile(aside), "an earlier copy"); // never over an earlier copy
    EXPECT_THAT(logged(), HasSubstr(second.string()));

    Transcript fresh;
    fresh.appendUser("again");
    workspace.saveTranscript(fresh.items().copy(), c.id);
    workspace.flushSaves();
    EXPECT_EQ(workspace.savedTranscript(c.id), fresh.items());
    EXPECT_EQ(readFile(second), broken);

    EXPECT_FALSE(workspace.hasStarted(d.id));
    EXPECT_EQ(readFile(fixture.folder / ("tollin.sqlite.unreadable-transcript-" + d.id + ".json")),
              "not json");
}

TEST(WorkspaceTest, ATranscriptThatCouldNotBeReadIsNeverSavedOver)
{
    test::LogCapture log;
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    Conversation c = fixture.conversation(p);
    Transcript earlier;
    earlier.appendUser("a week of work");
    fixture.store->saveTranscript(c.id, encodeTranscript(earlier.items().copy()));
    WorkspaceFixture::Options options;
    options.startsAgents = true;
    Workspace& workspace = fixture.make(options);
    Transcript later;
    later.appendUser("hello again");
    auto readsFail = [&](bool fail) {
        fixture.execute(fail ? "ALTER TABLE conversation_transcript RENAME TO elsewhere;"
                             : "ALTER TABLE elsewhere RENAME TO conversation_transcript;");
    };

    // A read that fails for a moment while only asking changes nothing later.
    readsFail(true);
    EXPECT_FALSE(workspace.hasStarted(c.id));
    EXPECT_THAT(logged(), HasSubstr("workspace: could not read a transcript: "));
    readsFail(false);
    earlier.appendUser("and a day");
    const std::string stored = encodeTranscript(earlier.items().copy());
    workspace.saveTranscript(earlier.items().copy(), c.id);
    workspace.flushSaves();
    EXPECT_EQ(fixture.store->transcript(c.id), stored);

    // A session opened on that failure holds none of what was stored: what it saves (as its
    // own saves do) must not replace the stored transcript.
    readsFail(true);
    ASSERT_TRUE(workspace.session(c.id));
    readsFail(false);
    workspace.saveTranscript(later.items().copy(), c.id);
    workspace.flushSaves();
    EXPECT_EQ(fixture.store->transcript(c.id), stored);
    EXPECT_THAT(logged(), HasSubstr("workspace: could not save a transcript: "));

    // Opened again on what is stored, it saves again.
    workspace.archive(c.id);
    workspace.unarchive(c.id);
    ASSERT_TRUE(workspace.session(c.id));
    workspace.saveTranscript(later.items().copy(), c.id);
    workspace.flushSaves();
    EXPECT_EQ(fixture.store->transcript(c.id), encodeTranscript(later.items().copy()));
}

TEST(WorkspaceTest, ChangingTheAgentOfAConversationWhereNothingWasSaid)
{
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    Conversation said = fixture.conversation(p);
    Conversation empty = fixture.conversation(p);
    Conversation elsewhere = fixture.conversation(p);
    Transcript transcript;
    transcript.appendUser("hello");
    fixture.store->saveTranscript(said.id, encodeTranscript(transcript.items().copy()));
    Workspace& workspace = fixture.make();

    workspace.setHarness(Harness::codex(), said.id);
    EXPECT_EQ(workspace.defaultHarness(), Harness::codex());
    EXPECT_EQ(workspace.conversation(said.id)->harness, "Claude Code");

    // On screen: the old session goes and a new one with the new agent takes its place.
    workspace.navigate(Screen::conversation(empty.id));
    SessionModel* before = workspace.existingSession(empty.id);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->harness(), Harness::claudeCode());
    QPointer<SessionModel> old(before);
    workspace.setHarness(Harness::openCode(), empty.id);
    EXPECT_EQ(workspace.conversation(empty.id)->harness, "OpenCode");
    SessionModel* after = workspace.existingSession(empty.id);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->harness(), Harness::openCode());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());

    // Off screen: stored, and no session is made.
    workspace.setHarness(Harness::codex(), elsewhere.id);
    EXPECT_EQ(workspace.conversation(elsewhere.id)->harness, "Codex");
    EXPECT_FALSE(workspace.existingSession(elsewhere.id));
    // An unknown conversation changes only the default agent.
    workspace.setHarness(Harness::claudeCode(), newId());
    EXPECT_EQ(workspace.defaultHarness(), Harness::claudeCode());
}

TEST(WorkspaceTest, ArchivingClosesTheSessionAndLeavesTheScreen)
{
    WorkspaceFixture fixture;
    Project p = fixture.project("P");
    Conversation a = fixture.conversation(p, "A");
    Conversation b = fixture.conversation(p, "B");
    Conversation c = fixture.conversation(p, "C");
    Workspace& workspace = fixture.make();
    workspace.navigate(Screen::conversation(b.id));
    workspace.navigate(Screen::conversation(a.id));
    workspace.archive(a.id);
    EXPECT_EQ(workspace.screen(), Screen::home());
    EXPECT_EQ(workspace.backStack().size(), 3u); // home, B, A: by navigation
    EXPECT_FALSE(workspace.existingSession(a.id));
    EXPECT_TRUE(workspace.existingSession(b.id));
    fixture.clock->advance(10); // the store stamps real time; order by it
    workspace.archive(c.id);
    EXPECT_EQ(workspace.openConversations(p.id), std::vector<Conversation>{*workspace.conversation(b.id)});
    std::vector<Conversation> archived = workspace.archivedConversations(p.id);
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_GE(*archived[0].archivedAt, *archived[1].archivedAt);
    workspace.unarchive(a.id);
    EXPECT_EQ(workspace.openConversations(p.id).size(), 2u);
    EXPECT_FALSE(workspace.existingSession(a.id)); // unarchiving makes no session
}

// The notifier keeps the computer awake and tells of runs that end from the runs in flight. A run
// whose supervisor was killed (or whose machine went down) stays queued or running in its row
// until a tree of its project reaps it, which may be never: past the grace and without its
// supervisor's lock it is not in flight.
TEST(WorkspaceTest, RunsInFlightLeaveOutRunsWhoseSupervisorIsGone)
{
    WorkspaceFixture fixture;
    const Project p = fixture.project("P");
    const Experiment node{newId(), p.id, std::nullopt, "base", "tollin/base", "Base", "",
                          "true", false, std::nullopt, 0};
    fixture.store->insertExperiment(node);
    auto queue = [&](const std::string& name, int age) {
        const std::string id = newId();
        const fs::path directory = fixture.folder / "Runs" / name;
        fs::create_directories(directory);
        fixture.store->createRun(id, node, "abc", directory);
        fixture.execute("UPDATE run SET created_at = created_at - " + std::to_string(age) +
                        " WHERE id = '" + id + "'");
        return id;
    };
    const std::string young = queue("young", 1);
    const std::string dead = queue("dead", 60);
    const std::string watched = queue("watched", 60);
    const std::string deadRunning = queue("dead-running", 3600);
    fixture.store->markRunning(deadRunning, 4242);
    const std::string ended = queue("ended", 60);
    fixture.store->finishRun(ended, tollin::Run::Status::succeeded, 0, std::nullopt);
    // A supervisor holds the lock of its run folder while it lives.
    const int lock = ::open((fixture.folder / "Runs/watched/supervisor.lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    Workspace& workspace = fixture.make();
    const std::vector<tollin::Run> inFlight = workspace.activeRuns().value();
    std::vector<std::string> ids;
    for (const tollin::Run& run : inFlight)
        ids.push_back(run.id);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected = {young, watched};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    ::close(lock);
}

} // namespace
} // namespace tollin
