/*
 * Checks how ProjectStore keeps experiments and their runs in SQLite: list order, run numbers,
 * status changes, rows it cannot read, snapshot reads and the change stamp. The fixture supplies
 * the store, a project, a folder and makeExperiment, while raw opens a Database of its own on the
 * data, used to plant or inspect rows without going through the store. Two tests race several
 * processes through forkStores, each with its own ProjectStore on one file, and then check the
 * outcome through the parent's store. Expected values come from the objects the store returned,
 * from SQL run through raw, or from literals.
 */
#include <algorithm>
#include <limits>
#include <numeric>

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include "StoreFixture.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::expectChildrenSucceeded;

class ExperimentRuns : public test::StoreFixture {};

// Runs `body` in a child process that opens its own store on the same file; the children start
// together once all are forked.
template <typename Body>
std::vector<pid_t> forkStores(int count, const fs::path& url, Body body)
{
    // The store is opened inside the child, since an SQLite connection must not cross a fork, and
    // before together(), so that the time spent opening it does not spread out the starts. The
    // body runs after that meeting point, when the processes really compete.
    return test::forkTogether(count, [&](int index, const std::function<void()>& together) {
        ProjectStore store(url);
        together();
        body(store, index);
    });
}

TEST_F(ExperimentRuns, ExperimentsReadBackInCreationOrder)
{
    Experiment baseline = makeExperiment("baseline");
    Experiment child = makeExperiment("lr", baseline.id);
    // Set on the local object alone: makeExperiment has already stored the child without a
    // conversation. The copy made next takes this id along and is the one inserted with it.
    child.conversationID = newId();
    Experiment withConversation = child;
    withConversation.id = newId();
    withConversation.slug = "lr2";
    withConversation.createdAt = child.createdAt; // same tick: insertion order decides
    store.insertExperiment(withConversation);

    EXPECT_TRUE(baseline.isBaseline());
    EXPECT_FALSE(child.isBaseline());
    // Brings the local object back to what was stored, so that it can be compared with the row
    // read below.
    child.conversationID.reset();
    EXPECT_THAT(store.experiments(project.id), ElementsAre(baseline, child, withConversation));
    EXPECT_EQ(store.experiment(withConversation.id), withConversation);
    // Reading an unknown id gives nullopt, while the setters for notes and archive throw for one.
    EXPECT_EQ(store.experiment(newId()), std::nullopt);

    // A second node with the same slug in one project is refused by the schema.
    EXPECT_THROW(makeExperiment("baseline"), DatabaseError);
}

TEST_F(ExperimentRuns, NotesAndArchiveOfUnknownNodeThrowNotFound)
{
    Experiment node = makeExperiment("baseline");
    store.setExperimentNotes(node.id, "try a lower learning rate");
    store.setExperimentNotes(node.id, "try a lower learning rate"); // same value: still found
    store.setExperimentArchived(node.id, true);
    Experiment read = *store.experiment(node.id);
    EXPECT_EQ(read.notes, "try a lower learning rate");
    EXPECT_TRUE(read.archived);

    const std::string missing = newId();
    // The exception is caught by hand so that both its value and its text can be checked; the text
    // names the missing id in quotes.
    try {
        store.setExperimentNotes(missing, "x");
        FAIL();
    } catch (const ExperimentStoreError& error) {
        EXPECT_EQ(error, ExperimentStoreError::notFound(missing));
        EXPECT_EQ(std::string(error.what()), "notFound(\"" + missing + "\")");
    }
    EXPECT_THROW(store.setExperimentArchived(missing, true), ExperimentStoreError);
}

