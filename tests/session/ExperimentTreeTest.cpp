#include "ExperimentTree.h"

#include "Ids.h"
#include "LogCapture.h"
#include "Process.h"
#include "ProcessGroup.h"
#include "QtTestSupport.h"
#include "StoreSQL.h"
#include "TemporaryFolder.h"
#include "Time.h"

#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::writeTestFile;
using testing::HasSubstr;

// A project in a fresh store with nodes and runs written straight into it, run folders in a
// temporary folder, and a tree over it on a clock the test moves.
class ExperimentTreeTest : public ::testing::Test {
protected:
    ExperimentTreeTest()
    {
        test::application();
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        project = store->createProject("project", {(folder / "repo").string()});
        lab = Lab{store, project, folder / "runs", "/nonexistent/tollin-tools"};
        clock = std::make_shared<ManualClock>(1000);
        tree = std::make_unique<ExperimentTree>(lab, clock);
        tree->setChangesReader([this](const Lab&, const Experiment& node) {
            ++changesReads;
            return changesFor(node);
        });
    }
    ~ExperimentTreeTest() override
    {
        // A changes read or a reload still in flight finishes before the store goes.
        test::processEventsUntil([&] { return !tree->changesReading() && !tree->reloading(); });
    }

    Experiment node(const std::string& title, std::optional<std::string> parent = std::nullopt)
    {
        Experiment e;
        e.id = newId();
        e.projectID = project.id;
        e.parentID = std::move(parent);
        e.slug = e.branch = e.title = title;
        e.createdAt = static_cast<double>(++created);
        store->insertExperiment(e);
        return e;
    }
    // A running run of `e` whose command ignores SIGTERM, as a training script that saves a
    // checkpoint first does; the command's pid is 0 when it could not be started.
    std::pair<std::string, pid_t> runningStubbornCommand(const Experiment& e)
    {
        const std::string id = newId();
        const fs::path directory = folder / "runs" / id;
        fs::create_directories(directory / "src");
        store->createRun(id, e, "c1", directory);
        ProcessStart start;
        start.executable = "/bin/sh";
        start.arguments = {"-c", "trap '' TERM; touch \"$0\"; exec sleep 1234",
                           (folder / "ready").string()};
        start.environment = processEnvironment();
        start.grouping = ProcessGrouping::newProcessGroup;
        const pid_t command = startProcess(start);
        for (int i = 0; i < 500 && !fs::exists(folder / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists(folder / "ready"))
            return {id, 0};
        ProcessGroup::ofLeader(command)->write(directory / ProcessGroup::kFileName);
        store->markRunning(id, command);
        return {id, command};
    }
    // The same on a tree whose lab waits 3 seconds for such a command to end after SIGTERM.
    std::pair<std::string, pid_t> stubbornRunUnderShortGrace()
    {
        lab.stopGrace = std::chrono::seconds(3);
        tree = std::make_unique<ExperimentTree>(lab, clock);
        return runningStubbornCommand(node("stubborn"));
    }
    static bool isAlive(pid_t process)
    {
        const auto stat = readProcessStat("/proc/" + std::to_string(process) + "/stat");
        return stat && stat->state != 'Z';
    }
    tollin::Run run(const Experiment& e,
                    tollin::Run::Status status = tollin::Run::Status::succeeded,
                    std::optional<std::string> result = std::nullopt,
                    const std::string& commit = "c1")
    {
        const std::string id = newId();
        const fs::path directory = folder / "runs" / id;
        fs::create_directories(directory / "src");
        tollin::Run r = store->createRun(id, e, commit, directory);
        if (status != tollin::Run::Status::queued)
            store->markRunning(id, 4242);
        if (isFinished(status))
            store->finishRun(id, status, 0, result);
        return *store->run(id);
    }
    void select(const Experiment& e)
    {
        tree->setSelection(e.id);
        tree->read();
    }
    // Counts a signal of the tree.
    template <typename Signal> std::shared_ptr<int> count(Signal signal)
    {
        auto counter = std::make_shared<int>(0);
        QObject::connect(tree.get(), signal, [counter] { ++*counter; });
        return counter;
    }

    test::TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store;
    Project project;
    Lab lab;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ExperimentTree> tree;
    int created = 0;
    std::atomic<int> changesReads = 0;
    std::function<Changes(const Experiment&)> changesFor = [](const Experiment& node) {
        Changes changes;
        changes.against = node.title;
        return changes;
    };
};

// The first watch reloads at once; its rows land through the event loop.
TEST_F(ExperimentTreeTest, ANewTreeIsEmptyAndItsFirstWatchReloadsAtOnce)
{
    EXPECT_TRUE(tree->nodes().empty());
    EXPECT_FALSE(tree->selection());
    EXPECT_TRUE(tree->drawsGraph());
    EXPECT_EQ(tree->logLines(), 200);
    node("root");
    auto watch = tree->watch();
    EXPECT_TRUE(tree->reloading());
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(tree->nodes().size(), 1u);
}

// Watches share the time of the last read: a turn within half a second of it skips its read.
TEST_F(ExperimentTreeTest, WatchesReadAtMostEveryHalfSecond)
{
    auto first = tree->watch();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    node("late");
    clock->advance(0.4);
    auto second = tree->watch();
    EXPECT_FALSE(tree->reloading());
    EXPECT_TRUE(tree->nodes().empty());
    clock->advance(0.1);
    auto third = tree->watch();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(tree->nodes().size(), 1u);
}

// The computer's clock set back by an hour holds nothing off until it catches up: the next
// watch reads, the worktree's changes are read again, and the usage starts a new series.
TEST_F(ExperimentTreeTest, AClockSetBackHoldsNoReadUntilItCatchesUp)
{
    const Experiment e = node("e");
    run(e, tollin::Run::Status::running);
    tree->setReader([&](std::int32_t) -> std::optional<ResourceReading> {
        return ResourceReading{1, clock->now() - 1000, 100, std::nullopt};
    });
    auto first = tree->watch();
    select(e);
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    clock->advance(1);
    tree->read();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    ASSERT_EQ(tree->usage().size(), 1u);
    const int changesBefore = changesReads;

    clock->advance(-3600);
    node("late");
    auto second = tree->watch();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return !tree->reloading() && !tree->changesReading(); }));
    EXPECT_EQ(tree->nodes().size(), 2u);
    EXPECT_EQ(changesReads, changesBefore + 1);
    EXPECT_TRUE(tree->usage().empty()) << "a sample from before the step would stand after";
    clock->advance(1);
    tree->read();
    ASSERT_EQ(tree->usage().size(), 1u);
    EXPECT_DOUBLE_EQ(tree->usage()[0].at, clock->now());
}

