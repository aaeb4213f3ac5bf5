/*
 * Checks how a library model searches for papers, saves them to projects and reloads from its
 * store, running against a real SQLite file in a temporary folder. Most tests build a fixture,
 * fill its store, ask it for a library and then call the model from the main thread. Answers from
 * searches and reloads are taken in only when the event loop turns, so a test must wait or settle
 * before it looks at the outcome. The search service is by default a gate that holds an answer
 * back until the test releases it, which fixes the order in which competing searches end. The
 * failure test uses the real client against a loopback server instead.
 */
#include "Library.h"

#include "Ids.h"
#include "LogCapture.h"
#include "LoopbackHTTPServer.h"
#include "ProjectStore.h"
#include "QtTestSupport.h"
#include "StoreSQL.h"
#include "TemporaryFolder.h"

#include <QThreadPool>

#include <gmock/gmock.h>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tollin {
namespace {

using test::LoopbackHTTPServer;
using test::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = Library::Results::State;

// The fields all derive from the id, so two calls with the same id give equal papers: "W1" has the
// title "Paper W1". Tests can therefore build a paper afresh instead of keeping the one they
// saved.
Paper paper(const std::string& id)
{
    Paper paper;
    paper.id = id;
    paper.title = "Paper " + id;
    paper.url = "https://openalex.org/" + id;
    return paper;
}

// A search service whose answers wait until the test lets each of them go, and which ignores
// cancellation, so that an answer can arrive after its search was superseded.
class GatedSearch : public PaperSearch {
public:
    using Answer = std::function<PaperPage()>;

    // May be called before or after the search for these words begins, since the answer stays in
    // the map. A second answer for the same words replaces the first.
    void answer(const std::string& words, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[words] = std::move(answer);
        // Several searches may be waiting for different words, so all of them are woken and each
        // checks for its own.
        m_changed.notify_all();
    }

    // Blocks its thread until these exact words have an answer. The token is left unnamed because
    // it is never looked at.
    PaperPage search(const std::string& words, const CancelToken&) const override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_answers.count(words) > 0; });
        Answer answer = m_answers.at(words);
        // The answer is a copy and runs without the lock, so one that throws or takes long does
        // not hold up other searches or a call to answer().
        lock.unlock();
        return answer();
    }

    std::optional<Paper> paper(const std::string&, const CancelToken&) const override
    {
        return std::nullopt;
    }

private:
    // Mutable because search() is const yet has to lock and wait.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Answer> m_answers;
};

// Lets every pooled search end and delivers what they posted to the main thread.
void settle()
{
    // Blocks without a timeout, so each gated search that was started must have its answer before
    // this is called, or the test hangs here.
    QThreadPool::globalInstance()->waitForDone();
    // Handling one posted event may post another, so a single turn might not deliver everything.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Counts the emissions of one signal.
struct SignalCount {
    // Counts only from here on, so a test makes it after its setup. The connection keeps this
    // object's address: it must not be copied or moved, and must outlive the last emission.
    template <typename Signal> SignalCount(Library* library, Signal signal)
    {
        QObject::connect(library, signal, [this] { ++count; });
    }
    int count = 0;
};

// Member order matters: the folder comes first because the store opens its file there, and it is
// destroyed last, after the fixture has let go of the store. A new fixture means a new, empty
// database.
struct LibraryFixture {
    LibraryFixture() { test::application(); }

    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    std::shared_ptr<GatedSearch> search = std::make_shared<GatedSearch>();

    // Without a service the library gets the fixture's gate. The library shares the store with the
    // fixture, so a test can go on writing to the store behind the model's back.
    std::unique_ptr<Library> library(std::shared_ptr<const PaperSearch> service = nullptr)
    {
        return std::make_unique<Library>(store, service ? service : search);
    }

    // Goes to the database file by its path, not through the store, so it can change the schema
    // under a library that is already running.
    void execute(const std::string& sql) { test::executeSQL(folder / "tollin.sqlite", sql); }
};

// Waits until the reload asked for (and any that followed it) has been taken in.
void reloaded(Library& library)
{
    // A failed assertion returns from this helper only; the calling test goes on to its own
    // checks.
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isReloading(); }));
}

// Joins the captured lines into one text, so that a test can look for a phrase without knowing
// which line holds it.
std::string logged()
{
    std::string text;
    for (const std::string& line : test::LogCapture::lines())
        text += line + "\n";
    return text;
}

// Keeps the order of the papers, so comparisons against these ids check the sorting too.
std::vector<std::string> ids(const std::vector<Paper>& papers)
{
    std::vector<std::string> ids;
    for (const Paper& paper : papers)
        ids.push_back(paper.id);
    return ids;
}