TEST_F(ExperimentRuns, UnreadableRowsAreSkipped)
{
    Experiment node = makeExperiment("baseline");
    // Inside a fixture the bare name Run finds the member function testing::Test::Run, so the type
    // is written tollin::Run. Before a :: the language ignores functions, which is why Run::Status
    // also works unqualified further down.
    tollin::Run run = store.createRun(newId(), node, "abc", folder / "runs" / "r1");
    // Plants rows the store would not write: a parent_id that refers to no experiment, an id that
    // is no UUID, and a status in the wrong case. The known word is "running", so "Running" does
    // not match.
    raw(false).write([&](Connection& c) {
        c.execute("INSERT INTO experiment (id, project_id, parent_id, slug, branch, title, "
                  "run_command, created_at) VALUES (?, ?, 'not-a-uuid', 's2', 'b', 't', 'c', 1)",
                  {newId(), project.id});
        c.execute("INSERT INTO experiment (id, project_id, slug, branch, title, run_command, "
                  "created_at) VALUES ('bad', ?, 's3', 'b', 't', 'c', 2)",
                  {project.id});
        c.execute("UPDATE run SET status = 'Running' WHERE id = ?", {run.id});
    });
    auto experiments = store.experiments(project.id);
    // Three experiments are stored. The one with the id 'bad' is left out, but a bad parent_id
    // costs a row just its parent, which leaves the baseline and s2.
    ASSERT_EQ(experiments.size(), 2u);
    EXPECT_TRUE(experiments[1].isBaseline()); // a parent that is not a UUID reads as none

    // A run whose status is no known word is left out everywhere...
    EXPECT_THAT(store.runs(project.id), IsEmpty());
    EXPECT_THAT(store.activeRuns(), IsEmpty());
    EXPECT_EQ(store.run(run.id), std::nullopt);
    EXPECT_EQ(store.runByNumber(1, project.id), std::nullopt);
    // ...but still counts for the next number and takes a cancel request.
    EXPECT_EQ(store.createRun(newId(), node, "abc", folder / "r2").number, 2);
    store.requestCancel(run.id);
    // The flag is read with plain SQL because store.run gives nothing for this run.
    EXPECT_EQ(raw().read([&](Connection& c) {
        return c.fetchValue("SELECT cancel_requested FROM run WHERE id = ?", {run.id});
    }),
              SqlValue(std::int64_t{1}));
}