// What a read does when it sees the same store; a change of the layout or of the log size
// reloads the rows, the same values set again do not.
TEST_F(ExperimentTreeTest, ReadsOnlyForChangesAndSignalsOnlyChanges)
{
    const Experiment root = node("root");
    node("child", root.id);
    tree->read();
    auto nodesSignals = count(&ExperimentTree::nodesChanged);
    auto logSignals = count(&ExperimentTree::logChanged);
    tree->read();
    EXPECT_EQ(*nodesSignals, 0); // an identical read signals nothing
    EXPECT_EQ(*logSignals, 0);

    struct Case {
        std::string name;
        std::function<void()> set;
        bool reloads;
    };
    const std::vector<Case> cases = {
        {"same drawsGraph", [&] { tree->setDrawsGraph(true); }, false},
        {"other drawsGraph", [&] { tree->setDrawsGraph(false); }, true},
        {"same logLines", [&] { tree->setLogLines(200); }, false},
        {"other logLines", [&] { tree->setLogLines(2000); }, true},
        {"selection alone", [&] { tree->setSelection(root.id); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = tree->nodes().size();
        node("added by " + c.name);
        c.set();
        EXPECT_EQ(tree->reloading(), c.reloads);
        ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
        EXPECT_EQ(tree->nodes().size(), before + (c.reloads ? 1 : 0)) << "reloads " << c.reloads;
        tree->read();
    }
}

// A reload lays the rows out on a pooled thread. They land through the event loop, never inside
// the call, equal to what a read gives, and what follows the selection is refreshed after them.
TEST_F(ExperimentTreeTest, AReloadLandsWhatAReadGivesThroughTheEventLoop)
{
    const Experiment root = node("root");
    const Experiment child = node("child", root.id);
    node("sibling", root.id);
    const tollin::Run r = run(child, tollin::Run::Status::succeeded, R"({"loss": 1})");
    writeTestFile(r.logURL(), "one\ntwo\n");
    Paper paper;
    paper.id = "W1";
    paper.title = "A paper";
    store->cite(paper, child.id, "the reason");
    tree->setSelection(child.id);
    auto nodesSignals = count(&ExperimentTree::nodesChanged);

    tree->reload();
    EXPECT_TRUE(tree->reloading());
    EXPECT_TRUE(tree->nodes().empty());
    EXPECT_EQ(*nodesSignals, 0);
    EXPECT_TRUE(tree->log().empty());
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(*nodesSignals, 1);
    EXPECT_EQ(tree->log().size(), 2u) << "the selected node's log follows its row";
    ExperimentTree reference(lab, clock);
    reference.read();
    EXPECT_EQ(tree->nodes(), reference.nodes());
    ASSERT_EQ(tree->nodes().size(), 3u);

    // Nothing changed in the store: no rows are read, the rest is refreshed at once.
    writeTestFile(r.logURL(), "one\ntwo\nthree\n");
    tree->reload();
    EXPECT_FALSE(tree->reloading());
    EXPECT_EQ(tree->log().size(), 3u);

    // A change elsewhere in the store gives the same rows: nothing is signalled.
    store->createProject("elsewhere", {(folder / "elsewhere").string()});
    tree->reload();
    EXPECT_TRUE(tree->reloading());
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(*nodesSignals, 1);
}

// The stamp is taken before the lists: a change made while a reload is under way (here after its
// worker read the store, before its rows landed) is read by the reload that follows, which one
// asked for meanwhile starts by itself.
TEST_F(ExperimentTreeTest, AChangeMadeDuringAReloadIsReadByTheNextOne)
{
    node("root");
    tree->read();
    std::vector<std::size_t> landed;
    QObject::connect(tree.get(), &ExperimentTree::nodesChanged,
                     [&] { landed.push_back(tree->nodes().size()); });
    node("first");
    tree->reload();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    node("late");
    tree->reload();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(landed, (std::vector<std::size_t>{2, 3}));
}

// A read made while a reload is under way takes the rows at once; the reload's rows, read before,
// are dropped when they land.
TEST_F(ExperimentTreeTest, AReadDuringAReloadWinsOverIt)
{
    node("root");
    tree->read();
    node("first");
    tree->reload();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    node("late");
    tree->read();
    ASSERT_EQ(tree->nodes().size(), 3u);
    auto nodesSignals = count(&ExperimentTree::nodesChanged);
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(tree->nodes().size(), 3u);
    EXPECT_EQ(*nodesSignals, 0);
}

// A selection is refreshed from the rows shown, never by reading them all again: the selected
// node's log shows at once, while rows written since land with the reload the refresh starts,
// and what follows a node that was not among them comes after it.
TEST_F(ExperimentTreeTest, ASelectionShowsItsNodeAtOnceAndNewerRowsLandLater)
{
    const Experiment first = node("first");
    const Experiment second = node("second");
    writeTestFile(run(first).logURL(), "first\n");
    writeTestFile(run(second).logURL(), "second\none\n");
    tree->read();
    const Experiment late = node("late");
    writeTestFile(run(late).logURL(), "late\n");
    auto nodesSignals = count(&ExperimentTree::nodesChanged);
    auto reloads = count(&ExperimentTree::reloaded);

    tree->setSelection(second.id);
    tree->refresh();
    EXPECT_EQ(tree->log().size(), 2u);
    EXPECT_EQ(tree->selectedNode()->id(), second.id);
    EXPECT_EQ(tree->nodes().size(), 2u);
    EXPECT_EQ(*nodesSignals, 0);
    EXPECT_TRUE(tree->reloading());

    // Selected before its row landed: nothing to follow yet, then its log after the landing.
    tree->setSelection(late.id);
    tree->refresh();
    EXPECT_EQ(tree->selectedNode(), nullptr);
    EXPECT_TRUE(tree->log().empty());
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(*nodesSignals, 1);
    EXPECT_EQ(*reloads, 1);
    EXPECT_EQ(tree->nodes().size(), 3u);
    ASSERT_EQ(tree->log().size(), 1u);
    EXPECT_EQ(tree->log()[0].text, "late");

    // Nothing written since: no reload, the selection is followed at once.
    tree->setSelection(first.id);
    tree->refresh();
    EXPECT_FALSE(tree->reloading());
    ASSERT_EQ(tree->log().size(), 1u);
    EXPECT_EQ(tree->log()[0].text, "first");
}

// The tree style lands with the reload it starts; a reload under way with the former layout is
// dropped, so the rows shown are never laid out in a style other than the one asked for.
TEST_F(ExperimentTreeTest, ANewStyleLandsWithItsReloadAndDropsRowsOfTheFormerOne)
{
    const Experiment root = node("root");
    node("a", root.id);
    tree->read();
    node("b", root.id);
    ExperimentTree indented(lab, clock);
    indented.setDrawsGraph(false);
    indented.read();
    std::vector<bool> landedAsAsked;
    QObject::connect(tree.get(), &ExperimentTree::nodesChanged, [&] {
        ExperimentTree reference(lab, clock);
        reference.setDrawsGraph(tree->drawsGraph());
        reference.read();
        landedAsAsked.push_back(tree->nodes() == reference.nodes());
    });

    tree->reload();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    tree->setDrawsGraph(false);
    EXPECT_EQ(tree->nodes().size(), 2u);
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(landedAsAsked, std::vector<bool>{true});
    EXPECT_EQ(tree->nodes(), indented.nodes());
}

// The tree is destroyed while its reload is under way: the rows land nowhere.
TEST_F(ExperimentTreeTest, ATreeDestroyedDuringAReloadIsLeftAlone)
{
    node("root");
    tree->reload();
    ASSERT_TRUE(tree->reloading());
    tree.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    test::processEventsUntil([] { return false; }, 100);
    tree = std::make_unique<ExperimentTree>(lab, clock); // for the fixture's end
}

// The window lets go of the tree and of its store while a reload reads on a pooled thread: the
// read keeps the store, through its lab, until it ends there; then the store closes both of its
// connections, the last of which folds the log back into the file, and nothing is left open.
TEST_F(ExperimentTreeTest, AStoreLetGoDuringAReloadClosesOnceTheReadEnds)
{
    node("root");
    std::weak_ptr<ProjectStore> held = store;
    tree->reload();
    ASSERT_TRUE(tree->reloading());
    tree.reset();
    lab = Lab{};
    store.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    test::processEventsUntil([] { return false; }, 100);
    EXPECT_TRUE(held.expired());
    EXPECT_FALSE(fs::exists(folder / "tollin.sqlite-wal"));

    // For the rest of the test and the fixture's end.
    store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    lab = Lab{store, project, folder / "runs", "/nonexistent/tollin-tools"};
    tree = std::make_unique<ExperimentTree>(lab, clock);
    tree->read();
    EXPECT_EQ(tree->nodes().size(), 1u);
}

// The tools and the supervisors write the store from other processes: their writes are read.
TEST_F(ExperimentTreeTest, ReadsWhatOtherConnectionsWrote)
{
    node("root");
    tree->read();
    ProjectStore other(folder / "tollin.sqlite");
    Experiment e = node("ours");
    tree->read();
    ASSERT_EQ(tree->nodes().size(), 2u);
    other.setExperimentArchived(e.id, true);
    tree->read();
    EXPECT_EQ(tree->nodes().size(), 1u);
}

TEST_F(ExperimentTreeTest, AFailingStoreKeepsTheRowsAndLogs)
{
    node("root");
    tree->read();
    test::executeSQL(folder / "tollin.sqlite", "ALTER TABLE run RENAME TO run_gone");

    test::LogCapture logs;
    auto nodesSignals = count(&ExperimentTree::nodesChanged);
    tree->read();
    EXPECT_EQ(tree->nodes().size(), 1u);
    EXPECT_EQ(*nodesSignals, 0);
    ASSERT_EQ(test::LogCapture::lines().size(), 1u);
    EXPECT_THAT(test::LogCapture::lines()[0],
                HasSubstr("experiments: could not read the experiment tree: "));

    // The same failure on the pooled thread.
    tree->reload();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(tree->nodes().size(), 1u);
    EXPECT_EQ(*nodesSignals, 0);
    ASSERT_EQ(test::LogCapture::lines().size(), 2u);
    EXPECT_THAT(test::LogCapture::lines()[1],
                HasSubstr("experiments: could not read the experiment tree: "));
}

// A selection whose node is gone (archived here) keeps its id, and the followed state empties.
TEST_F(ExperimentTreeTest, ASelectionWithoutItsNodeFollowsNothing)
{
    const Experiment gone = node("gone");
    const tollin::Run r = run(gone, tollin::Run::Status::succeeded, R"({"loss": 1})");
    writeTestFile(r.logURL(), "one\ntwo\n");
    select(gone);
    test::processEventsUntil([&] { return tree->changes().has_value(); });
    ASSERT_EQ(tree->log().size(), 2u);
    ASSERT_TRUE(tree->changes());

    lab.setArchived(gone.id, true);
    tree->read();
    EXPECT_EQ(tree->selection(), gone.id);
    EXPECT_EQ(tree->selectedNode(), nullptr);
    EXPECT_TRUE(tree->log().empty());
    EXPECT_TRUE(tree->usage().empty());
    EXPECT_FALSE(tree->changes());
    EXPECT_FALSE(tree->changesFailure());

    lab.setArchived(gone.id, false);
    tree->read();
    ASSERT_NE(tree->selectedNode(), nullptr);
    EXPECT_EQ(tree->log().size(), 2u);
}

TEST_F(ExperimentTreeTest, TheLastWatchGoneDropsTheFollowedState)
{
    const Experiment e = node("e");
    const tollin::Run r = run(e, tollin::Run::Status::succeeded, R"({"loss": 1})");
    writeTestFile(r.logURL(), "line\n");
    writeTestFile(r.telemetryURL(), "{\"loss\": 1}\n");
    tree->setSelection(e.id);
    auto first = tree->watch();
    auto second = tree->watch();
    ASSERT_TRUE(test::processEventsUntil([&] { return tree->changes().has_value(); }));
    ASSERT_FALSE(tree->log().empty());
    ASSERT_TRUE(tree->telemetry());

    first.reset();
    EXPECT_EQ(tree->watchers(), 1);
    EXPECT_FALSE(tree->log().empty());
    EXPECT_TRUE(tree->telemetry());
    EXPECT_TRUE(tree->changes());

    second.reset();
    EXPECT_EQ(tree->watchers(), 0);
    EXPECT_TRUE(tree->log().empty());
    EXPECT_FALSE(tree->telemetry());
    EXPECT_FALSE(tree->changes());
    EXPECT_EQ(tree->selection(), e.id);
    EXPECT_EQ(tree->nodes().size(), 1u);
}

TEST_F(ExperimentTreeTest, StoppingARunTheLabCannotFindLogsAndDoesNotRead)
{
    test::LogCapture logs;
    tollin::Run missing;
    missing.id = newId();
    missing.number = 7;
    node("unseen");
    tree->stop(missing);
    ASSERT_TRUE(test::processEventsUntil([] { return !test::LogCapture::lines().empty(); }));
    EXPECT_TRUE(tree->nodes().empty());
    ASSERT_EQ(test::LogCapture::lines().size(), 1u);
    EXPECT_THAT(test::LogCapture::lines()[0],
                HasSubstr("experiments: could not stop run 7: run_not_found"));
    // A stop that has ended, here in failure, may be asked for again.
    tree->stop(missing);
    ASSERT_TRUE(test::processEventsUntil([] { return test::LogCapture::lines().size() == 2u; }));

    const Experiment e = node("queued");
    const tollin::Run queued = run(e, tollin::Run::Status::queued);
    tree->stop(queued);
    EXPECT_TRUE(test::processEventsUntil([&] { return tree->nodes().size() == 2u; }));
    EXPECT_TRUE(store->run(queued.id)->cancelRequested);
}

// The lab's cancel waits for the run's command to end, up to its grace when the command traps
// SIGTERM (a training script saving a checkpoint): the window must not wait with it.
TEST_F(ExperimentTreeTest, StoppingARunLeavesTheWaitForItsCommandToAnotherThread)
{
    const auto [id, command] = stubbornRunUnderShortGrace();
    ASSERT_GT(command, 0);
    const auto alive = [command = command] { return isAlive(command); };

    tree->stop(*store->run(id));
    EXPECT_TRUE(alive());
    EXPECT_TRUE(tree->nodes().empty());

    // The grace runs out on the other thread, the command is killed and the tree reads again.
    EXPECT_TRUE(test::processEventsUntil([&] { return tree->nodes().size() == 1u; }));
    EXPECT_FALSE(alive());
    ::kill(command, SIGKILL);
    waitForProcessExit(command);
}

// A command that traps SIGTERM stays running through its grace, and so does its Stop: a person
// who clicks it again meanwhile must not start another wait on the pool (nor signal the command
// again). Each such wait held a pooled thread for the whole grace, so a few clicks left the
// tree's reloads, and every other read on the pool, waiting behind them.
TEST_F(ExperimentTreeTest, StoppingARunAgainWhileItsStopIsUnderWayWaitsOnlyOnce)
{
    const auto [id, command] = stubbornRunUnderShortGrace();
    ASSERT_GT(command, 0);
    const auto alive = [command = command] { return isAlive(command); };
    // Two pooled threads: a second wait would take the one the reload needs.
    struct Pool {
        QThreadPool* pool = QThreadPool::globalInstance();
        int threads = pool->maxThreadCount();
        Pool() { pool->setMaxThreadCount(2); }
        ~Pool() { pool->setMaxThreadCount(threads); }
    } pool;

    const tollin::Run running = *store->run(id);
    for (int click = 0; click < 3; ++click)
        tree->stop(running);
    // The tree's rows are read and land while the command is still within its grace.
    tree->reload();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->reloading(); }));
    EXPECT_EQ(tree->nodes().size(), 1u);
    EXPECT_TRUE(alive());

    // The one stop under way still ends the command.
    EXPECT_TRUE(test::processEventsUntil([&] { return !alive(); }));
    ::kill(command, SIGKILL);
    waitForProcessExit(command);
}