TEST(LibraryTest, PapersFolderSitsBesideTheDatabase)
{
    LibraryFixture fixture;
    EXPECT_EQ(fixture.library()->files().folder(), fixture.folder / "Papers");
}

TEST(LibraryTest, ABlankQueryAsksNothingAndKeepsItsSpaces)
{
    LibraryFixture fixture;
    auto library = fixture.library();
    library->setQuery(" \n\t ");
    library->search();
    EXPECT_EQ(library->results(), Library::Results::none());
    EXPECT_EQ(library->query(), " \n\t ");

    // Clearing what is already clear tells nobody.
    library->setQuery("");
    // Made after the query was emptied, so that change is not counted and only clear() is
    // measured.
    SignalCount query(library.get(), &Library::queryChanged);
    SignalCount results(library.get(), &Library::resultsChanged);
    library->clear();
    EXPECT_EQ(query.count, 0);
    EXPECT_EQ(results.count, 0);
}

TEST(LibraryTest, ASearchFindsTheTrimmedQuery)
{
    LibraryFixture fixture;
    auto library = fixture.library();
    const PaperPage page{{paper("W1")}, 7};
    // The gate opens for "owls" alone. Had the query been sent with its spaces, the search would
    // stay blocked and the found state would not come.
    fixture.search->answer("owls", [page] { return page; });
    library->setQuery("  owls\n");
    library->search();
    // Holds even though the answer is already there, because the event loop has not turned since
    // the search began.
    EXPECT_EQ(library->results(), Library::Results::searching("owls"));
    ASSERT_TRUE(test::processEventsUntil([&] { return library->results().state == State::found; }));
    EXPECT_EQ(library->results(), Library::Results::found("owls", page));
    EXPECT_EQ(library->query(), "  owls\n");
}

// Whatever the superseded search ends with, the newer search's state stands.
TEST(LibraryTest, ASupersededSearchChangesNothingHoweverItEnds)
{
    // The lambdas that only throw spell out their return type; it would otherwise be deduced as
    // void, which does not fit Answer.
    const std::vector<std::pair<std::string, GatedSearch::Answer>> endings = {
        {"a page",
         [] {
             return PaperPage{{paper("W9")}, 1};
         }},
        {"a search error",
         []() -> PaperPage { throw PaperSearchError(PaperSearchError::Kind::keyRefused); }},
        {"another error", []() -> PaperPage { throw std::runtime_error("socket"); }},
        {"cancelled", []() -> PaperPage { throw CancelledError(); }},
    };
    for (const auto& [name, ending] : endings) {
        SCOPED_TRACE(name);
        LibraryFixture fixture;
        auto library = fixture.library();
        library->setQuery("first");
        library->search();
        const PaperPage second{{paper("W2")}, 2};
        // The first search still sits at the gate and occupies its thread, so the second needs
        // another one to run on.
        fixture.search->answer("second", [second] { return second; });
        library->setQuery("second");
        library->search();
        ASSERT_TRUE(
            test::processEventsUntil([&] { return library->results().state == State::found; }));

        // Only now may the older search end, after the newer result is in place; settling then
        // delivers whatever it left behind.
        fixture.search->answer("first", ending);
        settle();
        EXPECT_EQ(library->results(), Library::Results::found("second", second));
    }
}

TEST(LibraryTest, ClearDropsTheRunningSearch)
{
    LibraryFixture fixture;
    auto library = fixture.library();
    library->setQuery("owls");
    library->search();
    library->clear();
    fixture.search->answer("owls", [] { return PaperPage{{paper("W1")}, 1}; });
    settle();
    EXPECT_EQ(library->results(), Library::Results::none());
    EXPECT_EQ(library->query(), "");
}

TEST(LibraryTest, AModelGoneBeforeItsAnswerIsLeftAlone)
{
    LibraryFixture fixture;
    auto library = fixture.library();
    library->setQuery("owls");
    library->search();
    // The model goes while its search is still held at the gate. The fixture keeps the gate alive,
    // so the answer can still be released, and the test passes if settling does no harm.
    library.reset();
    fixture.search->answer("owls", [] { return PaperPage{{paper("W1")}, 1}; });
    settle();
}

// The works address is read once per process: every test of this program talks to one server.
LoopbackHTTPServer& openAlexServer()
{
    return test::processServer("TOLLIN_OPENALEX_URL", "/works");
}