// The lists read every row as the read of that one row does, and leave out the rows it leaves
// out: rows of awkward values, as another build or a hand may have written them.
TEST_F(ExperimentRuns, ListsReadAwkwardRowsAsTheReadOfOneRowDoes)
{
    Experiment node = makeExperiment("baseline");
    // Gives an id in lower-case spelling. The first planted experiment names its parent this way,
    // and the check of its parentID below expects node.id itself.
    const auto lowered = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), ::tolower);
        return text;
    };
    raw(false).write([&](Connection& c) {
        const char* experiment = "INSERT INTO experiment (id, project_id, parent_id, slug, "
                                 "branch, title, notes, run_command, archived, conversation_id, "
                                 "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        // The first three rows are readable: 2 counts as archived, a parent that is no UUID reads
        // as none, and a blob title reads as text. The other three each break one required field:
        // the id, then archived with 0.5, which is no whole number, then created_at with a word.
        const std::vector<SqlArguments> experiments = {
            {lowered(newId()), project.id, lowered(node.id), "e1", "", "", "", "", std::int64_t{2},
             lowered(newId()), std::int64_t{1}},
            {newId(), project.id, "not-a-uuid", "e2", "b", "t\u00eb\u00df\u00b7\u6771", "n", "c",
             0.0, "", 2.5},
            {newId(), project.id, nullptr, "e3", "b", Blob{"t"}, "n", "c", std::int64_t{0}, nullptr,
             1e300},
            {"bad", project.id, nullptr, "e4", "b", "skipped: id", "n", "c", std::int64_t{0},
             nullptr, 3.0},
            {newId(), project.id, nullptr, "e5", "b", "skipped: archived", "n", "c", 0.5, nullptr,
             4.0},
            {newId(), project.id, nullptr, "e6", std::int64_t{1}, "skipped: created_at", "n", "c",
             std::int64_t{0}, nullptr, "soon"},
        };
        for (const SqlArguments& row : experiments)
            c.execute(experiment, row);

        const char* run = "INSERT INTO run (id, experiment_id, project_id, number, status, "
                          "commit_sha, command, directory, pid, exit_code, result, "
                          "cancel_requested, created_at, ended_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                          "?, ?, ?, ?, ?, ?)";
        const std::int64_t big = std::int64_t{1} << 62;
        // The readable runs have the numbers 1, 2^62, 7.0 and 8. The others fail on the number
        // (3.5 and "twelve"), the id, the status, created_at or the experiment id. The pid and
        // exit code values lie at the limits of 32 bits or one step past them: 2147483647 is kept,
        // while 2147483648 reads as no pid and the run stays.
        const std::vector<SqlArguments> runs = {
            {newId(), node.id, project.id, std::int64_t{1}, "queued", "", "", "", nullptr, nullptr,
             nullptr, std::int64_t{0}, 1.0, nullptr},
            {lowered(newId()), lowered(node.id), project.id, big, "running", "abc",
             "python tr\u00e4in.py \u00b7 \u6771\u4eac", "/r\u00e9sultats",
             std::int64_t{2147483647}, std::int64_t{-2147483648LL}, "{\"loss\":1}", std::int64_t{2},
             std::int64_t{5}, 1e300},
            {newId(), node.id, project.id, 7.0, "failed", "abc", "c", "/d",
             std::int64_t{2147483648LL}, 3.0, Blob{"hi"}, std::int64_t{0}, 2.0, -0.0},
            {newId(), node.id, project.id, std::int64_t{8}, "cancelled", "abc", "c", "/d", 1.5,
             std::int64_t{-2147483649LL}, "", std::int64_t{1}, 3.0, 4.0},
            {newId(), node.id, project.id, 3.5, "failed", "skipped: number", "c", "/d", nullptr,
             nullptr, nullptr, std::int64_t{0}, 4.0, nullptr},
            {newId(), node.id, project.id, "twelve", "failed", "skipped: number", "c", "/d",
             nullptr, nullptr, nullptr, std::int64_t{0}, 4.0, nullptr},
            {"bad", node.id, project.id, std::int64_t{13}, "failed", "skipped: id", "c", "/d",
             nullptr, nullptr, nullptr, std::int64_t{0}, 4.0, nullptr},
            {newId(), node.id, project.id, std::int64_t{14}, "Failed", "skipped: status", "c", "/d",
             nullptr, nullptr, nullptr, std::int64_t{0}, 4.0, nullptr},
            {newId(), node.id, project.id, std::int64_t{16}, "failed", "skipped: created_at", "c",
             "/d", nullptr, nullptr, nullptr, std::int64_t{0}, "soon", nullptr},
            {newId(), "x", project.id, std::int64_t{17}, "failed", "skipped: experiment", "c", "/d",
             nullptr, nullptr, nullptr, std::int64_t{0}, 4.0, nullptr},
        };
        for (const SqlArguments& row : runs)
            c.execute(run, row);
    });

    // What the read of each single row gives, in the list's order.
    const auto ids = [&](const char* sql) {
        std::vector<std::string> ids;
        for (const Row& row : raw().read([&](Connection& c) { return c.fetchAll(sql); }))
            ids.push_back(*row.text("id"));
        return ids;
    };
    std::vector<Experiment> experiments;
    // The sort key matches the list's order. By created_at that is e1 at 1, e2 at 2.5, the
    // baseline with its real creation time, then e3 at 1e300, which is why the checks at the end
    // use the indices 0, 1 and 3.
    for (const std::string& id : ids("SELECT id FROM experiment ORDER BY created_at, rowid"))
        if (auto experiment = store.experiment(id))
            experiments.push_back(*experiment);
    std::vector<tollin::Run> runs;
    for (const std::string& id : ids("SELECT id FROM run ORDER BY number"))
        if (auto run = store.run(id))
            runs.push_back(*run);
    // The expected lists are built by the store's own single reads, so their sizes are pinned
    // first: if those reads rejected everything, the comparisons below would hold between empty
    // lists.
    ASSERT_EQ(experiments.size(), 4u);
    ASSERT_EQ(runs.size(), 4u);

    EXPECT_EQ(store.experiments(project.id), experiments);
    EXPECT_EQ(store.runs(project.id), runs);
    const ProjectStore::ExperimentRecords records = store.experimentRecords(project.id);
    EXPECT_EQ(records.experiments, experiments);
    EXPECT_EQ(records.runs, runs);
    // The fourth run is missing here because its row holds the lower-case spelling of node.id:
    // runs of a node are found by the id as stored.
    EXPECT_EQ(store.experimentRuns(node.id), (std::vector<tollin::Run>{runs[0], runs[1], runs[2]}));
    // Number 1 is queued and number 2^62 is running; 7 has failed and 8 was cancelled, so neither
    // is active.
    EXPECT_EQ(store.activeRuns(), (std::vector<tollin::Run>{runs[0], runs[3]}));

    // A few of the values, so the two reads cannot agree on a wrong answer unseen.
    EXPECT_EQ(runs[1].number, 7);
    // The stored pid is 2147483648, one more than a 32-bit integer holds. It reads as absent
    // instead of wrapping to a negative number.
    EXPECT_EQ(runs[1].pid, std::nullopt);
    EXPECT_EQ(runs[1].exitCode, 3);
    EXPECT_EQ(runs[1].result, "hi");
    EXPECT_EQ(runs[2].result, "");
    // The stored code is -2147483649, one below the 32-bit minimum, so it too reads as absent.
    EXPECT_EQ(runs[2].exitCode, std::nullopt);
    EXPECT_EQ(runs[3].number, std::int64_t{1} << 62);
    EXPECT_EQ(runs[3].pid, 2147483647);
    // The minimum is written as a subtraction because 2147483648 does not fit in an int; this form
    // keeps the whole expression an int.
    EXPECT_EQ(runs[3].exitCode, -2147483647 - 1);
    // The stored flag is 2, so a value other than 0 and 1 also counts as a request.
    EXPECT_TRUE(runs[3].cancelRequested);
    EXPECT_EQ(runs[3].directory, std::filesystem::path("/r\u00e9sultats"));
    EXPECT_EQ(experiments[0].parentID, node.id);
    EXPECT_TRUE(experiments[0].archived);
    EXPECT_EQ(experiments[1].parentID, std::nullopt);
    EXPECT_EQ(experiments[3].title, "t");
    EXPECT_EQ(experiments[3].conversationID, std::nullopt);
}