// A run whose supervisor is gone is failed by the next read, and what is left of its command is
// stopped. When the command ignores SIGTERM, that stop waits up to the grace: not on the main
// thread, and not for the tree, which may be gone before the wait is over.
TEST_F(ExperimentTreeTest, ReapingADeadRunLeavesTheWaitForItsCommandToAnotherThread)
{
    lab.stopGrace = std::chrono::seconds(3);
    tree = std::make_unique<ExperimentTree>(lab, clock);
    const Experiment e = node("orphaned");
    const auto [id, command] = runningStubbornCommand(e);
    ASSERT_GT(command, 0);
    // Started long ago, and no supervisor holds the run folder's lock.
    test::executeSQL(folder / "tollin.sqlite",
                     "UPDATE run SET created_at = created_at - 3600 WHERE id = '" + id + "'");
    const auto alive = [command = command] { return isAlive(command); };

    tree->read();
    EXPECT_TRUE(alive());
    ASSERT_EQ(tree->nodes().size(), 1u);
    ASSERT_TRUE(tree->nodes()[0].latestRun());
    // In flight while its command runs: an application that ends before the stop is done leaves
    // the run to the next reaper, where a failed run would keep its command running for good.
    EXPECT_EQ(tree->nodes()[0].latestRun()->status, tollin::Run::Status::running);

    // The tree goes while the wait is under way; the grace still runs out, the command is
    // killed and the run failed.
    tree.reset();
    for (int i = 0; i < 500 && alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive());
    for (int i = 0; i < 500 && !isFinished(store->run(id)->status); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(store->run(id)->status, tollin::Run::Status::failed);
    ::kill(command, SIGKILL);
    waitForProcessExit(command);
    tree = std::make_unique<ExperimentTree>(lab, clock);
}

TEST_F(ExperimentTreeTest, LayoutFilesAreReadOnceARunHasLeftTheQueue)
{
    const Experiment e = node("e");
    tollin::Run queued = run(e, tollin::Run::Status::queued);
    writeTestFile(queued.sourceURL() / "telemetry.toml", "x = \"step\"\n");
    EXPECT_EQ(tree->layoutFile(queued), std::nullopt);
    queued.status = tollin::Run::Status::running;
    EXPECT_EQ(tree->layoutFile(queued), "x = \"step\"\n");

    const tollin::Run plain = run(e);
    EXPECT_EQ(tree->layoutFile(plain), std::nullopt);
    writeTestFile(plain.sourceURL() / "telemetry.toml", "x = \"step\"\n");
    EXPECT_EQ(tree->layoutFile(plain), std::nullopt); // cached as none

    EXPECT_FALSE(tree->sharesLayout(plain, plain.id, std::nullopt));
    const tollin::Run other = run(e);
    EXPECT_TRUE(tree->sharesLayout(other, plain.id, std::nullopt));
}

// A run's code is what an agent committed, links included: a telemetry.toml that is a FIFO or a
// link to a device is no layout file, and selecting its node neither waits for a writer nor
// reads without end.
TEST_F(ExperimentTreeTest, ALayoutFileThatIsNoRegularFileIsNone)
{
    const Experiment e = node("e");
    const tollin::Run fifo = run(e);
    ASSERT_EQ(::mkfifo((fifo.sourceURL() / "telemetry.toml").c_str(), 0600), 0);
    const tollin::Run device = run(e);
    fs::create_symlink("/dev/null", device.sourceURL() / "telemetry.toml");

    // Should the FIFO be opened to wait for a writer, one comes, so that the test ends. The
    // reader may close it between the writer's open and write: the write then fails with EPIPE
    // instead of raising SIGPIPE, which would end the whole test program.
    std::atomic<bool> done = false;
    std::thread writer([&] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!done) {
            const int fd = ::open((fifo.sourceURL() / "telemetry.toml").c_str(),
                                  O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                (void)!::write(fd, "x = 1\n", 6);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    select(e); // the latest run is the device link's
    EXPECT_EQ(tree->layoutFile(device), std::nullopt);
    EXPECT_EQ(tree->layoutFile(fifo), std::nullopt);
    done = true;
    writer.join();
    EXPECT_TRUE(tree->comparable().empty());
}

// The run's command may also leave a telemetry.toml far larger than any layout (a sparse file
// takes no time to make, a link may lead to a data set): it is no layout file, and it is neither
// read whole on the main thread nor kept in the cache.
TEST_F(ExperimentTreeTest, ALayoutFileOverTheLayoutsLimitIsNone)
{
    const Experiment e = node("e");
    const tollin::Run atLimit = run(e);
    const std::string fitting(TelemetryLayout::maximumBytes, '#');
    writeTestFile(atLimit.sourceURL() / "telemetry.toml", fitting);
    EXPECT_EQ(tree->layoutFile(atLimit), fitting);

    const tollin::Run overLimit = run(e);
    writeTestFile(overLimit.sourceURL() / "telemetry.toml", fitting + "#");
    EXPECT_EQ(tree->layoutFile(overLimit), std::nullopt);

    const tollin::Run huge = run(e);
    const fs::path sparse = huge.sourceURL() / "telemetry.toml";
    writeTestFile(sparse, "");
    fs::resize_file(sparse, std::uintmax_t{256} << 20);
    select(e); // the latest run is the huge one's
    EXPECT_FALSE(tree->layoutFile(huge).has_value()); // not printed when it fails
    EXPECT_TRUE(tree->comparable().empty());
}

// MARK: Log tail and usage

TEST_F(ExperimentTreeTest, UsageSamples)
{
    const Experiment e = node("e");
    const tollin::Run running = run(e, tollin::Run::Status::running);
    std::vector<std::optional<ResourceReading>> readings;
    int reads = 0;
    tree->setReader([&](std::int32_t group) -> std::optional<ResourceReading> {
        EXPECT_EQ(group, 4242);
        ++reads;
        if (readings.empty())
            return ResourceReading{1, 0, 100, 0.5};
        auto next = readings.front();
        readings.erase(readings.begin());
        return next;
    });

    // The first reading sets the baseline only.
    readings = {ResourceReading{2, 10.0, 100, 0.25}};
    select(e);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(tree->usage().empty());

    // 0.3 seconds later: no reading at all.
    clock->advance(0.3);
    tree->read();
    EXPECT_EQ(reads, 1);

    // 3 CPU seconds over 1.5 seconds: two cores; the GPU fraction is carried as it is.
    clock->advance(1.2);
    readings = {ResourceReading{3, 13.0, 2048, 0.75}};
    tree->read();
    ASSERT_EQ(tree->usage().size(), 1u);
    EXPECT_EQ(tree->usage()[0], (ExperimentTree::Usage{1001.5, 2.0, 2048, 0.75, 3}));

    // No live process: no sample, and the baseline stays, so the next one measures from it.
    clock->advance(1);
    readings = {std::nullopt};
    tree->read();
    EXPECT_EQ(tree->usage().size(), 1u);
    clock->advance(1);
    readings = {ResourceReading{1, 17.0, 1, std::nullopt}};
    tree->read();
    ASSERT_EQ(tree->usage().size(), 2u);
    EXPECT_DOUBLE_EQ(tree->usage()[1].cores, 2.0);

    // A CPU total that went down counts as no use.
    clock->advance(1);
    readings = {ResourceReading{1, 1.0, 1, std::nullopt}};
    tree->read();
    EXPECT_DOUBLE_EQ(tree->usage().back().cores, 0.0);

    // The cap keeps the newest samples.
    for (int i = 0; i < 130; ++i) {
        clock->advance(1);
        tree->read();
    }
    EXPECT_EQ(tree->usage().size(), ExperimentTree::kMaximumUsage);
    EXPECT_DOUBLE_EQ(tree->usage().back().at, clock->now());

    // A newer run of the node starts a new series, and its log replaces the old one.
    writeTestFile(running.logURL(), "old\n");
    tree->read();
    ASSERT_EQ(tree->log().size(), 1u);
    const tollin::Run next = run(e, tollin::Run::Status::queued);
    writeTestFile(next.logURL(), "new\nlines\n");
    tree->read();
    EXPECT_TRUE(tree->usage().empty());
    ASSERT_EQ(tree->log().size(), 2u);
    EXPECT_EQ(tree->log()[1].text, "lines");
}

TEST_F(ExperimentTreeTest, LogTailFollowsLogLines)
{
    const Experiment e = node("e");
    const tollin::Run r = run(e);
    std::string text;
    for (int i = 1; i <= 500; ++i)
        text += "line " + std::to_string(i) + "\n";
    writeTestFile(r.logURL(), text);
    select(e);
    EXPECT_EQ(tree->log().size(), 200u);
    tree->setLogLines(2000);
    ASSERT_EQ(tree->log().size(), 500u);
    EXPECT_EQ(tree->log().front().text, "line 1");

    // An idle log is not read again, a grown one is.
    auto notified = count(&ExperimentTree::logChanged);
    tree->read();
    EXPECT_EQ(*notified, 0);
    writeTestFile(r.logURL(), text + "line 501\n");
    tree->read();
    EXPECT_EQ(*notified, 1);
    EXPECT_EQ(tree->log().back().text, "line 501");

    const Experiment empty = node("no runs");
    select(empty);
    EXPECT_TRUE(tree->log().empty());
}

// MARK: Node changes

TEST_F(ExperimentTreeTest, ChangesKeys)
{
    const Experiment worktree = node("worktree");
    const Experiment frozen = node("frozen");
    run(frozen, tollin::Run::Status::succeeded, R"({"a": 1})", "c1");
    run(frozen, tollin::Run::Status::succeeded, R"({"a": 2})", "c2");
    run(frozen, tollin::Run::Status::failed, std::nullopt, "c3");
    tree->read();
    struct Case {
        std::string id;
        std::string key;
    };
    for (const Case& c :
         {Case{worktree.id, worktree.id + "/worktree"}, Case{frozen.id, frozen.id + "/c2"}}) {
        tree->setSelection(c.id);
        EXPECT_EQ(ExperimentTree::changesKey(*tree->selectedNode()), c.key);
    }
}

TEST_F(ExperimentTreeTest, OneChangesReadAtATimeAndNoneOnceSettled)
{
    const Experiment e = node("e");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    changesFor = [released](const Experiment& node) {
        released.wait();
        Changes changes;
        changes.against = node.title;
        return changes;
    };
    select(e);
    EXPECT_TRUE(tree->changesReading());
    clock->advance(10);
    tree->read();
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    EXPECT_EQ(changesReads, 1);
    ASSERT_TRUE(tree->changes());

    // A worktree is read again 3 seconds after the last read completed. (An unblocked read may
    // complete before read() returns, so count the reads rather than look at one in flight.)
    clock->advance(2.5);
    tree->read();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    EXPECT_EQ(changesReads, 1);
    clock->advance(0.5);
    tree->read();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    EXPECT_EQ(changesReads, 2);

    // A result run gives a new key, read once and then never again.
    bool cleared = false;
    QObject::connect(tree.get(), &ExperimentTree::changesChanged,
                     [&] { cleared = cleared || !tree->changes(); });
    run(e, tollin::Run::Status::succeeded, R"({"a": 1})", "abc");
    tree->read();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    EXPECT_TRUE(cleared);
    EXPECT_EQ(changesReads, 3);
    for (int i = 0; i < 5; ++i) {
        clock->advance(10);
        tree->read();
    }
    EXPECT_FALSE(tree->changesReading());
    EXPECT_EQ(changesReads, 3);
}

// A changes read that ends before the tree awaits it still lands from the event loop: the
// read() that started it returns with the read under way, and the changes have not moved.
TEST_F(ExperimentTreeTest, ChangesLandFromTheEventLoopNeverInsideTheRead)
{
    const Experiment e = node("e");
    int round = 0;
    changesFor = [&round](const Experiment&) {
        Changes changes;
        changes.against = std::to_string(round);
        return changes;
    };
    tree->setSelection(e.id);
    for (round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        clock->advance(10);
        bool inside = true;
        const QMetaObject::Connection landing = QObject::connect(
            tree.get(), &ExperimentTree::changesChanged, [&] { EXPECT_FALSE(inside); });
        tree->read();
        inside = false;
        EXPECT_TRUE(tree->changesReading());
        ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
        QObject::disconnect(landing);
        ASSERT_TRUE(tree->changes());
        EXPECT_EQ(tree->changes()->against, std::to_string(round));
    }
}

TEST_F(ExperimentTreeTest, AChangesFailureShowsItsMessageAndIsRetried)
{
    const Experiment e = node("e");
    run(e, tollin::Run::Status::succeeded, R"({"a": 1})");
    struct Case {
        std::string name;
        std::function<Changes()> fail;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"lab error", []() -> Changes { throw LabError("git_failed", "git diff failed: no"); },
         "git diff failed: no"},
        {"other error", []() -> Changes { throw std::runtime_error("disk gone"); }, "disk gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changesFor = [&](const Experiment&) { return c.fail(); };
        clock->advance(10);
        select(e);
        ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
        EXPECT_FALSE(tree->changes());
        EXPECT_EQ(tree->changesFailure(), c.shown);
    }
    // Even with a result run, a failure is read again 3 seconds later.
    changesFor = [](const Experiment&) { return Changes{}; };
    clock->advance(3);
    tree->read();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    EXPECT_EQ(tree->changes(), Changes{});
    EXPECT_FALSE(tree->changesFailure());
}

// A read in flight whose node was left, or whose tree stopped being watched, changes nothing
// when it completes; the next node waits 3 seconds from that completion.
TEST_F(ExperimentTreeTest, AStaleChangesReadIsDropped)
{
    const Experiment a = node("a");
    const Experiment b = node("b");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // By reference: the test blocks a second read below. No read runs while it is replaced.
    changesFor = [&released](const Experiment& node) {
        released.wait();
        Changes changes;
        changes.against = node.title;
        return changes;
    };
    select(a);
    select(b);
    EXPECT_TRUE(tree->changesReading());
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    EXPECT_EQ(changesReads, 1);
    EXPECT_FALSE(tree->changes());
    tree->read();
    EXPECT_FALSE(tree->changesReading());
    clock->advance(3);
    tree->read();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    ASSERT_TRUE(tree->changes());
    EXPECT_EQ(tree->changes()->against, "b");

    // The last watcher leaving while a read is in flight.
    std::promise<void> second;
    released = second.get_future().share();
    clock->advance(3);
    auto watch = tree->watch();
    ASSERT_TRUE(tree->changesReading());
    watch.reset();
    second.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    EXPECT_FALSE(tree->changes());
}

TEST_F(ExperimentTreeTest, PreviewedChangesStayUntilTheKeyChanges)
{
    const Experiment e = node("e");
    select(e);
    ASSERT_TRUE(test::processEventsUntil([&] { return !tree->changesReading(); }));
    Changes staged;
    staged.against = "staged";
    tree->preview(staged);
    for (int i = 0; i < 3; ++i) {
        clock->advance(10);
        tree->read();
    }
    EXPECT_FALSE(tree->changesReading());
    EXPECT_EQ(tree->changes(), staged);
}

// The tree is destroyed while its read is in flight: the read ends without touching it.
TEST_F(ExperimentTreeTest, ATreeDestroyedDuringAChangesReadIsLeftAlone)
{
    const Experiment e = node("e");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> done = false;
    changesFor = [released, &done](const Experiment&) {
        released.wait();
        done = true;
        return Changes{};
    };
    select(e);
    tree.reset();
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return done.load(); }));
    test::processEventsUntil([] { return false; }, 100);
    tree = std::make_unique<ExperimentTree>(lab, clock); // for the fixture's end
}