TEST(LibraryTest, FailuresOfTheServiceBecomeTheFailedState)
{
    LoopbackHTTPServer& server = openAlexServer();
    struct Case {
        int status;
        std::string body;
        std::optional<PaperSearchError> error; // none: found
    };
    const std::vector<Case> cases = {
        {200,
         R"({"meta":{"count":1},"results":[{"id":"https://openalex.org/W5",)"
         R"("display_name":"Owls"}]})",
         std::nullopt},
        {429, "", PaperSearchError(PaperSearchError::Kind::outOfSearches, false)},
        {403, "", PaperSearchError(PaperSearchError::Kind::unreachable)},
        {500, "", PaperSearchError(PaperSearchError::Kind::unreachable)},
        {200, "not json", PaperSearchError(PaperSearchError::Kind::unreadable)},
    };
    LibraryFixture fixture;
    auto service =
        std::make_shared<OpenAlex>([] { return std::optional<std::string>(); }, HTTPClient());
    // One library serves all the cases, so each search also starts from the state the previous
    // case left, failed or found.
    auto library = fixture.library(service);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.reset();
        server.serve("/works", {c.status, c.body, {}, {}});
        library->setQuery("owls");
        library->search();
        // Waits for any end, not the expected one, so a wrong outcome shows up as a mismatch of
        // states.
        ASSERT_TRUE(
            test::processEventsUntil([&] { return library->results().state != State::searching; }));
        if (c.error) {
            EXPECT_EQ(library->results(), Library::Results::failed("owls", *c.error));
        } else {
            ASSERT_EQ(library->results().state, State::found);
            // The reply gives the id as a full address, and the paper keeps only its last part.
            EXPECT_THAT(ids(library->results().page->papers), ElementsAre("W5"));
        }
    }
}