TEST_F(ExperimentRuns, CreateRunNumbersPerProjectAndCopiesTheCommand)
{
    // Two nodes share one project and a third lives in another, which tells numbering per project
    // from numbering per node or across the whole store.
    Experiment a = makeExperiment("a"), b = makeExperiment("b", a.id);
    Project other = store.createProject("other", {"/o"});
    Experiment c = makeExperiment("c", std::nullopt, other.id);

    const std::string id = newId();
    tollin::Run first = store.createRun(id, a, "0123abc", folder / "runs" / (id + "/"));
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.status, tollin::Run::Status::queued);
    // createRun is given no command; the run takes it from the experiment passed in.
    EXPECT_EQ(first.command, "python train.py");
    EXPECT_EQ(first.commit, "0123abc");
    EXPECT_FALSE(first.pid || first.exitCode || first.result || first.endedAt);
    EXPECT_FALSE(first.cancelRequested);
    EXPECT_EQ(first.directory, folder / "runs" / id); // stored without the trailing slash
    EXPECT_EQ(first.sourceURL(), folder / "runs" / id / "src");
    EXPECT_EQ(store.run(id), first);

    // Numbers go on within the project whichever node the run belongs to: a has 1, b gets 2, a
    // gets 3, and the first run of the other project starts again at 1.
    EXPECT_EQ(store.createRun(newId(), b, "x", folder / "r").number, 2);
    EXPECT_EQ(store.createRun(newId(), a, "x", folder / "r").number, 3);
    EXPECT_EQ(store.createRun(newId(), c, "x", folder / "r").number, 1);
    EXPECT_EQ(store.runByNumber(2, project.id)->experimentID, b.id);
    EXPECT_EQ(store.runs(project.id).size(), 3u);
    // Three runs of this project and one of the other, each still queued, since nothing has
    // started them.
    EXPECT_EQ(store.activeRuns().size(), 4u); // every project
    // A node's own runs, by number, not those of its child or of another project.
    auto numbers = [](const std::vector<tollin::Run>& runs) {
        std::vector<std::int64_t> found;
        for (const tollin::Run& run : runs)
            found.push_back(run.number);
        return found;
    };
    EXPECT_THAT(numbers(store.experimentRuns(a.id)), ElementsAre(1, 3));
    EXPECT_THAT(numbers(store.experimentRuns(b.id)), ElementsAre(2));
    EXPECT_THAT(numbers(store.experimentRuns(c.id)), ElementsAre(1));
    EXPECT_THAT(store.experimentRuns(newId()), IsEmpty());

    // A node that does not exist: the foreign key refuses the run, nothing is stored.
    Experiment ghost = a;
    ghost.id = newId();
    // The copied node carries a valid project and command, so its unknown id is the one thing
    // wrong with it.
    EXPECT_THROW(store.createRun(newId(), ghost, "x", folder / "r"), DatabaseError);
    EXPECT_EQ(store.runs(project.id).size(), 3u);
}