// MARK: Telemetry and comparison

namespace telemetry {

const char* const kLayout = "[[panel]]\ntitle = \"Loss\"\ny = \"loss\"\n";

std::int64_t points(const std::optional<TelemetryCharts>& charts)
{
    if (!charts)
        return -1;
    std::int64_t total = 0;
    for (const auto& series : charts->series)
        total += series.total;
    return total;
}

} // namespace telemetry

// Lines appended between reads are taken in; a last line without its line feed counts only once
// the run has ended; an unchanged file signals nothing.
TEST_F(ExperimentTreeTest, TelemetryIsReadIncrementally)
{
    const Experiment e = node("e");
    const tollin::Run r = run(e, tollin::Run::Status::running);
    writeTestFile(r.telemetryURL(), "{\"loss\": 3}\n");
    select(e);
    EXPECT_EQ(telemetry::points(tree->telemetry()), 1);

    auto notified = count(&ExperimentTree::telemetryChanged);
    tree->read();
    EXPECT_EQ(*notified, 0);

    writeTestFile(r.telemetryURL(), "{\"loss\": 3}\n{\"loss\": 2}\n{\"loss\": 1}");
    tree->read();
    EXPECT_EQ(telemetry::points(tree->telemetry()), 2);
    EXPECT_EQ(*notified, 1);

    store->finishRun(r.id, tollin::Run::Status::succeeded, 0, std::nullopt);
    tree->read();
    EXPECT_EQ(telemetry::points(tree->telemetry()), 3);

    // A node without runs: no charts.
    select(node("empty"));
    EXPECT_FALSE(tree->telemetry());
}

