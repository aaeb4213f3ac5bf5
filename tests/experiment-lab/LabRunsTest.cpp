#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>

#include <gmock/gmock.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "FileSizeLimit.h"
#include "Files.h"
#include "Ids.h"
#include "LabFixture.h"
#include "Process.h"
#include "ProcessGroup.h"
#include "Resources.h"
#include "RunLog.h"
#include "Supervisor.h"
#include "TemporaryFolder.h"
#include "Text.h"
#include "Time.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// One `tollin-tools mcp` process, as one agent session has it.
constexpr const char* kSupervisorGone =
    "Tollin: the run is failed because nothing watches it: its supervisor was killed or never "
    "started, or the machine stopped, before the run's end was recorded.";

class ToolsServer {
public:
    ToolsServer(const std::vector<std::string>& arguments,
                const std::string& executable = TOLLIN_TOOLS_PATH)
    {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        ProcessStart start;
        start.executable = executable;
        start.arguments = arguments;
        start.environment = processEnvironment();
        start.input = ChildStream::fromDescriptor(input[0]);
        start.output = ChildStream::fromDescriptor(output[1]);
        m_pid = startProcess(start);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    ~ToolsServer()
    {
        if (m_input >= 0)
            ::close(m_input); // the end of its input ends the server
        ::close(m_output);
        if (m_pid > 0)
            waitForProcessExit(m_pid);
    }

    void signal(int number) const { ::kill(m_pid, number); }
    void endInput() { ::close(std::exchange(m_input, -1)); }
    // Waits until the server has ended, however it ends; its exit status.
    int waitForExit() { return waitForProcessExit(std::exchange(m_pid, 0)); }
    void send(const std::string& line) { writeAll(m_input, line + "\n"); }
    // The next line the server writes.
    std::string receive()
    {
        std::string line;
        char c = 0;
        while (::read(m_output, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

private:
    pid_t m_pid = 0;
    int m_input = -1;
    int m_output = -1;
};

class LabRuns : public test::LabFixture {
protected:
    // The command line of one agent's tools server on the project.
    std::vector<std::string> serverArguments(const fs::path& settings) const
    {
        return {"mcp",
                "--db",
                store->url().string(),
                "--project",
                project.id,
                "--runs",
                lab.runsFolder.string(),
                "--settings",
                settings.string()};
    }

    // Moves the run's creation back in time, past the grace.
    void age(const std::string& runID, double seconds)
    {
        Database raw(store->url(), {});
        raw.write([&](Connection& c) {
            c.execute("UPDATE run SET created_at = created_at - ? WHERE id = ?", {seconds, runID});
        });
    }

    // Waits until the supervisor has marked the run running.
    tollin::Run waitForRunning(const std::string& runID)
    {
        for (int i = 0; i < 600; ++i) {
            tollin::Run run = *store->run(runID);
            if (run.status != tollin::Run::Status::queued)
                return run;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return *store->run(runID);
    }

    // Whether the process group ends up with no live process (zombies aside, which a
    // container's init may leave), given a moment for signals to land.
    static bool groupEnds(pid_t group)
    {
        for (int i = 0; i < 100 && Resources::reading(group); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !Resources::reading(group);
    }

    // Waits until the run's command has made "<result path>.ready": the login shell reads its
    // profile first, and until the command has set its trap, SIGTERM would end it.
    static void waitForReady(const tollin::Run& run)
    {
        for (int i = 0; i < 1000 && !fs::exists(run.resultURL().string() + ".ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Starts a run of the node, cancels it once the command is ready, and waits for its end.
    tollin::Run cancelOnceReady(const Experiment& node)
    {
        tollin::Run run = waitForRunning(lab.startRun(node.id, 0).id);
        EXPECT_EQ(run.status, tollin::Run::Status::running);
        waitForReady(run);
        lab.cancelRun(run.id);
        return waitForEnd(run.id, std::chrono::seconds(20));
    }

    // A queued run of the node whose supervisor is left to the test.
    tollin::Run queueByHand(const Experiment& node)
    {
        const std::string runID = newId();
        const fs::path folder = lab.runsFolder / runID;
        fs::create_directories(folder / "src");
        return store->createRun(runID, node, sandbox.git({"rev-parse", node.branch}), folder);
    }

    // The supervisor process of a run: the one whose command line names the run's id.
    pid_t supervisorOf(const std::string& runID)
    {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            auto cmdline = readFile(entry.path() / "cmdline");
            if (cmdline && cmdline->find("supervise") != std::string::npos &&
                cmdline->find(runID) != std::string::npos)
                return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
        return 0;
    }
    // Kills the run's supervisor hard; true once its lock has been let go.
    bool killSupervisor(const tollin::Run& run)
    {
        ::kill(supervisorOf(run.id), SIGKILL);
        for (int i = 0; i < 100 && Lab::lockIsHeld(run.directory); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !Lab::lockIsHeld(run.directory);
    }
    // A running run of a new baseline whose supervisor was killed hard, past the grace.
    tollin::Run orphanedRun(const std::string& command)
    {
        Experiment node = baseline(command);
        tollin::Run run = waitForRunning(lab.startRun(node.id, 0).id);
        EXPECT_EQ(run.status, tollin::Run::Status::running);
        EXPECT_TRUE(killSupervisor(run));
        age(run.id, 20);
        return run;
    }
};

TEST_F(LabRuns, SucceedingRunKeepsItsResultLogAndStamps)
{
    Experiment node = baseline(R"(echo hi; echo "run $VANDREL_RUN"; echo '{"loss":0.5}' > "$VANDREL_RESULT_PATH")");
    sandbox.writeFile(lab.worktree(node) / "pending.txt", "uncommitted work\n");
    tollin::Run started = lab.startRun(node.id, 0);
    EXPECT_EQ(started.status, tollin::Run::Status::queued);
    EXPECT_EQ(started.number, 1);
    EXPECT_EQ(started.directory, lab.runsFolder / started.id);

    tollin::Run run = waitForEnd(started.id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.result, R"({"loss":0.5})");
    EXPECT_TRUE(run.pid && *run.pid > 1);
    EXPECT_EQ(readFile(run.logURL()), "hi\nrun 1\n");
    EXPECT_EQ(RunLog::stamps(RunLog::timesFile(run.logURL()), 0).value_or(std::vector<RunLog::NumberedStamp>{}).size(), 2u);
    // The pending work was committed on the node's branch and is part of the snapshot.
    EXPECT_EQ(readFile(run.sourceURL() / "pending.txt"), "uncommitted work\n");
    EXPECT_EQ(sandbox.git({"log", "-1", "--format=%s", node.branch}), "Baseline: run 1");
    EXPECT_EQ(run.commit, sandbox.git({"rev-parse", node.branch}));
    // The supervisor lets go of the lock once the run is recorded, a moment after.
    for (int i = 0; i < 250 && Lab::lockIsHeld(run.directory); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Lab::lockIsHeld(run.directory));

    // Answered: the node is frozen now.
    EXPECT_EQ(labErrorOf([&] { lab.startRun(node.id, 0); }),
              LabError("frozen", "Run 1 answered Baseline, so its code is fixed. Create a child "
                                 "with create_experiment to try something else."));
}

TEST_F(LabRuns, FailingAndBadResults)
{
    struct Case {
        const char* command;
        tollin::Run::Status status;
        std::optional<std::int32_t> exitCode;
        const char* logEnd;
    } cases[] = {
        {"echo out; exit 3", tollin::Run::Status::failed, 3, "out\n"},
        // A shell killed outright (the out-of-memory killer sends SIGKILL) cannot say so itself,
        // as it does for the commands it waits on: the log tells it. An exit code that merely
        // looks like a signal's is left as it is.
        {"echo out; kill -KILL $$", tollin::Run::Status::failed, 137,
         "out\n\nTollin: the run's command was killed by signal 9 (SIGKILL), hence exit code 137. "
         "The out-of-memory killer ends processes with SIGKILL when the machine runs out of "
         "memory; the kernel log (journalctl -k, or dmesg) tells whether it did.\n"},
        {"echo out; kill -USR1 $$", tollin::Run::Status::failed, 138,
         "out\n\nTollin: the run's command was killed by signal 10 (SIGUSR1), hence exit code "
         "138.\n"},
        {"echo out; exit 137", tollin::Run::Status::failed, 137, "out\n"},
        {R"(printf '[1,2]' > "$VANDREL_RESULT_PATH"; echo done)", tollin::Run::Status::succeeded, 0,
         "done\n\nTollin: result.json is not one JSON object of 64 KiB or less, so the run has no "
         "result.\n"},
        {R"(head -c 70000 /dev/zero | tr '\0' ' ' > "$VANDREL_RESULT_PATH"; printf partial)",
         tollin::Run::Status::succeeded, 0,
         "partial\nTollin: result.json is not one JSON object of 64 KiB or less, so the run has "
         "no result.\n"},
        {R"(mkfifo "$VANDREL_RESULT_PATH")", tollin::Run::Status::succeeded, 0, ""},
        // The note about the result is not waited on: a FIFO at the log's place has no reader.
        {R"(rm ../log; mkfifo ../log; printf '[1,2]' > "$VANDREL_RESULT_PATH")",
         tollin::Run::Status::succeeded, 0, ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Experiment node = baseline(c.command, "Case " + std::to_string(++index));
        tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.result, std::nullopt);
        std::string log = readFile(run.logURL()).value_or("");
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), strlen(c.logEnd))), c.logEnd);
    }
}

// A limit on the size of files (a ulimit of the agent's shell) that the side file of line times
// reaches long before the log: its writes fail, and the supervisor still carries the run to its
// end instead of being ended by the signal such a write raises, which left it running for ever.
TEST_F(LabRuns, ASideFileThatCannotGrowDoesNotEndTheSupervisor)
{
    constexpr int kLines = 40000; // one byte each in the log, a 30-byte stamp each beside it
    Experiment node = baseline("i=0; while [ $i -lt " + std::to_string(kLines) +
                               " ]; do echo; i=$((i+1)); done; " +
                               R"(echo '{"loss":1}' > "$VANDREL_RESULT_PATH")");
    // The supervisor and its command take the limit from the process that starts them.
    std::string started;
    {
        test::FileSizeLimit limit(512 * 1024);
        started = lab.startRun(node.id, 0).id;
    }

    tollin::Run run = waitForEnd(started);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(run.result, R"({"loss":1})");
    EXPECT_EQ(readFile(run.logURL()).value_or("").size(), static_cast<size_t>(kLines));
}

TEST_F(LabRuns, CancelStopsTheWholeGroup)
{
    Experiment node = baseline("sleep 60 & sleep 60; wait");
    tollin::Run run = waitForRunning(lab.startRun(node.id, 0).id);
    ASSERT_EQ(run.status, tollin::Run::Status::running);
    tollin::Run cancelled = lab.cancelRun("#" + std::to_string(run.number));
    EXPECT_TRUE(cancelled.cancelRequested);
    run = waitForEnd(run.id, std::chrono::seconds(20));
    EXPECT_EQ(run.status, tollin::Run::Status::cancelled);
    EXPECT_EQ(run.exitCode, 143);
    EXPECT_TRUE(groupEnds(*run.pid));
    // The signal was asked for: the log does not tell it as something that befell the run.
    EXPECT_THAT(readFile(run.logURL()).value_or(""), Not(HasSubstr("killed by signal")));

    // A finished run is returned as it is.
    EXPECT_EQ(lab.cancelRun(run.id), run);
}

TEST_F(LabRuns, CancelWhileQueuedNeverRunsTheCommand)
{
    Experiment node = baseline("touch \"$VANDREL_RESULT_PATH.ran\"");
    // Queue the run by hand, cancel it, and only then start its supervisor.
    const std::string runID = newId();
    const fs::path folder = lab.runsFolder / runID;
    fs::create_directories(folder / "src");
    store->createRun(runID, node, sandbox.git({"rev-parse", node.branch}), folder);
    tollin::Run queued = lab.cancelRun(runID);
    EXPECT_TRUE(queued.cancelRequested);
    EXPECT_EQ(queued.status, tollin::Run::Status::queued);

    ProcessStart start;
    start.executable = TOLLIN_TOOLS_PATH;
    start.arguments = {"supervise", "--db", store->url().string(), "--run", runID};
    start.environment = processEnvironment();
    EXPECT_EQ(runProcess(start).exitCode, 0);
    tollin::Run run = *store->run(runID);
    EXPECT_EQ(run.status, tollin::Run::Status::cancelled);
    EXPECT_EQ(run.pid, std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "result.json.ran"));

    // A second supervisor for a finished run does nothing and succeeds.
    EXPECT_EQ(runProcess(start).exitCode, 0);
    EXPECT_EQ(*store->run(runID), run);
}

TEST_F(LabRuns, ReaperFailsRunsWithoutSupervisorAfterTheGrace)
{
    Experiment orphaned = baseline("sleep 30", "Orphaned");
    Experiment watched = baseline("sleep 30", "Watched");
    tollin::Run lost = waitForRunning(lab.startRun(orphaned.id, 0).id);
    tollin::Run alive = waitForRunning(lab.startRun(watched.id, 0).id);
    ASSERT_EQ(lost.status, tollin::Run::Status::running);
    ASSERT_EQ(alive.status, tollin::Run::Status::running);

    pid_t supervisor = supervisorOf(lost.id);
    ASSERT_GT(supervisor, 1);
    ::kill(supervisor, SIGKILL);
    for (int i = 0; i < 100 && Lab::lockIsHeld(lost.directory); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Still within the grace (counted from now, however long the starts took): left alone.
    Database(store->url(), {}).write([&](Connection& c) {
        c.execute("UPDATE run SET created_at = ? WHERE id = ?", {now(), lost.id});
    });
    lab.reapStaleRuns();
    EXPECT_EQ(store->run(lost.id)->status, tollin::Run::Status::running);

    age(lost.id, 20);
    age(alive.id, 20);
    lab.reapStaleRuns();
    EXPECT_EQ(store->run(lost.id)->status, tollin::Run::Status::failed);
    EXPECT_EQ(store->run(lost.id)->exitCode, std::nullopt);
    EXPECT_EQ(store->run(alive.id)->status, tollin::Run::Status::running); // its lock is held
    // The reaper also ended the command that the dead supervisor left running, and the log says
    // what befell the run rather than just stopping.
    EXPECT_TRUE(groupEnds(*lost.pid));
    EXPECT_THAT(readFile(lost.logURL()).value_or(""),
                EndsWith(std::string("\n") + kSupervisorGone +
                         " What was left of its command was stopped.\n"));
    EXPECT_EQ(readFile(alive.logURL()).value_or(""), "");

    lab.cancelRun(alive.id);
    EXPECT_EQ(waitForEnd(alive.id, std::chrono::seconds(20)).status, tollin::Run::Status::cancelled);
}

// Runs that nobody took up (the program starting them was killed between storing the run and
// starting its supervisor) are failed by whichever reader comes first: the app and every agent's
// tools server reap alike, and may meet at one run. Its log tells what befell it, once.
TEST_F(LabRuns, RunsNobodyTookUpAreFailedAndToldOnceWhenReapersMeet)
{
    Experiment node = baseline("true");
    std::vector<tollin::Run> queued;
    for (int i = 0; i < 6; ++i) {
        queued.push_back(queueByHand(node));
        age(queued.back().id, 20);
    }
    constexpr int kReapers = 4;
    std::latch together(kReapers);
    std::vector<std::thread> reapers;
    for (int i = 0; i < kReapers; ++i)
        reapers.emplace_back([&] {
            Lab own{std::make_shared<ProjectStore>(store->url()), project, lab.runsFolder,
                    lab.tools};
            together.arrive_and_wait();
            EXPECT_TRUE(own.failStaleRuns().empty()); // none of them has a command
        });
    for (std::thread& reaper : reapers)
        reaper.join();
    lab.reapStaleRuns();

    for (const tollin::Run& run : queued) {
        EXPECT_EQ(store->run(run.id)->status, tollin::Run::Status::failed);
        EXPECT_EQ(readFile(run.logURL()), std::string(kSupervisorGone) + "\n");
    }
}

// The clock may be set back after a run was stored (a time server's correction, a virtual
// machine restored, the time set by hand), leaving its stamp ahead of the clock. Such a stamp
// says nothing of the run's age: only the supervisor's lock keeps it in flight, or a dead run
// would stay running, holding its node, the limit on live runs and the machine awake, until the
// clock caught up. A stamp ahead by no more than the grace may be a run starting as it moved.
TEST_F(LabRuns, AStampAheadOfTheClockKeepsNoDeadRunInFlight)
{
    struct Case {
        double ahead; // how far the run's stamp lies ahead of now, in seconds
        bool locked;  // whether its supervisor holds the lock
        bool alive;
    };
    const Case cases[] = {
        {3600, false, false}, {Lab::kGraceSeconds + 1, false, false},
        {5, false, true},     {0, false, true},
        {-5, false, true},    {-(Lab::kGraceSeconds + 1), false, false},
        {3600, true, true},   {-3600, true, true},
    };
    const double time = now();
    int folders = 0;
    for (const Case& c : cases) {
        tollin::Run run;
        run.directory = lab.runsFolder / ("case-" + std::to_string(folders++));
        run.createdAt = time + c.ahead;
        fs::create_directories(run.directory);
        int lock = -1;
        if (c.locked) {
            lock = ::open((run.directory / "supervisor.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                          0644);
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        }
        EXPECT_EQ(Lab::isAlive(run, time), c.alive) << c.ahead << (c.locked ? " locked" : "");
        if (lock >= 0)
            ::close(lock);
    }

    // A run nobody took up before the clock went back an hour is failed by the next reaper,
    // and its node starts again.
    Experiment node = baseline("true");
    tollin::Run lost = queueByHand(node);
    age(lost.id, -3600);
    lab.reapStaleRuns();
    EXPECT_EQ(store->run(lost.id)->status, tollin::Run::Status::failed);
    EXPECT_EQ(readFile(lost.logURL()), std::string(kSupervisorGone) + "\n");
    tollin::Run next = lab.startRun(node.id, 1);
    EXPECT_EQ(waitForEnd(next.id).status, tollin::Run::Status::succeeded);
}

// A supervisor killed hard leaves its run marked running. Once past the grace the run is dead,
// and a new start of the node must not be refused because of it.
TEST_F(LabRuns, ANodeWhoseSupervisorWasKilledStartsAgain)
{
    tollin::Run dead = orphanedRun("sleep 1234");
    ASSERT_TRUE(dead.pid);

    tollin::Run next = lab.startRun(dead.experimentID, 0);
    EXPECT_EQ(next.number, dead.number + 1);
    EXPECT_EQ(store->run(dead.id)->status, tollin::Run::Status::failed);
    EXPECT_TRUE(groupEnds(*dead.pid)); // the dead run's command does not run on beside the new one
    lab.cancelRun(next.id);
    EXPECT_EQ(waitForEnd(next.id, std::chrono::seconds(20)).status, tollin::Run::Status::cancelled);
}

// A cancel asked for is what the person wants recorded, as the supervisor records it, also when
// the supervisor is gone: the run was cancelled at the request (its command stopped by the cancel
// or by the reaper, or never started), meeting the reaper at any point of its stop.
TEST_F(LabRuns, ACancelledRunWhoseSupervisorIsGoneIsRecordedCancelled)
{
    const std::string told =
        "\nTollin: the run is cancelled as asked, though nothing watched it to its end: its "
        "supervisor was killed or never started, or the machine stopped.";
    // The command was stopped by the cancel, before any reaper came.
    tollin::Run stopped = orphanedRun("sleep 1234");
    ASSERT_TRUE(stopped.pid);
    lab.cancelRun(stopped.id);
    EXPECT_TRUE(groupEnds(*stopped.pid));
    lab.reapStaleRuns();
    EXPECT_EQ(store->run(stopped.id)->status, tollin::Run::Status::cancelled);
    EXPECT_EQ(store->run(stopped.id)->exitCode, std::nullopt);
    EXPECT_THAT(readFile(stopped.logURL()).value_or(""), EndsWith(told + "\n"));

    // The cancel came while the reaper was stopping the command.
    tollin::Run met = orphanedRun("sleep 1235");
    std::vector<Lab::StaleRun> stale = lab.failStaleRuns();
    ASSERT_EQ(stale.size(), 1u);
    lab.cancelRun(met.id);
    lab.stopStaleRun(stale[0]);
    EXPECT_EQ(store->run(met.id)->status, tollin::Run::Status::cancelled);
    EXPECT_THAT(readFile(met.logURL()).value_or(""),
                EndsWith(told + " What was left of its command was stopped.\n"));

    // Queued and cancelled, and nobody took it up: its command never ran.
    tollin::Run queued = queueByHand(baseline("true", "Never taken up"));
    lab.cancelRun(queued.id);
    age(queued.id, 20);
    lab.reapStaleRuns();
    EXPECT_EQ(store->run(queued.id)->status, tollin::Run::Status::cancelled);

    // Without a cancel, a dead run is still failed.
    tollin::Run lost = queueByHand(baseline("true", "Lost"));
    age(lost.id, 20);
    lab.reapStaleRuns();
    EXPECT_EQ(store->run(lost.id)->status, tollin::Run::Status::failed);
}

// The application reaps on its tree's every read and stops what is left on a pooled thread: the
// run stays in flight until its command is stopped, and the reads that come meanwhile leave it
// to the stop under way rather than start another.
TEST_F(LabRuns, ARunWhoseCommandOutlivedItsSupervisorFailsOnceTheCommandIsStopped)
{
    tollin::Run run = orphanedRun("sleep 1234");
    ASSERT_TRUE(run.pid);

    std::vector<Lab::StaleRun> stale = lab.failStaleRuns();
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].run.id, run.id);
    EXPECT_EQ(stale[0].group.id, *run.pid);
    EXPECT_EQ(store->run(run.id)->status, tollin::Run::Status::running);
    EXPECT_TRUE(lab.failStaleRuns().empty());

    lab.stopStaleRun(stale[0]);
    EXPECT_TRUE(groupEnds(*run.pid));
    EXPECT_EQ(store->run(run.id)->status, tollin::Run::Status::failed);
    EXPECT_TRUE(lab.failStaleRuns().empty());
}

// A supervisor that dies after its command ended, before the store took the run's end (the store
// refused the write for a while, the machine stopped), leaves the command's exit code beside the
// run: the reaper records the run as it ended, result included, not as failed without a code.
TEST_F(LabRuns, ARunWhoseSupervisorDiedAfterTheCommandEndedIsRecordedAsItEnded)
{
    struct Case {
        const char* command;
        tollin::Run::Status status;
        int exitCode;
    };
    const std::vector<Case> table = {
        {R"(echo '{"loss": 0.25}' > "$VANDREL_RESULT_PATH")", tollin::Run::Status::succeeded, 0},
        {R"(echo '{"loss": 0.25}' > "$VANDREL_RESULT_PATH"; exit 3)", tollin::Run::Status::failed,
         3},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.command);
        // The store refuses to end any running run until the supervisor is gone.
        Database raw(store->url(), {});
        raw.write([](Connection& conn) {
            conn.executeScript("CREATE TRIGGER refuse BEFORE UPDATE OF status ON run WHEN "
                               "OLD.status = 'running' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        });
        Experiment node = baseline(c.command, c.command);
        tollin::Run run = waitForRunning(lab.startRun(node.id, 0).id);
        ASSERT_EQ(run.status, tollin::Run::Status::running);
        ASSERT_TRUE(run.pid);
        // The command has ended and been waited for; the supervisor keeps trying the store.
        const fs::path kept = run.directory / Supervisor::kExitStatusFile;
        for (int i = 0;
             i < 400 && (fs::exists("/proc/" + std::to_string(*run.pid)) || !fs::exists(kept)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(killSupervisor(run));
        raw.write([](Connection& conn) { conn.executeScript("DROP TRIGGER refuse"); });
        age(run.id, 20);
        lab.reapStaleRuns();

        const tollin::Run ended = *store->run(run.id);
        EXPECT_EQ(ended.status, c.status);
        EXPECT_EQ(ended.exitCode, c.exitCode);
        EXPECT_EQ(ended.result, R"({"loss": 0.25})");
        EXPECT_THAT(readFile(run.logURL()).value_or(""),
                    EndsWith("Tollin: the run's end is recorded from its run folder: its "
                             "supervisor was killed, or the machine stopped, after the command "
                             "ended and before the run's end was recorded.\n"));
    }
}

// The file lies in the run folder, which the command writes: only a line of one number counts.
TEST_F(LabRuns, OnlyAnExitCodeLineReadsAsTheKeptExitStatus)
{
    tollin::Run run = queueByHand(baseline("true"));
    const std::vector<std::pair<std::string, std::optional<int>>> table = {
        {"0\n", 0},
        {"137\n", 137},
        {"-1\n", -1},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"x\n", std::nullopt},
        {"1 2\n", std::nullopt},
        {"99999999999\n", std::nullopt},
        {std::string(100, '1') + "\n", std::nullopt},
    };
    for (const auto& [text, expected] : table) {
        SCOPED_TRACE(text);
        writeFileAtomically(run.directory / Supervisor::kExitStatusFile, text);
        EXPECT_EQ(Supervisor::readExitStatus(run), expected);
    }
    Supervisor::writeExitStatus(run, 143);
    EXPECT_EQ(Supervisor::readExitStatus(run), 143);

    // Left in the folder of a run that never left the queue, it ends nothing.
    age(run.id, 20);
    Supervisor::writeExitStatus(run, 0);
    lab.reapStaleRuns();
    EXPECT_EQ(store->run(run.id)->status, tollin::Run::Status::failed);
    EXPECT_EQ(store->run(run.id)->exitCode, std::nullopt);
}

// A reap that fails part way (the store refuses a write: another program holds it past the busy
// timeout, the disk is full) must leave the runs it had found to the next reaper of this process,
// which would otherwise take them for stops under way and leave their commands running unwatched.
TEST_F(LabRuns, AReapThatFailsPartWayLeavesTheRunsItFoundToTheNextReap)
{
    tollin::Run left = orphanedRun("sleep 1234");
    ASSERT_TRUE(left.pid);
    struct Leftover {
        pid_t group;
        bool ended = false;
        ~Leftover()
        {
            if (!ended)
                ::kill(-group, SIGKILL); // not to leave it behind the test
        }
    } leftover{*left.pid};
    tollin::Run untaken = queueByHand(lab.experiment(left.experimentID));
    age(untaken.id, 20);
    Database raw(store->url(), {});
    raw.write([&](Connection& c) {
        c.executeScript("CREATE TRIGGER refuse BEFORE UPDATE OF status ON run WHEN OLD.id = '" +
                        untaken.id + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    EXPECT_THROW(lab.failStaleRuns(), DatabaseError);
    raw.write([](Connection& c) { c.executeScript("DROP TRIGGER refuse"); });

    std::vector<Lab::StaleRun> stale = lab.failStaleRuns();
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].run.id, left.id);
    lab.stopStaleRun(stale[0]);
    leftover.ended = groupEnds(*left.pid);
    EXPECT_TRUE(leftover.ended);
    EXPECT_EQ(store->run(left.id)->status, tollin::Run::Status::failed);
    EXPECT_EQ(store->run(untaken.id)->status, tollin::Run::Status::failed);
}

// A reaper stopping what a dead supervisor left running waits out the grace for a command that
// takes SIGTERM slowly or not at all. The reaper's process may end meanwhile (an agent's tools
// server whose input ends, or that is killed): the run must not be left failed with its command
// running on, which no later reaper looks at and no cancel reaches. The next reaper finishes the
// stop.
TEST_F(LabRuns, AReaperEndedHalfwayThroughAStopLeavesTheStopToTheNext)
{
    tollin::Run run = orphanedRun(R"(trap 'touch "$VANDREL_RESULT_PATH.termed"' TERM
touch "$VANDREL_RESULT_PATH.ready"; while :; do sleep 0.1; done)");
    ASSERT_TRUE(run.pid);
    waitForReady(run);

    // The tools server's reaper, with its grace of seconds, is killed once its SIGTERM landed.
    ToolsServer server({"mcp", "--db", store->url().string(), "--project", project.id, "--runs",
                        lab.runsFolder.string()});
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                R"("experiment_tree","arguments":{}}})");
    const fs::path termed = run.resultURL().string() + ".termed";
    for (int i = 0; i < 3000 && !fs::exists(termed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(termed));
    server.signal(SIGKILL);
    server.waitForExit();
    const bool stillLive =
        ProcessGroup::read(run.directory / ProcessGroup::kFileName)->hasLiveMembers();
    const tollin::Run::Status left = store->run(run.id)->status;

    lab.stopGrace = std::chrono::milliseconds(200);
    lab.reapStaleRuns();
    const bool ended = groupEnds(*run.pid);
    if (!ended)
        ::kill(-*run.pid, SIGKILL); // not to leave it behind the test
    EXPECT_TRUE(stillLive);
    EXPECT_EQ(left, tollin::Run::Status::running); // in flight while its command runs
    EXPECT_TRUE(ended);
    EXPECT_EQ(store->run(run.id)->status, tollin::Run::Status::failed);
    EXPECT_THAT(
        readFile(run.logURL()).value_or(""),
        HasSubstr(std::string(kSupervisorGone) + " What was left of its command was stopped.\n"));
}

// The group file lies in the run folder, which the command writes: what it leaves there in the
// file's place (a huge sparse file, a link to a data set) is read no further than a group needs,
// at a cancel and when a stale run is reaped.
TEST(ProcessGroupFile, OnlyWhatWriteMakesReadsAsAGroup)
{
    test::TemporaryFolder folder;
    const fs::path file = folder / ProcessGroup::kFileName;
    const ProcessGroup group{4242, 4200, 123456789};
    group.write(file);
    EXPECT_EQ(ProcessGroup::read(file), group);

    // The same group with a sparse tail: a read of it whole took 512 MiB.
    fs::resize_file(file, std::uintmax_t{512} << 20);
    EXPECT_EQ(ProcessGroup::read(file), std::nullopt);
}

TEST_F(LabRuns, CancelReachesTheCommandOfAKilledSupervisor)
{
    Experiment node = baseline("sleep 1234 & sleep 1235; wait");
    tollin::Run run = waitForRunning(lab.startRun(node.id, 0).id);
    ASSERT_EQ(run.status, tollin::Run::Status::running);
    ASSERT_TRUE(killSupervisor(run));

    EXPECT_TRUE(lab.cancelRun(run.id).cancelRequested);
    EXPECT_TRUE(groupEnds(*run.pid));

    // A group recorded for a run that has ended is not signalled once its id names another
    // process: the start time no longer matches.
    ProcessStart start;
    start.executable = "/bin/sleep";
    start.arguments = {"1236"};
    start.environment = processEnvironment();
    start.grouping = ProcessGrouping::newProcessGroup;
    const pid_t stranger = startProcess(start);
    ProcessGroup recorded = *ProcessGroup::ofLeader(stranger);
    recorded.leaderStart -= 1;
    recorded.write(run.directory / ProcessGroup::kFileName);
    Database(store->url(), {}).write([&](Connection& c) {
        c.execute("UPDATE run SET pid = ? WHERE id = ?", {std::int64_t(stranger), run.id});
    });
    lab.cancelRun(run.id);
    EXPECT_EQ(::kill(stranger, 0), 0);
    ::kill(stranger, SIGKILL);
    waitForProcessExit(stranger);
}

TEST_F(LabRuns, CommandThatIgnoresTermIsKilledAfterTheGrace)
{
    lab.stopGrace = std::chrono::milliseconds(200);
    Experiment node = baseline(R"(trap '' TERM; touch "$VANDREL_RESULT_PATH.ready"; sleep 1234)");
    tollin::Run run = cancelOnceReady(node);
    EXPECT_EQ(run.status, tollin::Run::Status::cancelled);
    EXPECT_EQ(run.exitCode, 128 + SIGKILL);
    EXPECT_TRUE(groupEnds(*run.pid));
}

// Training scripts catch SIGTERM to save a checkpoint before they end. When the command is more
// than one program (`python train.py && python eval.py`), its shell waits for the program rather
// than becoming it, and a cancel's SIGTERM ends the shell at once: the program saving its
// checkpoint is still given the cancel's grace, not the shorter one of what a command leaves
// behind.
TEST_F(LabRuns, ACancelGivesTheProgramOfACompoundCommandTheCancelsGrace)
{
    lab.stopGrace = std::chrono::milliseconds(8000);
    Experiment node = baseline(
        R"(sh -c 'trap "sleep 3; echo saved > \"\$VANDREL_RESULT_PATH.saved\"; exit 0" TERM
touch "$VANDREL_RESULT_PATH.ready"; while :; do sleep 0.1; done' && echo evaluated)");
    tollin::Run run = cancelOnceReady(node);
    EXPECT_EQ(run.status, tollin::Run::Status::cancelled);
    EXPECT_EQ(readFile(run.resultURL().string() + ".saved"), "saved\n");
    EXPECT_THAT(readFile(run.logURL()).value_or(""), Not(HasSubstr("evaluated")));
    EXPECT_TRUE(groupEnds(*run.pid));
}

// `timeout 2h python train.py && python eval.py`: timeout leads a process group of its own, so
// that it can stop all of its program. What runs under it must end with the run all the same,
// when it is cancelled and when the command's shell ends on its own.
TEST_F(LabRuns, ProgramsUnderTimeoutEndWithTheRun)
{
    // The program under timeout writes its pid, then says it is ready.
    const std::string program = R"(timeout 100 sh -c 'echo $$ > "$VANDREL_RESULT_PATH.pid"
touch "$VANDREL_RESULT_PATH.ready"; exec sleep 1234')";
    struct Case {
        const char* name;
        std::string command;
        bool cancel;
        tollin::Run::Status status;
    } cases[] = {
        {"cancelled", program + " && echo evaluated", true, tollin::Run::Status::cancelled},
        {"left running", program + R"( &
while [ ! -e "$VANDREL_RESULT_PATH.ready" ]; do sleep 0.05; done)",
         false, tollin::Run::Status::succeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Experiment node = baseline(c.command, c.name);
        tollin::Run run =
            c.cancel ? cancelOnceReady(node) : waitForEnd(lab.startRun(node.id, 0).id);
        EXPECT_EQ(run.status, c.status);
        const std::optional<std::string> pid = readFile(run.resultURL().string() + ".pid");
        ASSERT_TRUE(pid);
        const fs::path stat = fs::path("/proc") / trimmedWhitespace(*pid) / "stat";
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            const std::optional<ProcessStat> found = readProcessStat(stat);
            gone = !found || found->state == 'Z';
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone);
        if (!gone)
            ::kill(std::stoi(*pid), SIGKILL);
    }
}

TEST_F(LabRuns, WhatTheCommandLeavesRunningEndsWithIt)
{
    // One child ends at SIGTERM, the other only at the SIGKILL after the grace.
    Experiment node = baseline(R"(sleep 1234 & (trap '' TERM; touch "$VANDREL_RESULT_PATH.ready"; sleep 1235) &
while [ ! -e "$VANDREL_RESULT_PATH.ready" ]; do sleep 0.05; done)");
    tollin::Run queued = queueByHand(node);
    Supervisor::supervise(queued.id, *store, {std::chrono::milliseconds(200),
                                              std::chrono::milliseconds(200)});
    tollin::Run run = *store->run(queued.id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    ASSERT_TRUE(run.pid);
    EXPECT_TRUE(groupEnds(*run.pid));
    EXPECT_EQ(ProcessGroup::read(run.directory / ProcessGroup::kFileName)->id, *run.pid);

    // Started by the lab, with the supervisor's own grace.
    Experiment other = baseline("sleep 1234 & echo started", "Other");
    run = waitForEnd(lab.startRun(other.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_TRUE(groupEnds(*run.pid));
}

// A run folder deleted, moved away or replaced while the command runs (a person freeing disk
// space) takes the run's log, result and lock with it: every reader takes the run for dead, and
// a reaper can no longer find the group to stop. The supervisor stops the command and fails the
// run rather than leaving it running unwatched and beyond a cancel.
TEST_F(LabRuns, ARunFolderGoneUnderItsCommandStopsTheRun)
{
    test::TemporaryFolder outside;
    const auto remove = [](const fs::path& folder) { fs::remove_all(folder); };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> remove;
        bool reapedFirst; // a watched tree fails the run before the supervisor looks
    } cases[] = {
        {"deleted", remove, false},
        {"deleted and reaped", remove, true},
        {"moved", [&](const fs::path& folder) { fs::rename(folder, outside / "moved"); }, false},
        {"replaced",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             fs::create_directories(folder);
             writeFileAtomically(folder / "result.json", R"({"loss":0.5})");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ran = outside / (std::string(c.name) + ".ran");
        Experiment node = baseline("touch \"$VANDREL_RESULT_PATH.started\"; sleep 5; touch '" +
                                       ran.string() + "'",
                                   c.name);
        tollin::Run queued = queueByHand(node);
        std::thread supervisor([&] {
            Supervisor::supervise(queued.id, *store,
                                  {std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
        });
        // The command may run before the supervisor has marked the run running with its group:
        // the folder goes once both have happened.
        const fs::path started = queued.resultURL().string() + ".started";
        const auto going = [&] { return fs::exists(started) && store->run(queued.id)->pid; };
        for (int i = 0; i < 1000 && !going(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(going());
        c.remove(queued.directory);
        if (c.reapedFirst) {
            age(queued.id, 20);
            lab.reapStaleRuns();
            EXPECT_EQ(store->run(queued.id)->status, tollin::Run::Status::failed);
        }
        supervisor.join();

        tollin::Run run = *store->run(queued.id);
        EXPECT_EQ(run.status, tollin::Run::Status::failed);
        EXPECT_EQ(run.result, std::nullopt);
        ASSERT_TRUE(run.pid);
        EXPECT_TRUE(groupEnds(*run.pid));
        EXPECT_FALSE(fs::exists(ran));
    }
    // What was moved away is left as it was.
    EXPECT_TRUE(fs::exists(outside / "moved" / "log"));
    EXPECT_FALSE(Lab::lockIsHeld(outside / "moved"));
}

TEST_F(LabRuns, RunFailedBeforeItWasMarkedRunningDoesNotRunOn)
{
    // The reaper fails the run after the supervisor read it queued, just before it marks it
    // running: the store holds the supervisor's write until the command has started.
    Experiment node = baseline(R"(touch "$VANDREL_RESULT_PATH.started"; sleep 30; touch "$VANDREL_RESULT_PATH.ran")");
    tollin::Run queued = queueByHand(node);
    std::thread supervisor;
    Database(store->url(), {}).write([&](Connection& c) {
        c.execute("UPDATE run SET status = 'failed', ended_at = 1 WHERE id = ?", {queued.id});
        supervisor = std::thread([&] { Supervisor::supervise(queued.id, *store); });
        for (int i = 0; i < 400 && !fs::exists(queued.resultURL().string() + ".started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    supervisor.join();
    ASSERT_TRUE(fs::exists(queued.resultURL().string() + ".started"));
    EXPECT_FALSE(fs::exists(queued.resultURL().string() + ".ran"));
    tollin::Run run = *store->run(queued.id);
    EXPECT_EQ(run.status, tollin::Run::Status::failed);
    EXPECT_EQ(run.pid, std::nullopt);
    auto group = ProcessGroup::read(run.directory / ProcessGroup::kFileName);
    ASSERT_TRUE(group);
    EXPECT_TRUE(groupEnds(group->id));
}

TEST_F(LabRuns, StartRefusals)
{
    Experiment node = baseline("sleep 30");
    tollin::Run first = lab.startRun(node.id, 0);
    EXPECT_EQ(labErrorOf([&] { lab.startRun(node.id, 0); }),
              LabError("already_running", "Run 1 of Baseline is still running. Wait for it with "
                                          "wait_for_runs, or stop it with cancel_run."));

    Experiment other = baseline("true", "Other");
    EXPECT_EQ(labErrorOf([&] { lab.startRun(other.id, 1); }),
              LabError("too_many_runs", "1 run is going, and settings.toml allows 1 at once. Wait "
                                        "for one with wait_for_runs, or raise experiments.max_runs."));
    Experiment third = baseline("sleep 30", "Third");
    tollin::Run second = lab.startRun(third.id, 3);
    EXPECT_EQ(labErrorOf([&] { lab.startRun(other.id, 2); }).message().substr(0, 11), "2 runs are ");

    // An invalid chart layout refuses the start before any row exists; the pending work was
    // committed already.
    sandbox.writeFile(lab.worktree(other) / "telemetry.toml", "[[panel]]\nkeys = 3\n");
    LabError invalid = labErrorOf([&] { lab.startRun(other.id, 0); });
    EXPECT_EQ(invalid.code(), "telemetry_invalid");
    EXPECT_THAT(invalid.message(), ::testing::StartsWith("telemetry.toml "));
    EXPECT_THAT(invalid.message(), ::testing::EndsWith(
                                       ". Fix it in the node's worktree and call run_experiment again."));
    EXPECT_EQ(lab.runs().size(), 2u);
    EXPECT_EQ(sandbox.git({"status", "--porcelain"}, lab.worktree(other)), "");

    sandbox.git({"worktree", "remove", "--force", lab.worktree(other).string()});
    sandbox.git({"branch", "-D", other.branch});
    EXPECT_EQ(labErrorOf([&] { lab.startRun(other.id, 0); }).code(), "branch_missing");
    EXPECT_EQ(labErrorOf([&] { lab.startRun("nope", 0); }).code(), "experiment_not_found");

    lab.cancelRun(first.id);
    lab.cancelRun(second.id);
    waitForEnd(first.id, std::chrono::seconds(20));
    waitForEnd(second.id, std::chrono::seconds(20));
}

// The snapshot of a large repository (or one whose files pass through a filter that fetches
// them) takes long to export. The starts of other nodes go on meanwhile, and the limit still
// holds: the start that comes second to the last place is refused and leaves no snapshot behind.
TEST_F(LabRuns, ASlowSnapshotDoesNotHoldUpOtherStartsAndTheLimitHolds)
{
    const fs::path exporting = sandbox.root() / "exporting";
    const fs::path go = sandbox.root() / "go";
    const fs::path gaveUp = sandbox.root() / "gave-up";
    Experiment slow = baseline("sleep 1234", "Slow");
    Experiment quick = baseline("sleep 1234", "Quick");
    // Only the slow node's snapshot holds a file that passes through the filter, which waits
    // until the test lets it go (and gives up after a while, so that a start that waits for it
    // ends too).
    sandbox.writeFile(lab.worktree(slow) / ".gitattributes", "big.dat filter=slow\n");
    sandbox.writeFile(lab.worktree(slow) / "big.dat", "weights\n");
    sandbox.git({"config", "filter.slow.smudge",
                 "touch '" + exporting.string() + "'; i=0; while [ ! -e '" + go.string() +
                     "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; [ -e '" + go.string() +
                     "' ] || touch '" + gaveUp.string() + "'; cat"});

    std::optional<LabError> refused;
    std::thread slowStart([&] { refused = labErrorOf([&] { lab.startRun(slow.id, 1); }); });
    for (int i = 0; i < 1000 && !fs::exists(exporting); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(exporting));
    std::optional<tollin::Run> quickRun;
    try {
        quickRun = lab.startRun(quick.id, 1);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    EXPECT_FALSE(fs::exists(gaveUp)); // it did not wait for the slow export
    sandbox.writeFile(go, "");
    slowStart.join();

    ASSERT_TRUE(quickRun);
    const tollin::Run started = *quickRun;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "too_many_runs");
    ASSERT_EQ(lab.runs().size(), 1u);
    EXPECT_EQ(lab.runs()[0].id, started.id);
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(lab.runsFolder))
        folders.push_back(entry.path());
    EXPECT_EQ(folders, std::vector<fs::path>{started.directory});

    lab.cancelRun(started.id);
    waitForEnd(started.id, std::chrono::seconds(20));
}

TEST_F(LabRuns, WorktreeThatIsNotTheNodesOwnIsRefusedAndNothingCommitted)
{
    // The person's uncommitted edit in the project folder, which must stay where it is.
    sandbox.writeFile(sandbox.repository() / "README.md", "the person's edit\n");
    struct Case {
        const char* title;
        std::function<void(const fs::path&)> spoil;
        const char* says;
    } cases[] = {
        {"Made again by hand",
         [&](const fs::path& tree) {
             fs::remove_all(tree);
             sandbox.writeFile(tree / "train.py", "new code\n");
         },
         " is no longer the worktree of Made again by hand (git takes it as part of "},
        {"Switched",
         [&](const fs::path& tree) {
             sandbox.git({"switch", "--quiet", "-c", "elsewhere"}, tree);
             sandbox.writeFile(tree / "train.py", "new code\n");
         },
         "The worktree of Switched has elsewhere checked out, not tollin/switched, so nothing "
         "was committed."},
        {"Detached",
         [&](const fs::path& tree) {
             sandbox.git({"switch", "--quiet", "--detach"}, tree);
             sandbox.writeFile(tree / "train.py", "new code\n");
         },
         "The worktree of Detached has a detached HEAD checked out, not tollin/detached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Experiment node = baseline("true", c.title);
        const std::string mainTip = sandbox.git({"rev-parse", "HEAD"});
        const std::string nodeTip = sandbox.git({"rev-parse", node.branch});
        c.spoil(lab.worktree(node));
        LabError error = labErrorOf([&] { lab.startRun(node.id, 0); });
        EXPECT_EQ(error.code(), "worktree_mismatch");
        EXPECT_THAT(error.message(), HasSubstr(c.says));
        EXPECT_EQ(sandbox.git({"rev-parse", "HEAD"}), mainTip);
        EXPECT_EQ(sandbox.git({"rev-parse", node.branch}), nodeTip);
        EXPECT_EQ(sandbox.git({"rev-parse", "HEAD"}, lab.worktree(node)), mainTip);
        EXPECT_EQ(readFile(sandbox.repository() / "README.md"), "the person's edit\n");
    }
    EXPECT_TRUE(lab.runs().empty());
}

// A branch deleted under its worktree leaves the worktree on it, unborn: a commit there would
// make the branch again as a history of its own, holding nothing of the node's line.
TEST_F(LabRuns, ANodeWhoseBranchWasDeletedUnderItsWorktreeIsRefusedAndNothingCommitted)
{
    Experiment node = baseline("true");
    const fs::path tree = lab.worktree(node);
    tollin::Run first = waitForEnd(lab.startRun(node.id, 0).id);
    ASSERT_EQ(first.status, tollin::Run::Status::succeeded);
    sandbox.writeFile(tree / "pending.txt", "uncommitted work\n");
    sandbox.git({"update-ref", "-d", "refs/heads/" + node.branch});

    EXPECT_EQ(labErrorOf([&] { lab.startRun(node.id, 0); }),
              LabError("branch_missing",
                       "The branch tollin/baseline of Baseline is gone from the repository, so "
                       "nothing was committed. Make it again at the node's last commit with `git "
                       "branch tollin/baseline <commit>` (run 1 ran " +
                           first.commit + ") and call run_experiment again."));
    EXPECT_EQ(lab.runs().size(), 1u);
    EXPECT_EQ(sandbox.git({"for-each-ref", "refs/heads/" + node.branch}), "");
    EXPECT_EQ(readFile(tree / "pending.txt"), "uncommitted work\n");

    // What the message says mends it: the pending work is the next run's.
    sandbox.git({"branch", node.branch, first.commit});
    tollin::Run second = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(second.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(sandbox.git({"rev-parse", second.commit + "^"}), first.commit);
}

// The node's branch renamed, in its worktree or from the project folder: the work lies on the
// new name, and making the branch again at the last run's commit would run without it. The
// refusal gives the name back instead, and that lets the next run take everything.
TEST_F(LabRuns, ANodeWhoseBranchWasRenamedIsToldHowToNameItBack)
{
    struct Case {
        const char* title;
        bool fromProjectFolder;
    } cases[] = {{"In its worktree", false}, {"From the project", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Experiment node = baseline("true", c.title);
        const fs::path tree = lab.worktree(node);
        tollin::Run first = waitForEnd(lab.startRun(node.id, 0).id);
        ASSERT_EQ(first.status, tollin::Run::Status::succeeded);
        sandbox.writeFile(tree / "committed.txt", "committed before the rename\n");
        sandbox.git({"add", "--all"}, tree);
        sandbox.git({"commit", "--quiet", "-m", "more"}, tree);
        const std::string renamedTip = sandbox.git({"rev-parse", "HEAD"}, tree);
        if (c.fromProjectFolder)
            sandbox.git({"branch", "-m", node.branch, "my(name)"});
        else
            sandbox.git({"branch", "-m", "my(name)"}, tree);
        sandbox.writeFile(tree / "pending.txt", "uncommitted work\n");

        EXPECT_EQ(labErrorOf([&] { lab.startRun(node.id, 0); }),
                  LabError("branch_missing",
                           "The branch " + node.branch + " of " + c.title +
                               " was renamed to my(name), so nothing was committed. Give it its "
                               "name back with `git branch -m 'my(name)' " +
                               node.branch + "` and call run_experiment again."));
        EXPECT_EQ(sandbox.git({"rev-parse", "refs/heads/my(name)"}), renamedTip);
        EXPECT_EQ(readFile(tree / "pending.txt"), "uncommitted work\n");

        sandbox.git({"branch", "-m", "my(name)", node.branch}, tree);
        tollin::Run second = waitForEnd(lab.startRun(node.id, 0).id);
        EXPECT_EQ(second.status, tollin::Run::Status::succeeded);
        EXPECT_EQ(sandbox.git({"rev-parse", second.commit + "^"}), renamedTip);
    }
}

// A worktree folder that is gone is told as such, with the git commands that bring it back, and
// those commands do.
TEST_F(LabRuns, AWorktreeThatIsGoneIsRefusedWithHowToBringItBack)
{
    const fs::path moved = sandbox.root() / "moved";
    auto gone = [&](const fs::path& tree, const Experiment& node) {
        return "The worktree of " + node.title + " at " + tree.string() +
               " is gone, so nothing was committed. Make it again from the project folder with "
               "`git worktree prune` and `git worktree add " +
               tree.string() + " " + node.branch + "`, and call run_experiment again.";
    };
    auto addAgain = [&](const fs::path& tree, const Experiment& node) {
        sandbox.git({"worktree", "prune"});
        sandbox.git({"worktree", "add", tree.string(), node.branch});
    };
    struct Case {
        const char* title;
        std::function<void(const fs::path&)> spoil;
        std::function<std::string(const fs::path&, const Experiment&)> says;
        std::function<void(const fs::path&, const Experiment&)> mend;
    } cases[] = {
        {"Removed", [&](const fs::path& tree) { fs::remove_all(tree); }, gone, addAgain},
        {"Pruned",
         [&](const fs::path& tree) {
             fs::remove_all(tree);
             sandbox.git({"worktree", "prune"});
         },
         gone, addAgain},
        {"Checked out in the project folder",
         [&](const fs::path& tree) {
             fs::remove_all(tree);
             sandbox.git({"worktree", "prune"});
             sandbox.git({"checkout", "--quiet", "tollin/checked-out-in-the-project-folder"});
         },
         [&](const fs::path& tree, const Experiment& node) {
             return "The worktree of " + node.title + " at " + tree.string() + " is gone and " +
                    node.branch + " is checked out at " + sandbox.repository().string() +
                    ", so nothing was committed. Check out another branch there, make the "
                    "worktree again with `git worktree prune` and `git worktree add " +
                    tree.string() + " " + node.branch + "`, and call run_experiment again.";
         },
         [&](const fs::path& tree, const Experiment& node) {
             sandbox.git({"checkout", "--quiet", "main"});
             addAgain(tree, node);
         }},
        {"Moved",
         [&](const fs::path& tree) {
             sandbox.writeFile(tree / "pending.txt", "uncommitted work\n");
             sandbox.git({"worktree", "move", tree.string(), moved.string()});
         },
         [&](const fs::path& tree, const Experiment&) {
             return "The worktree of Moved is no longer at " + tree.string() + ": git has it at " +
                    moved.string() +
                    ", so nothing was committed. Move it back with `git worktree move " +
                    moved.string() + " " + tree.string() + "` and call run_experiment again.";
         },
         [&](const fs::path& tree, const Experiment&) {
             sandbox.git({"worktree", "move", moved.string(), tree.string()});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Experiment node = baseline("true", c.title);
        const fs::path tree = lab.worktree(node);
        const std::string tip = sandbox.git({"rev-parse", node.branch});
        c.spoil(tree);
        EXPECT_EQ(labErrorOf([&] { lab.startRun(node.id, 0); }),
                  LabError("worktree_missing", c.says(tree, node)));
        EXPECT_EQ(sandbox.git({"rev-parse", node.branch}), tip);
        EXPECT_TRUE(store->experimentRuns(node.id).empty());

        c.mend(tree, node);
        tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
        EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    }
    // The moved worktree's pending work came back with it and was the run's.
    EXPECT_EQ(sandbox.git({"show", "tollin/moved:pending.txt"}), "uncommitted work");
}

// The commands of those refusals are run in a shell, by the agent or the person. A project folder
// is often named after its project, spaces and quotes and all: it must stay one word there.
TEST_F(LabRuns, TheCommandsThatBringAWorktreeBackWorkInAFolderWithSpacesAndQuotes)
{
    const fs::path folder = sandbox.root() / "Jo's first project $HOME";
    sandbox.git({"clone", "--quiet", sandbox.repository().string(), folder.string()},
                sandbox.root());
    const Project named = store->createProject("Jo's first project", {folder.string()});
    const Lab namedLab{store, named, lab.runsFolder, lab.tools};
    const fs::path moved = sandbox.root() / "moved away";
    const struct {
        const char* title;
        std::function<void(const fs::path&)> spoil;
    } cases[] = {
        {"Removed", [](const fs::path& tree) { fs::remove_all(tree); }},
        {"Moved",
         [&](const fs::path& tree) {
             sandbox.git({"worktree", "move", tree.string(), moved.string()}, folder);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Experiment node =
            namedLab.createExperiment(c.title, "", std::nullopt, "true", std::nullopt);
        c.spoil(namedLab.worktree(node));
        const LabError error = labErrorOf([&] { namedLab.startRun(node.id, 0); });
        ASSERT_EQ(error.code(), "worktree_missing");

        // Each command between backticks, as a shell in the project folder is given it.
        const std::string& message = error.message();
        for (size_t open = message.find('`'); open != std::string::npos;) {
            const size_t close = message.find('`', open + 1);
            ASSERT_NE(close, std::string::npos);
            ProcessStart start;
            start.executable = "/bin/sh";
            start.arguments = {"-c", message.substr(open + 1, close - open - 1)};
            start.environment = processEnvironment();
            start.directory = folder;
            const ProcessOutput output = runProcess(start);
            EXPECT_EQ(output.exitCode, 0) << start.arguments[1] << ": " << output.error;
            open = message.find('`', close + 1);
        }
        EXPECT_EQ(waitForEnd(namedLab.startRun(node.id, 0).id).status,
                  tollin::Run::Status::succeeded);
    }
}

// A person who merged or cherry-picked into the node's worktree by hand and stopped at a
// conflict: the start must not conclude that with the conflict markers staged and committed.
TEST_F(LabRuns, AWorktreeInTheMiddleOfAMergeIsRefusedAndLeftAsItWas)
{
    struct Case {
        const char* title;
        const char* command;
        const char* marker; // the file in the worktree's git folder that must stay
        const char* says;
    } cases[] = {
        {"Merging", "merge", "MERGE_HEAD",
         "The worktree of Merging is in the middle of a merge, so nothing was committed. Finish "
         "it, or undo it with `git merge --abort` there, and call run_experiment again."},
        {"Picking", "cherry-pick", "CHERRY_PICK_HEAD",
         "The worktree of Picking is in the middle of a cherry-pick, so nothing was committed. "
         "Finish it, or undo it with `git cherry-pick --abort` there, and call run_experiment "
         "again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Experiment node = baseline("true", c.title);
        const fs::path tree = lab.worktree(node);
        // The same new file with other lines on a side branch and on the node's branch.
        sandbox.git({"switch", "--quiet", "-c", std::string("side-") + c.command}, tree);
        sandbox.writeFile(tree / "notes.txt", "theirs\n");
        sandbox.git({"add", "notes.txt"}, tree);
        sandbox.git({"commit", "--quiet", "-m", "theirs"}, tree);
        sandbox.git({"switch", "--quiet", node.branch}, tree);
        sandbox.writeFile(tree / "notes.txt", "ours\n");
        sandbox.git({"add", "notes.txt"}, tree);
        sandbox.git({"commit", "--quiet", "-m", "ours"}, tree);
        const std::string nodeTip = sandbox.git({"rev-parse", node.branch});
        ProcessStart stopped;
        stopped.executable = "/usr/bin/git";
        stopped.arguments = {"-C", tree.string(), c.command, std::string("side-") + c.command};
        stopped.environment = processEnvironment();
        ASSERT_NE(runProcess(stopped).exitCode, 0); // the conflict stops it
        const std::string conflicted = *readFile(tree / "notes.txt");

        LabError error = labErrorOf([&] { lab.startRun(node.id, 0); });
        EXPECT_EQ(error.code(), "worktree_busy");
        EXPECT_EQ(error.message(), c.says);
        EXPECT_EQ(sandbox.git({"rev-parse", node.branch}), nodeTip);
        EXPECT_TRUE(fs::exists(sandbox.git({"rev-parse", "--path-format=absolute", "--git-path",
                                            c.marker},
                                           tree)));
        EXPECT_EQ(sandbox.git({"ls-files", "--unmerged", "--", "notes.txt"}, tree).empty(), false);
        EXPECT_EQ(readFile(tree / "notes.txt"), conflicted);
    }
    EXPECT_TRUE(lab.runs().empty());
}

// A `git stash pop` that stops at a conflict keeps no state of an operation to finish, only the
// conflicted files: the start must not stage them as resolved, markers and all.
TEST_F(LabRuns, ConflictsAStashLeftAreRefusedAndLeftAsTheyWere)
{
    Experiment node = baseline("true", "Popped");
    const fs::path tree = lab.worktree(node);
    sandbox.writeFile(tree / "notes.txt", "base\n");
    sandbox.writeFile(tree / "other.txt", "base\n");
    sandbox.git({"add", "--all"}, tree);
    sandbox.git({"commit", "--quiet", "-m", "base"}, tree);
    sandbox.writeFile(tree / "notes.txt", "stashed\n");
    sandbox.writeFile(tree / "other.txt", "stashed\n");
    sandbox.git({"stash", "--quiet"}, tree);
    sandbox.writeFile(tree / "notes.txt", "committed\n");
    sandbox.writeFile(tree / "other.txt", "committed\n");
    sandbox.git({"commit", "--quiet", "--all", "-m", "committed"}, tree);
    const std::string nodeTip = sandbox.git({"rev-parse", node.branch});
    ProcessStart pop;
    pop.executable = "/usr/bin/git";
    pop.arguments = {"-C", tree.string(), "stash", "pop"};
    pop.environment = processEnvironment();
    ASSERT_NE(runProcess(pop).exitCode, 0); // the conflict stops it
    const std::string conflicted = *readFile(tree / "notes.txt");

    EXPECT_EQ(labErrorOf([&] { lab.startRun(node.id, 0); }),
              LabError("worktree_busy",
                       "The worktree of Popped has conflicts left unresolved in notes.txt, "
                       "other.txt, so nothing was committed. Resolve them, mark them with `git "
                       "add` there, and call run_experiment again."));
    EXPECT_EQ(sandbox.git({"rev-parse", node.branch}), nodeTip);
    EXPECT_FALSE(sandbox.git({"ls-files", "--unmerged"}, tree).empty());
    EXPECT_EQ(readFile(tree / "notes.txt"), conflicted);
    EXPECT_EQ(sandbox.git({"stash", "list"}, tree).empty(), false);
    EXPECT_TRUE(lab.runs().empty());

    // Resolved, the work runs.
    sandbox.writeFile(tree / "notes.txt", "resolved\n");
    sandbox.writeFile(tree / "other.txt", "resolved\n");
    sandbox.git({"add", "--all"}, tree);
    EXPECT_EQ(waitForEnd(lab.startRun(node.id, 0).id).status, tollin::Run::Status::succeeded);
    EXPECT_EQ(sandbox.git({"show", node.branch + ":notes.txt"}), "resolved");
}

// A project cloned into the worktree is a repository of its own: the node's commit records only
// the commit it has checked out, and the snapshot holds that commit's files. A file changed
// there and not committed would be left out of the run without a word, which would then answer
// for code nobody wrote. What a build leaves there untracked does not stop a run.
TEST_F(LabRuns, ChangesInsideARepositoryOfItsOwnInTheWorktreeAreRefusedUntilCommittedThere)
{
    const fs::path upstream = sandbox.root() / "upstream";
    sandbox.git({"init", "--quiet", upstream.string()}, sandbox.root());
    sandbox.writeFile(upstream / "model.py", "print(1)\n");
    sandbox.git({"add", "--all"}, upstream);
    sandbox.git({"commit", "--quiet", "-m", "upstream"}, upstream);

    Experiment node = baseline("cat 'nano gpt/model.py'");
    const fs::path clone = lab.worktree(node) / "nano gpt";
    sandbox.git({"clone", "--quiet", upstream.string(), clone.string()}, sandbox.root());
    sandbox.writeFile(clone / "model.py", "print(2)\n");
    sandbox.writeFile(lab.worktree(node) / "train.py", "pending work\n");

    const std::string says =
        "The worktree of Baseline has changes inside nano gpt, a repository of its own, that its "
        "commit does not hold: the run would take the commit checked out there and leave them "
        "out, so it was not started. Commit them there (or undo them) and call run_experiment "
        "again.";
    // Asked again with nothing else pending, it does not speak of a commit.
    for (const std::string& committed : {" The rest of the pending work was committed.", ""}) {
        const LabError refused = labErrorOf([&] { lab.startRun(node.id, 0); });
        EXPECT_EQ(refused.code(), "nested_changes");
        EXPECT_EQ(refused.message(), says + committed);
    }
    EXPECT_EQ(sandbox.git({"show", node.branch + ":train.py"}), "pending work");
    EXPECT_TRUE(lab.runs().empty());
    EXPECT_TRUE(!fs::exists(lab.runsFolder) || fs::is_empty(lab.runsFolder));

    sandbox.git({"commit", "--quiet", "--all", "-m", "agent's change"}, clone);
    sandbox.writeFile(clone / "model.pyc", "built\n");
    tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(readFile(run.logURL()), "print(2)\n");

    // One that git cannot read stops no run, as before it was looked into.
    sandbox.writeFile(clone / ".git" / "index", "not an index");
    EXPECT_EQ(waitForEnd(lab.startRun(node.id, 0).id).status, tollin::Run::Status::succeeded);
}

TEST_F(LabRuns, ProjectFolderWhoseNameIsNotUTF8Runs)
{
    // Git names the folders by their bytes; a name read as text no longer finds them.
    const fs::path folder = sandbox.root() / "caf\xe9 project";
    sandbox.git({"init", "--quiet", "-b", "main", folder.string()}, sandbox.root());
    sandbox.writeFile(folder / "train.py", "print(1)\n");
    sandbox.git({"add", "--all"}, folder);
    sandbox.git({"commit", "--quiet", "-m", "code"}, folder);
    Project latin = store->createProject("latin", {folder.string()});
    Lab latinLab{store, latin, lab.runsFolder, lab.tools};

    Experiment node =
        latinLab.createExperiment("Baseline", "", std::nullopt, "cat pending.txt", std::nullopt);
    sandbox.writeFile(latinLab.worktree(node) / "pending.txt", "uncommitted work\n");
    tollin::Run run = waitForEnd(latinLab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(readFile(run.logURL()), "uncommitted work\n");
    EXPECT_EQ(sandbox.git({"log", "-1", "--format=%s", node.branch}, folder), "Baseline: run 1");
}

// A title is the agent's text and may hold a NUL, which no argument of git can carry: the run's
// commit still names the node, with a space in its place.
TEST_F(LabRuns, ATitleHoldingANulStillCommitsAndRuns)
{
    using namespace std::string_literals;
    Experiment node = baseline("cat pending.txt", "Base\0line"s);
    sandbox.writeFile(lab.worktree(node) / "pending.txt", "uncommitted work\n");
    tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(readFile(run.logURL()), "uncommitted work\n");
    EXPECT_EQ(sandbox.git({"log", "-1", "--format=%s", node.branch}), "Base line: run 1");
}

TEST_F(LabRuns, ATagNamedLikeTheNodesBranchDoesNotStopItsRun)
{
    Experiment node = baseline("cat pending.txt");
    sandbox.git({"tag", node.branch});
    sandbox.writeFile(lab.worktree(node) / "pending.txt", "uncommitted work\n");
    tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(readFile(run.logURL()), "uncommitted work\n");
    EXPECT_EQ(run.commit, sandbox.git({"rev-parse", "refs/heads/" + node.branch}));
}

TEST_F(LabRuns, LaunchFailureFailsTheRunAtOnce)
{
    Experiment node = baseline();
    Lab broken = lab;
    broken.tools = sandbox.root() / "missing-tools";
    LabError error = labErrorOf([&] { broken.startRun(node.id, 0); });
    EXPECT_EQ(error.code(), "launch_failed");
    EXPECT_EQ(error.message(), "Run 1 could not start: Failure(executable: \"" +
                                   broken.tools.string() + "\", code: 2)");
    tollin::Run run = *store->run(lab.findRun("1").id);
    EXPECT_EQ(run.status, tollin::Run::Status::failed);
    EXPECT_TRUE(run.endedAt);
}

// The snapshot is exported before the run's row is made. A store that refuses the row (a full
// disk, a database locked past its timeout) leaves no run that could name the folder: the
// snapshot, as large as the commit's files, must not stay behind where nothing finds it again.
TEST_F(LabRuns, AStartWhoseRowCannotBeStoredLeavesNoSnapshotBehind)
{
    Experiment node = baseline("cat pending.txt");
    sandbox.writeFile(lab.worktree(node) / "pending.txt", "uncommitted work\n");
    const auto refuseRuns = [&](bool refuse) {
        Database raw(store->url(), {});
        raw.write([&](Connection& c) {
            c.execute(refuse ? "CREATE TRIGGER refuse_runs BEFORE INSERT ON run BEGIN "
                               "SELECT RAISE(ABORT, 'database or disk is full'); END"
                             : "DROP TRIGGER refuse_runs");
        });
    };
    for (const std::int64_t maximum : {0, 2}) {
        SCOPED_TRACE(maximum);
        refuseRuns(true);
        EXPECT_THROW(lab.startRun(node.id, maximum), DatabaseError);
        refuseRuns(false);
        EXPECT_TRUE(lab.runs().empty());
        EXPECT_TRUE(!fs::exists(lab.runsFolder) || fs::is_empty(lab.runsFolder));
    }
    // The pending work was committed once, and the next start runs it.
    EXPECT_EQ(sandbox.git({"log", "-1", "--format=%s", node.branch}), "Baseline: run 1");
    tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(readFile(run.logURL()), "uncommitted work\n");
}

// A run command is handed to the shell as one argument, which Linux holds to 128 KiB. A long
// one (a script written out inline) runs; one past the limit cannot start, and the log says why
// rather than giving only the error's number.
TEST_F(LabRuns, ALongCommandRunsAndOneTooLongForTheShellIsToldAsSuch)
{
    const std::string echo = "echo " + std::string(100'000, 'a') + " | wc -c";
    Experiment node = baseline(echo, "Long");
    tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(readFile(run.logURL()), "100001\n");

    const std::string tooLong = "echo " + std::string(140'000, 'a');
    node = baseline(tooLong, "Too long");
    run = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::failed);
    EXPECT_EQ(run.exitCode, std::nullopt);
    EXPECT_THAT(readFile(run.logURL()).value_or(""),
                EndsWith(", code: 7)\nTollin: the run's command is 140005 bytes long, more "
                         "than the 128 KiB that a program's argument may hold. Put the long part "
                         "in a file of the repository, such as a script that the command runs.\n"));
}

// The run starts in a login shell, whose profile may set PATH afresh (Debian's /etc/profile
// does): the command still finds the programs on the PATH the run was given, the agent's own, as
// from a virtual environment, and ahead of any program of the same name the profile's PATH holds.
// What the profile added stays behind it.
TEST_F(LabRuns, TheCommandFindsTheProgramsOfThePathItWasGiven)
{
    // The profiles below are those of the shells that read a POSIX command line.
    const std::string shell = fs::path(loginShell()).filename();
    if (shell != "bash" && shell != "zsh" && shell != "sh" && shell != "dash")
        GTEST_SKIP() << "the login shell " << shell << " reads no profile written here";
    test::TemporaryFolder home;
    const fs::path venv = home.path() / "Jo's venv" / "bin";
    const fs::path profileBin = home.path() / "profile-bin";
    const std::string given = venv.string() + ":" + std::getenv("PATH");
    const std::string profilePath = profileBin.string() + ":/usr/bin:/bin";
    for (const char* profile : {".profile", ".bash_profile", ".zprofile"})
        test::writeTestFile(home.path() / profile, "PATH='" + profilePath + "'; export PATH\n");
    for (const fs::path& folder : {venv, profileBin}) {
        test::writeTestFile(folder / "python",
                            "#!/bin/sh\necho " + folder.filename().string() + " python\n");
        fs::permissions(folder / "python", fs::perms::owner_all);
    }
    test::ScopedEnvironment homeVariable("HOME", home.path().c_str());
    test::ScopedEnvironment pathVariable("PATH", given.c_str());

    Experiment node = baseline(R"(python; echo "$PATH")");
    tollin::Run run = waitForEnd(lab.startRun(node.id, 0).id);
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_EQ(readFile(run.logURL()), "bin python\n" + given + ":" + profilePath + "\n");
}

// An agent that ends its tools server with SIGTERM (as clients do when the server does not exit
// at once, and as closing the agent's process group does), or the terminal of a server started by
// hand closing (SIGHUP) or interrupting it (SIGINT), must not catch it halfway through a change:
// the node being created is finished, or nothing of it is left.
TEST_F(LabRuns, AnEndingSignalLetsTheChangeUnderWayFinish)
{
    // The worktree's checkout runs this hook, which says when the create is halfway and holds it
    // there for a moment.
    const fs::path halfway = sandbox.root() / "halfway";
    const fs::path hook = sandbox.repository() / ".git/hooks/post-checkout";
    sandbox.writeFile(hook, "#!/bin/sh\ntouch '" + halfway.string() + "'\nsleep 1\n");
    fs::permissions(hook, fs::perms::owner_all);

    // SIGTERM ends the session as the end of its input does, the others by them. A terminal that
    // closes ends the input as well: the two ends meet, and whichever comes first decides.
    const struct {
        int number;
        bool endsInput;
        std::string title;
        std::string branch;
        std::vector<int> statuses;
    } signals[] = {{SIGTERM, false, "Term", "tollin/term", {0}},
                   {SIGHUP, false, "Hup", "tollin/hup", {128 + SIGHUP}},
                   {SIGINT, false, "Int", "tollin/int", {128 + SIGINT}},
                   {SIGHUP, true, "Hangup", "tollin/hangup", {0, 128 + SIGHUP}}};
    std::vector<std::string> created;
    for (const auto& signal : signals) {
        SCOPED_TRACE(signal.title);
        fs::remove(halfway);
        ToolsServer server({"mcp", "--db", store->url().string(), "--project", project.id, "--runs",
                            lab.runsFolder.string()});
        server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                    R"("create_experiment","arguments":{"title":")" +
                    signal.title + R"(","run_command":"true"}}})");
        // A sanitized server takes seconds to start on a busy machine: the bound is generous.
        for (int i = 0; i < 3000 && !fs::exists(halfway); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(halfway));
        server.signal(signal.number);
        if (signal.endsInput)
            server.endInput();
        EXPECT_THAT(server.waitForExit(), ::testing::AnyOfArray(signal.statuses));

        // Every branch the creates made has its node.
        created.push_back(signal.branch);
        const std::string branches =
            sandbox.git({"branch", "--list", "tollin/*", "--format=%(refname:short)"});
        std::vector<std::string> nodes;
        for (const Experiment& node : lab.experiments())
            nodes.push_back(node.branch);
        std::sort(nodes.begin(), nodes.end());
        std::vector<std::string> expected = created;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(nodes, expected) << branches;
        EXPECT_THAT(branches, HasSubstr(created.back()));
    }
}

// A server started with SIGHUP ignored (under nohup) keeps serving when its terminal closes.
TEST_F(LabRuns, AServerStartedUnderNohupOutlivesItsTerminal)
{
    ToolsServer server({"-c", "trap '' HUP; exec \"$0\" \"$@\"", TOLLIN_TOOLS_PATH, "mcp", "--db",
                        store->url().string(), "--project", project.id, "--runs",
                        lab.runsFolder.string()},
                       "/bin/sh");
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(server.receive(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    server.signal(SIGHUP);
    // Time for the signal to end a server that took it; one that did would not answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    EXPECT_EQ(server.receive(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST_F(LabRuns, TwoServersStartingOneNodeAtOnceStartItOnce)
{
    for (int trial = 1; trial <= 3; ++trial) {
        SCOPED_TRACE(trial);
        Experiment node = baseline("sleep 1234", "Node " + std::to_string(trial));
        const std::vector<std::string> arguments =
            serverArguments(sandbox.root() / "settings.toml");
        ToolsServer first(arguments), second(arguments);
        const std::string call =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_experiment",)"
            R"("arguments":{"experiment_id":")" + node.id + R"("}}})";
        first.send(call);
        second.send(call);
        const std::string answers = first.receive() + "\n" + second.receive();
        EXPECT_THAT(answers, HasSubstr("Run " + std::to_string(trial) + " started"));
        EXPECT_THAT(answers, HasSubstr("already_running: Run " + std::to_string(trial) + " of"));

        std::vector<tollin::Run> runs;
        for (const tollin::Run& run : lab.runs()) {
            if (run.experimentID == node.id)
                runs.push_back(run);
        }
        ASSERT_EQ(runs.size(), 1u);
        lab.cancelRun(runs.front().id);
        waitForEnd(runs.front().id, std::chrono::seconds(20));
    }
}

// Three agents, each with its own server, make a child of one node under one title at the same
// moment while a fourth starts the parent: every child gets a name, a branch and a worktree of its
// own, and the parent's run starts.
TEST_F(LabRuns, ServersCreatingOneChildTitleAtOnceEachGetANode)
{
    const std::vector<std::string> arguments = serverArguments(sandbox.root() / "settings.toml");
    const Experiment parent = baseline("true", "Parent");
    for (int trial = 1; trial <= 4; ++trial) {
        SCOPED_TRACE(trial);
        const std::string title = "Child " + std::to_string(trial);
        std::vector<std::unique_ptr<ToolsServer>> servers;
        for (int i = 0; i < 4; ++i)
            servers.push_back(std::make_unique<ToolsServer>(arguments));
        for (int i = 0; i < 3; ++i)
            servers[i]->send(
                R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_experiment",)"
                R"("arguments":{"title":")" +
                title + R"(","parent_id":")" + parent.id + R"("}}})");
        sandbox.writeFile(lab.worktree(parent) / ("change-" + std::to_string(trial)), "x");
        servers[3]->send(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_experiment",)"
            R"("arguments":{"experiment_id":")" +
            parent.id + R"("}}})");
        std::string answers;
        for (auto& server : servers)
            answers += server->receive() + "\n";
        std::size_t created = 0;
        for (std::size_t at = answers.find("Created " + title); at != std::string::npos;
             at = answers.find("Created " + title, at + 1))
            ++created;
        EXPECT_EQ(created, 3u) << answers;
        EXPECT_THAT(answers, HasSubstr("Run " + std::to_string(trial) + " started")) << answers;
        const std::string slug = "child-" + std::to_string(trial);
        for (const std::string& taken : {slug, slug + "-2", slug + "-3"})
            EXPECT_EQ(sandbox.git({"symbolic-ref", "--short", "HEAD"},
                                  sandbox.repository() / ".tollin/worktrees" / taken),
                      "tollin/" + taken);
        waitForEnd(lab.findRun(std::to_string(trial)).id, std::chrono::seconds(20));
    }
}

TEST_F(LabRuns, TwoServersStartingTwoNodesAtOnceKeepToTheLimit)
{
    const fs::path settings = sandbox.root() / "limit.toml";
    sandbox.writeFile(settings, "[experiments]\nmax_runs = 1\n");
    const std::vector<std::string> arguments = serverArguments(settings);
    auto call = [](const Experiment& node) {
        return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_experiment",)"
               R"("arguments":{"experiment_id":")" +
               node.id + R"("}}})";
    };
    for (int trial = 1; trial <= 3; ++trial) {
        SCOPED_TRACE(trial);
        Experiment one = baseline("sleep 1234", "One " + std::to_string(trial));
        Experiment two = baseline("sleep 1234", "Two " + std::to_string(trial));
        ToolsServer first(arguments), second(arguments);
        first.send(call(one));
        second.send(call(two));
        const std::string answers = first.receive() + "\n" + second.receive();
        EXPECT_THAT(answers, HasSubstr(" started ("));
        EXPECT_THAT(answers, HasSubstr("too_many_runs: 1 run is going"));

        std::vector<tollin::Run> live;
        for (const tollin::Run& run : lab.runs()) {
            if (run.status == tollin::Run::Status::queued ||
                run.status == tollin::Run::Status::running)
                live.push_back(run);
        }
        EXPECT_EQ(live.size(), 1u);
        for (const tollin::Run& run : live) {
            lab.cancelRun(run.id);
            waitForEnd(run.id, std::chrono::seconds(20));
        }
    }
}

} // namespace
} // namespace tollin