// A project's records are read in one snapshot on a connection of their own: while another
// connection holds the write lock with a node and its run not yet committed, the read neither
// waits nor sees them; once they are committed, it gives what each list's own read gives.
TEST_F(ExperimentRuns, ExperimentRecordsAreOneCommittedSnapshotBesideAWriter)
{
    Experiment baseline = makeExperiment("baseline");
    store.createRun(newId(), baseline, "abc", folder / "r1");
    store.cite(Paper{"W1", "A paper", {}, {}, {}, 1, {}, "https://openalex.org/W1", {}, {}},
               baseline.id, "why");
    // A node and a run in another project, which must stay out of the records read below.
    Experiment elsewhere =
        makeExperiment("elsewhere", std::nullopt, store.createProject("other", {"/o"}).id);
    store.createRun(newId(), elsewhere, "abc", folder / "r2");

    const std::string childID = newId();
    Database other = raw();
    // The store is read inside this body, so the transaction is still open at that moment. A read
    // that waited for the writer could not finish in time, because the writer cannot commit until
    // the body returns.
    other.write([&](Connection& db) {
        db.execute("INSERT INTO experiment (id, project_id, parent_id, slug, branch, title, "
                   "run_command, created_at) VALUES (?, ?, ?, 'child', 'b', 't', 'cmd', 9e9)",
                   {childID, project.id, baseline.id});
        db.execute("INSERT INTO run (id, experiment_id, project_id, number, status, commit_sha, "
                   "command, directory, created_at) VALUES (?, ?, ?, 2, 'queued', 'c', 'cmd', "
                   "'/r3', 9e9)",
                   {newId(), childID, project.id});
        ProjectStore::ExperimentRecords during = store.experimentRecords(project.id);
        EXPECT_THAT(during.experiments, ElementsAre(baseline));
        ASSERT_EQ(during.runs.size(), 1u);
        EXPECT_EQ(during.runs[0].experimentID, baseline.id);
        // The citation was committed before the transaction began, so it belongs to the snapshot
        // even though the new node and run do not.
        EXPECT_EQ(during.citations.size(), 1u);
    });

    // write has returned, so the transaction is committed and a new snapshot contains the child
    // and its run.
    ProjectStore::ExperimentRecords after = store.experimentRecords(project.id);
    EXPECT_EQ(after.experiments, store.experiments(project.id));
    EXPECT_EQ(after.runs, store.runs(project.id));
    EXPECT_EQ(after.citations, store.citations(project.id));
    EXPECT_EQ(after.experiments.size(), 2u);
    EXPECT_EQ(after.runs.size(), 2u);
}