// A finished run's telemetry at the reader's limit takes longer than a frame to read: a file of
// a mebibyte or more is first read on a pooled thread, and its charts land through the event
// loop, never inside the read; what the file gains later is read at once as before. The same
// holds for a compared run.
TEST_F(ExperimentTreeTest, ALargeTelemetryFileIsFirstReadOnAPooledThread)
{
    std::string lines;
    for (int step = 0; lines.size() < (1u << 20); ++step)
        lines += "{\"step\": " + std::to_string(step) + ", \"loss\": 0.123456789012345}\n";
    const std::int64_t written = std::count(lines.begin(), lines.end(), '\n');
    const Experiment e = node("e");
    const tollin::Run r = run(e, tollin::Run::Status::running);
    writeTestFile(r.telemetryURL(), lines);
    writeTestFile(r.sourceURL() / "telemetry.toml", telemetry::kLayout);

    select(e);
    EXPECT_LE(telemetry::points(tree->telemetry()), 0); // none yet, or the layout's empty panel
    tree->read(); // a refresh while the read is under way reads nothing of the file
    EXPECT_LE(telemetry::points(tree->telemetry()), 0);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return telemetry::points(tree->telemetry()) == written; }));

    writeTestFile(r.telemetryURL(), lines + "{\"loss\": 0.1}\n");
    tree->read();
    EXPECT_EQ(telemetry::points(tree->telemetry()), written + 1);

    const Experiment other = node("other");
    const tollin::Run compared = run(other);
    writeTestFile(compared.telemetryURL(), lines);
    writeTestFile(compared.sourceURL() / "telemetry.toml", telemetry::kLayout);
    tree->read();
    tree->setComparing(compared.id);
    EXPECT_EQ(telemetry::points(tree->compared()), 0);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return telemetry::points(tree->compared()) == written; }));
}