TEST(LibraryTest, TogglingSavesAndRemovesWhereThePersonLooks)
{
    struct Case {
        std::string name;
        std::optional<std::string> shown; // "A", "B" or the whole library
        std::vector<std::string> libraryAfter;
        std::vector<std::string> inAAfter;
        std::vector<std::string> inBAfter;
    };
    // Before each case: W1 saved to B only, W2 saved to A and B; the paper toggled is W1 when
    // A is shown (not saved there), else W2.
    const std::vector<Case> cases = {
        {"A shown: W1 is linked to A, nothing else moves",
         "A",
         {"W2", "W1"},
         {"W1", "W2"},
         {"W2", "W1"}},
        {"B shown: W2 is unlinked from B only", "B", {"W2", "W1"}, {"W2"}, {"W1"}},
        {"whole library: W2 leaves it and every project", std::nullopt, {"W1"}, {}, {"W1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture fixture;
        const Project a = fixture.store->createProject("A", {(fixture.folder / "a").string()});
        const Project b = fixture.store->createProject("B", {(fixture.folder / "b").string()});
        // Lists come back with the latest saved first, hence W2 before W1 in the library. Linking
        // W1 to A puts it ahead of W2 there, but its place in the whole library stays, since it
        // was already saved.
        fixture.store->savePaper(paper("W1"), b.id);
        fixture.store->savePaper(paper("W2"), a.id);
        fixture.store->savePaper(paper("W2"), b.id);
        auto library = fixture.library();

        std::optional<std::string> shown;
        // Project ids are made anew for each case, so the table names projects by letter and they
        // are translated here.
        if (c.shown)
            shown = *c.shown == "A" ? a.id : b.id;
        library->setProject(shown);
        const Paper toggled = paper(c.shown == std::optional<std::string>("A") ? "W1" : "W2");
        EXPECT_EQ(library->isSaved(toggled), c.shown != std::optional<std::string>("A"));
        library->toggleSaved(toggled);
        reloaded(*library);
        EXPECT_EQ(library->isSaved(toggled), c.shown == std::optional<std::string>("A"));

        EXPECT_EQ(ids(library->all()), c.libraryAfter);
        // The toggle is over, so changing the shown project now only serves to read each project's
        // list.
        library->setProject(a.id);
        EXPECT_EQ(ids(library->papers()), c.inAAfter);
        EXPECT_EQ(library->paperCount(a.id), static_cast<int>(c.inAAfter.size()));
        library->setProject(b.id);
        EXPECT_EQ(ids(library->papers()), c.inBAfter);
    }
}

TEST(LibraryTest, CitationsFollowTheProjectAndOutliveTheSavedPaper)
{
    LibraryFixture fixture;
    const Project a = fixture.store->createProject("A", {(fixture.folder / "a").string()});
    const Project b = fixture.store->createProject("B", {(fixture.folder / "b").string()});
    auto node = [&](const Project& project, const std::string& name, bool archived) {
        Experiment experiment{
            newId(), project.id, std::nullopt, name, "tollin/" + name, "Node " + name, "",
            "true",  archived,   std::nullopt, 1};
        fixture.store->insertExperiment(experiment);
        fixture.store->cite(paper("W1"), experiment.id, "because");
    };
    node(a, "EA", false);
    node(b, "EB", false);
    node(b, "EGONE", true);
    // Saved to the library without a project, so W1 counts as unsaved when a project is shown.
    fixture.store->savePaper(paper("W1"), std::nullopt);
    auto library = fixture.library();

    auto citing = [&] {
        std::vector<std::string> titles;
        for (const CitingExperiment& experiment : library->citingExperiments(paper("W1")))
            titles.push_back(experiment.title);
        return titles;
    };
    EXPECT_THAT(citing(), ElementsAre("Node EA", "Node EB"));
    library->setProject(b.id);
    EXPECT_THAT(citing(), ElementsAre("Node EB"));
    EXPECT_EQ(library->paperCount(newId()), 0);

    // With B still shown, the toggle would link W1 to B; only the whole-library view makes it
    // remove the paper.
    library->setProject(std::nullopt);
    library->toggleSaved(paper("W1"));
    reloaded(*library);
    EXPECT_THAT(library->all(), IsEmpty());
    EXPECT_THAT(citing(), ElementsAre("Node EA", "Node EB"));
}

TEST(LibraryTest, AnUnchangedReloadSignalsNothing)
{
    LibraryFixture fixture;
    fixture.store->savePaper(paper("W1"), std::nullopt);
    auto library = fixture.library();
    SignalCount all(library.get(), &Library::allChanged);
    SignalCount links(library.get(), &Library::projectPapersChanged);
    SignalCount citing(library.get(), &Library::citingByPaperChanged);
    library->reload();
    reloaded(*library);
    EXPECT_EQ(all.count + links.count + citing.count, 0);
    // A paper without a project or citation changes the list of all papers only, so the other two
    // signals must stay silent.
    fixture.store->savePaper(paper("W2"), std::nullopt);
    library->reload();
    reloaded(*library);
    EXPECT_EQ(all.count, 1);
    EXPECT_EQ(links.count + citing.count, 0);
}

// The reads leave the main thread: what another connection saved shows only once the reload's
// answer is taken in, and asks made meanwhile end in one more read, not in a second one at once.
TEST(LibraryTest, AReloadReadsOffTheMainThreadOneAtATime)
{
    LibraryFixture fixture;
    auto library = fixture.library();
    SignalCount all(library.get(), &Library::allChanged);
    SignalCount done(library.get(), &Library::reloaded);
    // A second store on the same file stands for another connection, whose writes the library
    // learns of only by reading.
    ProjectStore other(fixture.folder / "tollin.sqlite");
    other.savePaper(paper("W1"), std::nullopt);
    library->reload();
    EXPECT_TRUE(library->isReloading());
    EXPECT_THAT(library->all(), IsEmpty());

    // Saved after the first read may have begun: that read is dropped, and the one after it
    // sees both papers.
    other.savePaper(paper("W2"), std::nullopt);
    library->reload();
    library->reload();
    reloaded(*library);
    EXPECT_THAT(ids(library->all()), ElementsAre("W2", "W1"));
    // Three asks lead to one change and one end: the first read's answer is dropped, and the two
    // later asks share the read that follows it.
    EXPECT_EQ(all.count, 1);
    EXPECT_EQ(done.count, 1);
}

TEST(LibraryTest, AModelGoneBeforeItsReloadLandsIsLeftAlone)
{
    LibraryFixture fixture;
    auto library = fixture.library();
    fixture.store->savePaper(paper("W1"), std::nullopt);
    library->reload();
    library.reset();
    settle();
}

// A reload that cannot read keeps what it had, so a saved paper never looks unsaved (and a
// toggle never saves it a second time or removes the wrong thing).
TEST(LibraryTest, AFailingStoreKeepsTheLastValuesAndLogs)
{
    LibraryFixture fixture;
    const Project a = fixture.store->createProject("A", {(fixture.folder / "a").string()});
    fixture.store->savePaper(paper("W1"), a.id);
    auto library = fixture.library();
    library->setProject(a.id);
    ASSERT_TRUE(library->isSaved(paper("W1")));

    // Starts after the setup, so the captured lines come from the failing reload and toggle.
    test::LogCapture log;
    // Without these tables both the reload's read and the toggle's write fail, so one step
    // prepares both halves of the test.
    fixture.execute("DROP TABLE project_paper; DROP TABLE library_paper");
    library->reload();
    reloaded(*library);
    EXPECT_TRUE(library->isSaved(paper("W1")));
    EXPECT_THAT(ids(library->all()), ElementsAre("W1"));
    EXPECT_THAT(ids(library->papers()), ElementsAre("W1"));
    EXPECT_THAT(logged(), ::testing::HasSubstr("library: could not read the library"));

    // The person is told why, in SQLite's own short words rather than its statement.
    const std::optional<std::string> failure = library->toggleSaved(paper("W1"));
    reloaded(*library);
    EXPECT_EQ(failure, "SQL logic error");
    EXPECT_THAT(logged(), ::testing::HasSubstr("library: could not change the library"));
    EXPECT_TRUE(library->isSaved(paper("W1")));
}

} // namespace
} // namespace tollin