// Numbers written by another program that are not integers, or leave no next integer: the store
// reports a database error instead of letting a type error escape or guessing a number.
TEST_F(ExperimentRuns, CreateRunAfterANumberThatIsNoIntegerFailsWithADatabaseError)
{
    Experiment node = makeExperiment("baseline");
    // One more than 2.5 is 3.5, which is no integer, and one more than the largest 64-bit integer
    // no longer fits. Both must end in SQLITE_MISMATCH.
    const std::pair<const char*, SqlValue> numbers[] = {
        {"a fraction", 2.5},
        {"the largest integer", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [what, number] : numbers) {
        SCOPED_TRACE(what);
        tollin::Run run = store.createRun(newId(), node, "abc", folder / "r");
        // The run is created normally first and its number changed afterwards, so the bad number
        // is the single difference from a usual row.
        raw().write([&](Connection& c) {
            c.execute("UPDATE run SET number = ? WHERE id = ?", {number, run.id});
        });
        int code = 0;
        try {
            store.createRun(newId(), node, "abc", folder / "r");
        } catch (const DatabaseError& error) {
            code = error.primaryCode();
        }
        EXPECT_EQ(code, SQLITE_MISMATCH);
        // Just the run made at the top of the loop is there, so the failed createRun left no row
        // behind.
        EXPECT_EQ(
            raw().read([&](Connection& c) { return c.fetchValue("SELECT count(*) FROM run"); }),
            SqlValue(std::int64_t{1}));
        // Empties the table so that the next case starts without the bad number, and its count of
        // 1 is meaningful again.
        raw().write([&](Connection& c) { c.execute("DELETE FROM run"); });
    }
    // The folder positions read the same way.
    raw().write([&](Connection& c) {
        // With 0.5 as the highest position, the next one would be 1.5, again no integer.
        c.execute("UPDATE project_folder SET position = 0.5 WHERE project_id = ?", {project.id});
    });
    EXPECT_THROW(store.addFolder("/q", project.id), DatabaseError);
    // The refused folder is not in the list, and the one whose position was changed can still be
    // read.
    EXPECT_EQ(store.projects().front().folders, std::vector<std::string>{"/p"});
}

TEST_F(ExperimentRuns, StatusChangesKeepTheFirstFinalStatus)
{
    Experiment node = makeExperiment("baseline");
    // One change applied to a run, with a name for it. Each `apply` also checks what the store
    // returned, so a case tests the answers along the way and not just the row at the end.
    struct Step {
        const char* what;
        std::function<void(ProjectStore&, const std::string&)> apply;
    };
    // `changes`: whether marking it running says that it changed the row.
    auto markRunning = [](std::int32_t pid, bool changes) {
        // Captures by copy, because the returned function runs after the parameters of the outer
        // one are gone.
        return [=](ProjectStore& s, const std::string& id) {
            EXPECT_EQ(s.markRunning(id, pid), changes) << pid;
        };
    };
    // `changes` is the expected answer of finishRun: true for the call that ends the run, false
    // once a final status is in place.
    auto finish = [](tollin::Run::Status status, std::optional<std::int32_t> code,
                     std::optional<std::string> result, bool changes = true) {
        return [=](ProjectStore& s, const std::string& id) {
            EXPECT_EQ(s.finishRun(id, status, code, result), changes) << statusText(status);
        };
    };
    // The steps to apply, followed by the row expected after them. In the third case the run
    // starts with pid 10 and succeeds with code 0; the later failure and the start with pid 12
    // both answer false, so the row keeps success, pid 10 and its result. In the fourth the
    // failure comes first, and the later start and success change nothing.
    struct Case {
        std::vector<Step> steps;
        tollin::Run::Status status;
        std::optional<std::int32_t> pid;
        std::optional<std::int32_t> exitCode;
        std::optional<std::string> result;
    } cases[] = {
        {{{"run", markRunning(10, true)}, {"run again", markRunning(11, false)}},
         tollin::Run::Status::running, 10, std::nullopt, std::nullopt},
        {{{"finish queued", finish(tollin::Run::Status::failed, std::nullopt, std::nullopt)}},
         tollin::Run::Status::failed, std::nullopt, std::nullopt, std::nullopt},
        {{{"run", markRunning(10, true)},
          {"succeed", finish(tollin::Run::Status::succeeded, 0, std::string(R"({"loss":0.1})"))},
          {"reap", finish(tollin::Run::Status::failed, std::nullopt, std::nullopt, false)},
          {"run late", markRunning(12, false)}},
         tollin::Run::Status::succeeded, 10, 0, std::string(R"({"loss":0.1})")},
        {{{"reap", finish(tollin::Run::Status::failed, std::nullopt, std::nullopt)},
          {"supervisor starts late", markRunning(13, false)},
          {"supervisor ends late",
           finish(tollin::Run::Status::succeeded, 0, std::string("{}"), false)}},
         tollin::Run::Status::failed, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets a new run, so a final status reached in one cannot block the steps of the
        // next.
        tollin::Run run = store.createRun(newId(), node, "x", folder / "r");
        for (const Step& step : c.steps)
            step.apply(store, run.id);
        tollin::Run read = *store.run(run.id);
        SCOPED_TRACE(c.steps.front().what);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.pid, c.pid);
        EXPECT_EQ(read.exitCode, c.exitCode);
        EXPECT_EQ(read.result, c.result);
        // An end time is there exactly when the status is final: the case that stops at running
        // must have none.
        EXPECT_EQ(read.endedAt.has_value(), isFinished(c.status));
    }

    // A cancel request on a finished run sets the flag and leaves the status; unknown ids are
    // no error for any status change.
    tollin::Run done = store.runs(project.id).back();
    store.requestCancel(done.id);
    EXPECT_TRUE(store.run(done.id)->cancelRequested);
    EXPECT_EQ(store.run(done.id)->status, done.status);
    store.requestCancel(newId());
    // An unknown id gives the same false as a run that is already past this step, so the answer
    // does not tell a caller which of the two it was.
    EXPECT_FALSE(store.markRunning(newId(), 1));
    EXPECT_FALSE(store.finishRun(newId(), tollin::Run::Status::failed, 1, std::nullopt));
}

TEST_F(ExperimentRuns, TheChangeStampMovesWithEveryWriteButATranscriptSave)
{
    Conversation conversation = store.createConversation(project.id, "c", "Codex");
    Experiment node = makeExperiment("baseline");
    const std::string transcript = R"([{"id":"item-0","kind":{"user":{"_0":"hello"}}}])";

    // A save changes rows of its own and of the full-text table, none that the tree reads.
    auto stamp = store.changeStamp();
    // Saved twice with the same text, so the stamp must hold still both for the first save and for
    // one that repeats it.
    store.saveTranscript(conversation.id, transcript);
    store.saveTranscript(conversation.id, transcript);
    EXPECT_EQ(store.changeStamp(), stamp);

    // Shared by the "run" and "run's end" entries, so these must stay in this order: the second
    // ends the run that the first creates.
    const std::string runID = newId();
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"experiment", [&] { makeExperiment("child", node.id); }},
        {"notes", [&] { store.setExperimentNotes(node.id, "lower the rate"); }},
        {"run", [&] { store.createRun(runID, node, "abc", folder / "r"); }},
        {"run's end", [&] { store.finishRun(runID, Run::Status::succeeded, 0, "{}"); }},
        {"citation", [&] { store.cite(Paper{"W1", "A paper", {}, {}, {}, 1, {}, "", {}, {}},
                                      node.id, "why"); }},
        {"another connection",
         [&] {
             // This write goes through a different connection, so the stamp cannot rest on a count
             // of the store's own writes.
             raw().write([&](Connection& db) {
                 db.execute("UPDATE experiment SET title = 'Renamed' WHERE id = ?", {node.id});
             });
         }},
    };
    for (const auto& [what, write] : writes) {
        // The stamp is taken afresh before each write, so each has to move it by itself and cannot
        // pass on the strength of an earlier one.
        stamp = store.changeStamp();
        write();
        EXPECT_NE(store.changeStamp(), stamp) << what;
    }
    // A save between a write and the next look hides nothing.
    stamp = store.changeStamp();
    // The order matters: the archive comes first and the save after it, with no look at the stamp
    // in between. If a save simply marked the newest state as already seen, the archive would go
    // unnoticed.
    store.setExperimentArchived(node.id, true);
    store.saveTranscript(conversation.id, transcript);
    EXPECT_NE(store.changeStamp(), stamp);
}