// The selection moves on while the first read of a large file is under way: that read lands
// after the new run's charts and is dropped, and the charts stay the new run's.
TEST_F(ExperimentTreeTest, ALargeTelemetryReadOfARunNoLongerSelectedIsDropped)
{
    std::string lines;
    while (lines.size() < (1u << 20))
        lines += "{\"loss\": 0.123456789012345, \"accuracy\": 0.5}\n";
    const Experiment large = node("large");
    writeTestFile(run(large).telemetryURL(), lines);
    const Experiment small = node("small");
    writeTestFile(run(small).telemetryURL(), "{\"loss\": 1}\n");

    select(large);
    select(small);
    EXPECT_EQ(telemetry::points(tree->telemetry()), 1);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    test::processEventsUntil([] { return false; }, 100);
    EXPECT_EQ(telemetry::points(tree->telemetry()), 1);

    // Selected again, its file is read from the start, and the tree gone meanwhile is left alone.
    select(large);
    tree.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    test::processEventsUntil([] { return false; }, 100);
    tree = std::make_unique<ExperimentTree>(lab, clock); // for the fixture's end
}

// A finished run's telemetry of gigabytes is taken in a share at a time, each on a pooled
// thread, rather than holding the window until the whole file has been read; the last line,
// which has no line feed, is taken once a read reaches it.
TEST_F(ExperimentTreeTest, HugeTelemetryIsTakenInOverSeveralReads)
{
    const Experiment e = node("e");
    const tollin::Run r = run(e);
    writeTestFile(r.telemetryURL(), "{\"loss\": 3}\n" +
                                        std::string(Telemetry::maximumBytesPerRead, ' ') +
                                        "\n{\"loss\": 2}\n{\"loss\": 1}");
    select(e);
    EXPECT_LE(telemetry::points(tree->telemetry()), 0); // nothing yet
    ASSERT_TRUE(
        test::processEventsUntil([&] { return telemetry::points(tree->telemetry()) == 3; }));
}

// Past the point limit every line a run writes is refused: the charts stay as drawn and only
// their counts of refusals follow the file.
TEST_F(ExperimentTreeTest, TelemetryPastThePointLimitOnlyCountsWhatItRefuses)
{
    const Experiment e = node("e");
    const tollin::Run r = run(e, tollin::Run::Status::running);
    std::string text;
    for (std::int64_t i = 0; i < Telemetry::maximumPoints; ++i)
        text += "{\"loss\": " + std::to_string(i % 7) + "}\n";
    writeTestFile(r.telemetryURL(), text);
    select(e);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return telemetry::points(tree->telemetry()) == Telemetry::maximumPoints; }));
    const TelemetryCharts drawn = *tree->telemetry();
    EXPECT_EQ(telemetry::points(drawn), Telemetry::maximumPoints);

    auto notified = count(&ExperimentTree::telemetryChanged);
    writeTestFile(r.telemetryURL(), text + "{\"loss\": 1}\nnope\n{\"loss\": 2}\n");
    tree->read();
    EXPECT_EQ(*notified, 1);
    ASSERT_TRUE(tree->telemetry());
    EXPECT_EQ(tree->telemetry()->series, drawn.series);
    EXPECT_EQ(tree->telemetry()->dropped,
              (std::map<Telemetry::Drop, std::int64_t>{{Telemetry::Drop::notJSON, 1},
                                                       {Telemetry::Drop::pointsCap, 2}}));
}