TEST_F(ExperimentRuns, ProcessesCreatingRunsAtOnceGetEveryNumberOnce)
{
    Experiment a = makeExperiment("a"), b = makeExperiment("b");
    // 8 processes times 10 runs make 80 runs, all in one project.
    constexpr int kProcesses = 8, kRunsEach = 10;
    auto children = forkStores(kProcesses, store.url(), [&](ProjectStore& s, int index) {
        // Odd processes add to one node and even ones to the other, so both nodes draw on the same
        // sequence of numbers.
        for (int i = 0; i < kRunsEach; ++i)
            s.createRun(newId(), index % 2 ? a : b, "x", "/runs/x");
    });
    // The children must have ended before the list is read, or it could be short.
    expectChildrenSucceeded(children);

    std::vector<std::int64_t> numbers;
    for (const tollin::Run& run : store.runs(project.id))
        numbers.push_back(run.number);
    // Holds 1 to 80. The runs are listed by number, so a gap, a duplicate or a lost run makes the
    // two vectors differ.
    std::vector<std::int64_t> expected(kProcesses * kRunsEach);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(numbers, expected);
}

TEST_F(ExperimentRuns, ReaperAndSupervisorRacingLeaveOneWholeFinalStatus)
{
    Experiment node = makeExperiment("baseline");
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(store.createRun(newId(), node, "x", "/runs/x").id);

    // Both processes walk the same ids in the same order from a common start, so they tend to meet
    // at the same run.
    auto children = forkStores(2, store.url(), [&](ProjectStore& s, int index) {
        for (const std::string& id : ids) {
            if (index == 0) {
                s.finishRun(id, tollin::Run::Status::failed, std::nullopt, std::nullopt); // the reaper
            } else {
                // The answers are ignored here because either process may come first; the rows are
                // judged once both have ended.
                s.markRunning(id, 4242); // the supervisor
                s.finishRun(id, tollin::Run::Status::succeeded, 0, std::string("{\"acc\":1}"));
            }
        }
    });
    expectChildrenSucceeded(children);

    for (const std::string& id : ids) {
        tollin::Run run = *store.run(id);
        // Whoever came first, the run must be final and have an end time; the branches below then
        // check that its fields come from one side and are not a mixture.
        ASSERT_TRUE(isFinished(run.status));
        ASSERT_TRUE(run.endedAt);
        if (run.status == tollin::Run::Status::succeeded) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.result, "{\"acc\":1}");
            // Success can win only if the reaper has not yet ended the run, so the markRunning
            // just before it took effect and its pid must be there.
            EXPECT_EQ(run.pid, 4242);
        } else {
            EXPECT_EQ(run.status, tollin::Run::Status::failed);
            // The reaper gives neither code nor result, so a value here would come from the
            // refused success. The pid is left unchecked, since the supervisor may have marked the
            // run before the reaper ended it.
            EXPECT_EQ(run.exitCode, std::nullopt);
            EXPECT_EQ(run.result, std::nullopt);
        }
    }
}

} // namespace
} // namespace tollin