// The layout of a run that was still queued when it was first followed is read again once the
// run's code is in place, instead of drawing that run with the default layout for good.
TEST_F(ExperimentTreeTest, AQueuedRunsLayoutIsReadOnceItArrives)
{
    const Experiment e = node("e");
    const tollin::Run r = run(e, tollin::Run::Status::queued);
    fs::remove_all(r.sourceURL());
    select(e);
    EXPECT_FALSE(tree->telemetry()); // no layout, no points

    writeTestFile(r.sourceURL() / "telemetry.toml", telemetry::kLayout);
    store->markRunning(r.id, 4242);
    tree->read();
    ASSERT_TRUE(tree->telemetry());
    EXPECT_TRUE(tree->telemetry()->configured);
    ASSERT_EQ(tree->telemetry()->panels.size(), 1u);
    EXPECT_EQ(tree->telemetry()->panels[0].title, "Loss");
}

TEST_F(ExperimentTreeTest, ComparableRuns)
{
    const Experiment a = node("a");
    const Experiment b = node("b");
    const tollin::Run a1 = run(a);
    const tollin::Run b2 = run(b);
    const tollin::Run b3 = run(b, tollin::Run::Status::failed);
    const tollin::Run odd = run(a);
    const tollin::Run queued = run(a, tollin::Run::Status::queued);
    const tollin::Run selected = run(b);
    for (const tollin::Run& r : {a1, b2, b3, queued, selected})
        writeTestFile(r.sourceURL() / "telemetry.toml", telemetry::kLayout);
    writeTestFile(odd.sourceURL() / "telemetry.toml", std::string(telemetry::kLayout) + " ");
    writeTestFile(a1.telemetryURL(), "{\"loss\": 5}\n");

    // Highest number first, whatever the rows' order; never the selected run itself, nor a
    // queued run, nor one whose file differs by a byte.
    select(b);
    auto numbers = [&] {
        std::vector<std::int64_t> out;
        for (const tollin::Run& r : tree->comparable())
            out.push_back(r.number);
        return out;
    };
    EXPECT_EQ(numbers(), (std::vector<std::int64_t>{b3.number, b2.number, a1.number}));

    // A compared run is drawn with the selected run's layout, and follows its file.
    tree->setComparing(a1.id);
    EXPECT_EQ(telemetry::points(tree->compared()), 1);
    auto notified = count(&ExperimentTree::comparedChanged);
    tree->setComparing(a1.id);
    EXPECT_EQ(*notified, 0);

    // The queued run becomes comparable once it runs.
    store->markRunning(queued.id, 4242);
    tree->read();
    EXPECT_EQ(numbers(),
              (std::vector<std::int64_t>{queued.number, b3.number, b2.number, a1.number}));

    // A run that is not comparable clears the charts at once and the choice at the next read.
    tree->setComparing(odd.id);
    EXPECT_FALSE(tree->compared());
    EXPECT_EQ(tree->comparing(), odd.id);
    tree->read();
    EXPECT_FALSE(tree->comparing());

    // Selecting the compared run's node makes it the selected run: the choice is dropped.
    tree->setComparing(b2.id);
    ASSERT_TRUE(tree->compared());
    const Experiment c = node("c");
    const tollin::Run c1 = run(c);
    writeTestFile(c1.sourceURL() / "telemetry.toml", telemetry::kLayout);
    tree->setComparing(c1.id);
    select(c);
    EXPECT_FALSE(tree->comparing());
    EXPECT_FALSE(tree->compared());

    // A selected run without a layout file compares with nothing.
    select(node("plain"));
    EXPECT_TRUE(tree->comparable().empty());
}

// The GPU reading is taken by a worker: asking for it never waits, even while the query hangs.
TEST(GPUReading, NeverWaitsForTheQuery)
{
    test::application();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> queries = 0;
    auto gpu = GPUReading::create(
        [released, &queries]() -> std::optional<double> {
            ++queries;
            released.wait();
            return 0.4;
        },
        60);
    EXPECT_EQ(gpu->value(), std::nullopt);
    EXPECT_EQ(gpu->value(), std::nullopt); // one query at a time
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return !gpu->reading(); }));
    EXPECT_EQ(gpu->value(), 0.4);
    EXPECT_EQ(queries, 1); // fresh enough: not asked again
}

// A value read long ago is no reading of the GPU now: not the first sample of a run followed after
// a pause, nor the value that stays while the query hangs.
TEST(GPUReading, AnOldValueIsNoReading)
{
    test::application();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> queries = 0;
    auto gpu = GPUReading::create(
        [released, &queries]() -> std::optional<double> {
            if (queries++ == 0)
                return 0.4;
            released.wait();
            return 0.6;
        },
        0.2);
    EXPECT_EQ(gpu->value(), std::nullopt);
    ASSERT_TRUE(test::processEventsUntil([&] { return !gpu->reading(); }));
    // Old enough to be read again, and young enough to be given (up to 2 s on a busy machine):
    // the next query starts, and hangs.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(gpu->value(), 0.4);

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_TRUE(gpu->reading());
    EXPECT_EQ(gpu->value(), std::nullopt);
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return gpu->value() == 0.6; }));
}

} // namespace
} // namespace tollin
