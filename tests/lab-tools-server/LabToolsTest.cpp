#include <fstream>
#include <functional>
#include <limits>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include <pthread.h>
#include <sys/stat.h>

#include "Files.h"
#include "Ids.h"
#include "LabFixture.h"
#include "LabTools.h"
#include "Text.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

JSONValue args(const std::string& json) { return JSONValue::parse(json); }

TEST(LabToolArguments, Integers)
{
    struct Case {
        const char* json;
        std::optional<std::int64_t> value;
    } cases[] = {
        {R"({"n":"007"})", 7},   {R"({"n":"-0"})", 0},      {R"({"n":"+"})", std::nullopt},
        {R"({"n":"1e3"})", std::nullopt}, {R"({"n":" 7"})", std::nullopt}, {R"({"n":1e3})", 1000},
        {R"({"n":2.999})", 2},   {R"({"n":-2.5})", -2},     {R"({"n":1e300})", std::nullopt},
        {R"({"n":true})", std::nullopt},  {R"({"n":"9223372036854775808"})", std::nullopt},
        {R"({"n":"+7"})", 7},    {R"({"n":""})", std::nullopt}, {R"({"n":"--7"})", std::nullopt},
        {R"({"n":"+-7"})", std::nullopt}, {R"({"n":null})", std::nullopt}, {R"({})", std::nullopt},
        {R"([7])", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabTools::integer("n", args(c.json)), c.value) << c.json;
}

TEST(LabToolArguments, Strings)
{
    EXPECT_EQ(LabTools::optionalString("t", args(R"({"t":"  spaced  "})")), "  spaced  ");
    for (const char* json : {R"({"t":"   "})", R"({"t":"\t\n"})", R"({"t":42})", R"({"t":null})",
                             R"([])", R"("t")", "null"}) {
        EXPECT_EQ(LabTools::optionalString("t", args(json)), std::nullopt) << json;
        try {
            LabTools::string("t", args(json));
            ADD_FAILURE() << json;
        } catch (const LabError& error) {
            EXPECT_EQ(std::string(error.what()), "missing_argument: Pass t.");
        }
    }
}

class LabToolCalls : public test::LabFixture {
protected:
    LabToolCalls() { tools.lab = lab; }

    ToolAnswer call(const std::string& name, const std::string& json = "{}")
    {
        return tools.call(name, args(json));
    }

    tollin::Run finishedRun(const Experiment& node, tollin::Run::Status status,
                            std::optional<std::int32_t> exitCode, std::optional<std::string> result)
    {
        tollin::Run run = store->createRun(newId(), node, "0123456789abcdef", lab.runsFolder / "r");
        store->finishRun(run.id, status, exitCode, result);
        return *store->run(run.id);
    }

    LabTools tools{lab, std::nullopt, std::nullopt};
};

// Runs `work` on a thread whose stack holds `bytes`, as small as some systems give threads.
void onStackOf(std::size_t bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started =
        pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    pthread_join(thread, nullptr);
}

TEST_F(LabToolCalls, TreeTextOfASmallProject)
{
    EXPECT_EQ(call("experiment_tree").text,
              "The tree is empty. Create a baseline with create_experiment and a run_command.");

    ToolAnswer created = call("create_experiment", R"({"title":"Baseline","description":"\n\nfirst line\nsecond","run_command":"python train.py"})");
    ASSERT_FALSE(created.isError) << created.text;
    Experiment root = lab.experiments()[0];
    EXPECT_EQ(created.text, "Created Baseline (" + root.id + ") on tollin/baseline.\nWorktree: " +
                                lab.worktree(root).string() +
                                "\nRun command: python train.py\nMake the change in the worktree, "
                                "then call run_experiment.");
    Experiment hidden = lab.createExperiment("Hidden", "", root.id, std::nullopt, std::nullopt);
    Experiment orphan = lab.createExperiment("Orphan", "", hidden.id, std::nullopt, std::nullopt);
    Experiment grandchild = lab.createExperiment("Deeper", "\n\n", orphan.id, std::nullopt, std::nullopt);
    EXPECT_EQ(call("archive_experiment", R"({"experiment_id":")" + hidden.id + R"(","archived":"false"})").text,
              "Archived.");
    finishedRun(root, tollin::Run::Status::failed, 1, std::string("{\"loss\":\n2}"));
    finishedRun(orphan, tollin::Run::Status::cancelled, std::nullopt, std::nullopt);
    store->createRun(newId(), orphan, "abc", lab.runsFolder / "q");
    store->cite(Paper{"W1", "Attention", {}, {}, {}, 1, {}, "https://x/W1", {}, {}}, root.id,
                "the architecture");

    const std::string indent = "  ";
    EXPECT_EQ(tools.treeText(),
              "- Baseline [frozen] baseline\n"
              "  id: " + root.id + "\n"
              "  branch: tollin/baseline\n"
              "  worktree: " + lab.worktree(root).string() + "\n"
              "  run command: python train.py\n"
              "  notes: first line\n"
              "  run 1 of Baseline: failed (exit 1) result {\"loss\": 2}\n"
              "  cites W1 Attention: the architecture\n"
              "- Orphan [provisional]\n"
              "  id: " + orphan.id + "\n"
              "  branch: tollin/orphan\n"
              "  worktree: " + lab.worktree(orphan).string() + "\n"
              "  run 2 of Orphan: cancelled no result\n"
              "  run 3 of Orphan: queued\n"
              "  - Deeper [provisional]\n"
              "    id: " + grandchild.id + "\n"
              "    branch: tollin/deeper\n"
              "    worktree: " + lab.worktree(grandchild).string() + "\n"
              "    notes: ");

    EXPECT_EQ(call("archive_experiment", R"({"experiment_id":")" + hidden.id + R"(","archived":false})").text,
              "Restored.");
    EXPECT_EQ(call("set_experiment_notes", R"({"experiment_id":")" + root.id + R"(","notes":"  "})"),
              (ToolAnswer{"missing_argument: Pass notes.", true}));
    EXPECT_EQ(call("set_experiment_notes", "{}").text, "missing_argument: Pass experiment_id.");
    EXPECT_EQ(call("set_experiment_notes", R"({"experiment_id":")" + root.id + R"(","notes":" new "})").text,
              "Notes saved.");
    EXPECT_EQ(lab.experiment(root.id).notes, " new ");
    EXPECT_EQ(call("create_experiment", R"({"title":"x","description":"  "})"),
              (ToolAnswer{"run_command_required: A baseline names the run command every node "
                          "under it runs. Pass run_command.", true}));
    EXPECT_EQ(call("Run_Experiment"), (ToolAnswer{"unknown_tool: There is no tool Run_Experiment.", true}));
}

// A title is the node's name on one line of the listing. Line breaks and tabs sent inside it
// become spaces, so a title can neither break its node's block nor forge a line that reads as
// another node.
TEST_F(LabToolCalls, ATitleSentWithLineBreaksIsListedOnOneLine)
{
    struct Case {
        const char* json;
        const char* title;
    } cases[] = {
        {R"("LR 3e-5\nwarmup 100")", "LR 3e-5 warmup 100"},
        {R"("Wider\r\n\r\n- Fake [frozen] baseline")", "Wider - Fake [frozen] baseline"},
        {R"(" \tTabs\tand\u2028separators\n")", "Tabs and separators"},
    };
    std::vector<std::string> heads;
    for (const Case& c : cases) {
        const ToolAnswer created = call(
            "create_experiment", std::string(R"({"run_command":"true","title":)") + c.json + "}");
        ASSERT_FALSE(created.isError) << created.text;
        const Experiment node = lab.experiments().back();
        EXPECT_EQ(node.title, c.title);
        EXPECT_THAT(created.text, StartsWith("Created " + std::string(c.title) + " (" + node.id +
                                             ") on " + node.branch + ".\nWorktree: "));
        heads.push_back("- " + std::string(c.title) + " [provisional] baseline");
    }
    finishedRun(lab.experiments()[1], tollin::Run::Status::succeeded, 0, std::nullopt);

    const std::string tree = tools.treeText();
    std::vector<std::string> nodeHeads;
    for (std::string_view line : split(tree, '\n'))
        if (line.starts_with("- "))
            nodeHeads.emplace_back(line);
    EXPECT_EQ(nodeHeads, heads) << tree;
    EXPECT_THAT(tree, HasSubstr("\n  run 1 of Wider - Fake [frozen] baseline: succeeded (exit 0) "
                                "no result\n"));
}

// An agent may branch on from its last node for as long as it likes. The listing takes no more
// of the stack for a deeper tree: a chain of thousands of nodes is listed on a small stack, each
// node before its children and a subtree before the next sibling.
TEST_F(LabToolCalls, TreeTextOfAVeryDeepChain)
{
    constexpr int depth = 3000;
    double created = 0;
    auto insert = [&](const std::string& name, std::optional<std::string> parent) {
        const Experiment node{
            newId(), project.id, std::move(parent), name,     "tollin/" + name, name, "",
            "true",  false,      std::nullopt,      created++};
        store->insertExperiment(node);
        return node.id;
    };
    const std::string root = insert("n0", std::nullopt);
    std::string parent = root;
    for (int i = 1; i < depth; ++i)
        parent = insert("n" + std::to_string(i), parent);
    insert("side", root);

    std::string text;
    onStackOf(512 * 1024, [&] { text = tools.treeText(); });

    std::vector<std::string_view> titles;
    for (std::string_view line : split(text, '\n'))
        if (line.find("- ") == line.find_first_not_of(' '))
            titles.push_back(line);
    ASSERT_EQ(titles.size(), std::size_t(depth + 1));
    EXPECT_EQ(titles[0], "- n0 [provisional] baseline");
    for (int i = 1; i < depth; ++i)
        ASSERT_EQ(titles[i],
                  std::string(2 * i, ' ') + "- n" + std::to_string(i) + " [provisional]");
    EXPECT_EQ(titles[depth], "  - side [provisional]");
}

// A cited paper's title is the search service's text: the tree tells it cut as the paper tools
// do, however long the service sent it, and not whole in every answer about the tree.
TEST_F(LabToolCalls, TheTreeCutsACitedPapersTitle)
{
    Experiment root = baseline("true", "Baseline");
    const std::string huge(3'000'000, 'x');
    store->cite(Paper{"W1", huge, {}, {}, {}, 1, {}, "https://x/W1", {}, {}}, root.id, "why");
    const std::string tree = tools.treeText();
    EXPECT_THAT(tree, HasSubstr("\n  cites W1 " + std::string(300, 'x') + "\u2026: why"));
    EXPECT_LT(tree.size(), 2'000u);
}

// A citation is one line of its node's block, whatever line breaks the paper's title or the
// reason carry.
TEST_F(LabToolCalls, TheTreeListsACitationOnOneLine)
{
    Experiment root = baseline("true", "Baseline");
    store->cite(Paper{"W1", "Deep Nets:\nA Survey", {}, {}, {}, 1, {}, "https://x/W1", {}, {}},
                root.id, "the schedule;\r\n- Fake [frozen] baseline");
    EXPECT_THAT(
        tools.treeText(),
        EndsWith("\n  cites W1 Deep Nets: A Survey: the schedule; - Fake [frozen] baseline"));
}

TEST_F(LabToolCalls, RunTextAndLogTail)
{
    Experiment root = baseline("python train.py");
    tollin::Run run = finishedRun(root, tollin::Run::Status::succeeded, 0, std::string("{\"a\":1,\n\"b\":2}"));
    fs::create_directories(run.directory);
    writeFileAtomically(run.logURL(), "one\ntwo\r\nthree\n\xff\n");

    const std::string head = "Run 1 of Baseline\nid: " + run.id +
                             "\nstatus: succeeded\ncommit: 0123456789abcdef\ncommand: python "
                             "train.py\nexit code: 0\nresult: {\"a\":1,\n\"b\":2}\ndirectory: " +
                             run.directory.string() + "\n";
    EXPECT_EQ(call("get_run", R"({"run":1,"log_lines":2})").text,
              head + "log, last 2 lines:\ntwo\r\nthree\n\uFFFD");
    EXPECT_EQ(call("get_run", R"({"run":"#1","log_lines":-3})").text, head + "log, last -3 lines:\n(empty)");
    EXPECT_EQ(call("get_run", R"({"run":1.9})").text, call("get_run", R"({"run":"1"})").text);
    EXPECT_EQ(call("get_run", R"({"run":true})").text, "missing_argument: Pass run.");
    EXPECT_EQ(call("get_run", R"({"run":"#9"})").text, "run_not_found: No run #9 in this project.");
    // A run folder deleted or moved, also while its command ran (which stopped the run), took
    // the log with it: the answer says so rather than showing a log that looks empty.
    tollin::Run gone = store->createRun(newId(), root, "0123456789abcdef", lab.runsFolder / "gone");
    store->finishRun(gone.id, tollin::Run::Status::failed, 143, std::nullopt);
    EXPECT_THAT(call("get_run", R"({"run":2,"log_lines":5})").text,
                EndsWith("\ndirectory: " + gone.directory.string() +
                         "\nlog, last 5 lines:\n(none: the run folder is gone, deleted or moved, "
                         "and the log with it)"));

    struct Case {
        std::string log;
        std::int64_t lines;
        std::string tail;
    } cases[] = {
        {"a\nb\nc\n", 2, "b\nc"},
        {"a\nb\npartial", 2, "b\npartial"},
        {"a\n\n\nb\n", 3, "b"}, // empty lines are kept, then line breaks trimmed at the ends
        {"x\r\n", 1, "x"},
        {"", 5, ""},
        {"a\nb\n", 0, ""},
        {std::string(500, 'y') + "\n" + std::string(5000, 'z') + "\nend\n", 1, "end"},
        // What a terminal shows: a progress bar's latest state, without escapes or controls.
        {"start\n\r 10%|#  |\r 50%|### |\r100%|#####|\nend\n", 2, "100%|#####|\nend"},
        {"\x1b[1;31merror\x1b[0m: \x1b[4mbad\x1b[0m\n", 1, "error: bad"},
        {"old bar\r\x1b[2Knew\x07\n", 1, "new"},
        {std::string("nul\0byte\n", 9), 1, "nulbyte"},
        {"\x1b[32mgreen\x1b[0m\r\nnext\r\n", 2, "green\r\nnext"},
    };
    for (const Case& c : cases) {
        writeFileAtomically(run.logURL(), c.log);
        EXPECT_EQ(LabTools::logTail(run.logURL(), c.lines), c.tail) << c.log.substr(0, 20);
    }
    // A bar redrawn for a whole epoch, far longer than the window: its latest state alone.
    std::string bar = "epoch 1\n";
    for (int i = 0; i <= 20000; ++i)
        bar += "\r" + std::to_string(i) + "/20000 \x1b[32m####\x1b[0m";
    writeFileAtomically(run.logURL(), bar);
    EXPECT_EQ(LabTools::logTail(run.logURL(), 3), "20000/20000 ####");
    // The window is 3 x 400 + 4096 bytes: it begins inside the first long line, whose part in
    // the window is the first line shown.
    writeFileAtomically(run.logURL(), std::string(3000, 'a') + "\n" + std::string(3000, 'b') + "\nc\n");
    EXPECT_EQ(LabTools::logTail(run.logURL(), 3),
              std::string(6004 - 5296 > 0 ? 3000 - (6004 - 5296) : 0, 'a') + "\n" +
                  std::string(3000, 'b') + "\nc");
    EXPECT_EQ(LabTools::logTail(lab.runsFolder / "missing", 3), "");

    // A log that is not a regular file has no tail: a device is not read without end, and a FIFO
    // is not waited on.
    removeFileIfPresent(run.logURL());
    fs::create_symlink("/dev/zero", run.logURL());
    EXPECT_EQ(LabTools::logTail(run.logURL(), 3), "");
    removeFileIfPresent(run.logURL());
    ASSERT_EQ(::mkfifo(run.logURL().c_str(), 0600), 0);
    EXPECT_EQ(LabTools::logTail(run.logURL(), 3), "");
}

// The window is that of the count asked for, up to the count the run pane keeps: an agent
// asking for a billion lines, or a log of one line without end, gets a bounded answer.
TEST_F(LabToolCalls, ALogTailIsBoundedWhateverTheCountOrTheLine)
{
    Experiment root = baseline("python train.py");
    tollin::Run run = finishedRun(root, tollin::Run::Status::succeeded, 0, std::nullopt);
    fs::create_directories(run.directory);
    const std::size_t widest = LabTools::logLinesRead * 400 + 4096;

    writeFileAtomically(run.logURL(), std::string(3 << 20, 'x'));
    struct Case {
        std::int64_t lines;
        std::size_t size;
    } cases[] = {
        {60, 60 * 400 + 4096},
        {LabTools::logLinesRead, widest},
        {LabTools::logLinesRead + 1, widest},
        {1'000'000'000, widest},
        {std::numeric_limits<std::int64_t>::max(), widest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabTools::logTail(run.logURL(), c.lines).size(), c.size) << c.lines;

    // Short lines: the last ones, as many as the widest window holds, ending with the last.
    std::string log;
    for (int i = 0; i < 100'000; ++i)
        log += "line " + std::to_string(i) + "\n";
    writeFileAtomically(run.logURL(), log);
    const std::string tail = LabTools::logTail(run.logURL(), 1'000'000'000);
    EXPECT_LE(tail.size(), widest);
    EXPECT_EQ(tail, log.substr(log.size() - widest, widest - 1));

    const std::string answer = call("get_run", R"({"run":1,"log_lines":1000000000})").text;
    EXPECT_THAT(answer, HasSubstr("\nlog, last 1000000000 lines:\n"));
    EXPECT_LT(answer.size(), widest + 1000);
}

TEST_F(LabToolCalls, RunsWaitsAndCancels)
{
    EXPECT_EQ(call("wait_for_runs").text, "Nothing is in flight.");
    // Quick holds on until the test lets it go, so that a wait can note it in flight first.
    const fs::path go = sandbox.root() / "go";
    Experiment quick = baseline("while [ ! -e '" + go.string() +
                                    "' ]; do sleep 0.05; done; echo '{\"ok\":true}' > \"$VANDREL_RESULT_PATH\"",
                                "Quick");
    Experiment slow = baseline("sleep 30", "Slow");
    tools.poll = std::chrono::milliseconds(100);

    ToolAnswer started = call("run_experiment", R"({"experiment_id":")" + quick.id + "\"}");
    ASSERT_FALSE(started.isError) << started.text;
    tollin::Run first = lab.findRun("1");
    EXPECT_EQ(started.text, "Run 1 started (" + first.id + ") at " + first.commit.substr(0, 12) +
                                ".\nLog: " + first.logURL().string() +
                                "\nCall wait_for_runs to wait for it.");
    ASSERT_FALSE(call("run_experiment", R"({"experiment_id":")" + slow.id + "\"}").isError);

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sandbox.writeFile(go, "");
    });
    EXPECT_EQ(call("wait_for_runs", R"({"timeout_seconds":60})").text,
              "run 1 of Quick: succeeded (exit 0) result {\"ok\":true}\n1 still in flight.");
    release.join();
    EXPECT_EQ(call("wait_for_runs", R"({"timeout_seconds":0})").text,
              "No run finished within 1.0 seconds. 1 still in flight.");

    EXPECT_EQ(call("cancel_run", R"({"run":2})").text, "Asked run 2 to stop.");
    // The run may end before another wait could note it: read its end instead.
    EXPECT_EQ(tools.runLine(waitForEnd(lab.findRun("2").id)),
              "run 2 of Slow: cancelled (exit 143) no result");
    EXPECT_EQ(call("wait_for_runs").text, "Nothing is in flight.");
    // A run that has ended is left as it ended, and the answer says how it did.
    EXPECT_EQ(call("cancel_run", R"({"run":"1"})"),
              (ToolAnswer{"Run 1 had already ended, so nothing was stopped.\n"
                          "run 1 of Quick: succeeded (exit 0) result {\"ok\":true}",
                          false}));
    EXPECT_EQ(call("cancel_run", R"({"run":2})").text,
              "Run 2 had already ended, so nothing was stopped.\n"
              "run 2 of Slow: cancelled (exit 143) no result");
    EXPECT_EQ(lab.findRun("1").status, tollin::Run::Status::succeeded);
    EXPECT_FALSE(lab.findRun("1").cancelRequested);
}

TEST_F(LabToolCalls, AWaitReportsTheRunsItNotedInTheirOrder)
{
    // Runs just created count as in flight; no command runs. Run 1 ends before the wait and the
    // other project's run is never this wait's to note.
    Experiment node = baseline("true", "Sweep");
    finishedRun(node, tollin::Run::Status::succeeded, 0, std::nullopt);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(store->createRun(newId(), node, "abc", lab.runsFolder / newId()).id);
    Project other = store->createProject("other", {(sandbox.root() / "other").string()});
    Experiment elsewhere{newId(), other.id, std::nullopt, "e", "tollin/e", "E", "", "true", false,
                         std::nullopt, 0};
    store->insertExperiment(elsewhere);
    store->createRun(newId(), elsewhere, "abc", lab.runsFolder / newId());

    // The first look comes one poll after the start: both ends land before it.
    tools.poll = std::chrono::milliseconds(1000);
    std::promise<ToolAnswer> answered;
    tools.waitForRuns(std::chrono::seconds(30),
                      [&](ToolAnswer answer) { answered.set_value(std::move(answer)); });
    store->finishRun(ids[2], tollin::Run::Status::succeeded, 0, std::nullopt);
    store->finishRun(ids[0], tollin::Run::Status::cancelled, std::nullopt, std::nullopt);
    EXPECT_EQ(answered.get_future().get().text,
              "run 2 of Sweep: cancelled no result\n"
              "run 4 of Sweep: succeeded (exit 0) no result\n"
              "1 still in flight.");
}

TEST_F(LabToolCalls, RunLimitComesFromTheSettingsFile)
{
    Experiment a = baseline("sleep 30", "A"), b = baseline("sleep 30", "B"), c = baseline("true", "C");
    ASSERT_FALSE(call("run_experiment", R"({"experiment_id":")" + a.id + "\"}").isError);
    ASSERT_FALSE(call("run_experiment", R"({"experiment_id":")" + b.id + "\"}").isError);

    // An unreadable file gives the default limit of 2.
    tools.settings = sandbox.root() / "missing.toml";
    EXPECT_THAT(call("run_experiment", R"({"experiment_id":")" + c.id + "\"}").text,
                StartsWith("too_many_runs: 2 runs are going, and settings.toml allows 2 at once."));
    sandbox.writeFile(sandbox.root() / "settings.toml", "[experiments]\nmax_runs = 0\n");
    tools.settings = sandbox.root() / "settings.toml";
    EXPECT_FALSE(call("run_experiment", R"({"experiment_id":")" + c.id + "\"}").isError);
    for (const char* run : {"1", "2"})
        call("cancel_run", std::string(R"({"run":")") + run + "\"}");
    tools.poll = std::chrono::milliseconds(100);
    while (call("wait_for_runs").text != "Nothing is in flight.") {
    }
}

TEST_F(LabToolCalls, CallsThatArriveTogetherWorkOneAtATime)
{
    // Requests are served on threads of their own; two starts of one node must not both pass
    // the check for a run in flight, nor commit in one worktree at once.
    Experiment node = baseline("sleep 30", "Busy");
    sandbox.writeFile(lab.worktree(node) / "pending.txt", "work\n");
    std::vector<ToolAnswer> answers(4);
    std::vector<std::thread> threads;
    for (ToolAnswer& answer : answers)
        threads.emplace_back([&] {
            answer = call("run_experiment", R"({"experiment_id":")" + node.id + "\"}");
        });
    for (std::thread& thread : threads)
        thread.join();
    int started = 0;
    for (const ToolAnswer& answer : answers) {
        if (!answer.isError)
            ++started;
        else
            EXPECT_THAT(answer.text, StartsWith("already_running: Run 1 of Busy")) << answer.text;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(lab.runs().size(), 1u);
    call("cancel_run", R"({"run":1})");
    waitForEnd(lab.findRun("1").id);
}

// A change that gets its turn after the end of the input starts nothing; waits still answer.
TEST_F(LabToolCalls, ChangesQueuedPastTheEndOfInputStartNothing)
{
    Experiment node = baseline();
    tools.ending.cancel();
    EXPECT_EQ(call("create_experiment", R"({"title":"Late","run_command":"true"})"),
              (ToolAnswer{"cancelled", true}));
    EXPECT_EQ(call("run_experiment", R"({"experiment_id":")" + node.id + "\"}"),
              (ToolAnswer{"cancelled", true}));
    EXPECT_EQ(lab.experiments().size(), 1u);
    EXPECT_TRUE(lab.runs().empty());
    EXPECT_EQ(sandbox.git({"branch", "--list", "tollin/late"}), "");
    EXPECT_EQ(call("wait_for_runs"), (ToolAnswer{"Nothing is in flight."}));
}

// A wait asleep between its reads when the server's input ends answers with the cancellation at
// its next turn, for a run and for the person alike, and reads nothing more.
TEST_F(LabToolCalls, WaitsAsleepWhenTheInputEndsAnswerCancelled)
{
    Experiment node = baseline("sleep 30");
    store->createRun(newId(), node, "abc", lab.runsFolder / "young");
    tools.conversation = store->createConversation(project.id, "c", "Codex").id;
    tools.poll = std::chrono::milliseconds(50);
    std::vector<std::future<ToolAnswer>> answers;
    for (const char* name : {"wait_for_runs", "ask_user"}) {
        auto answered = std::make_shared<std::promise<ToolAnswer>>();
        answers.push_back(answered->get_future());
        tools.call(name, args(R"({"questions":[{"question":"Which?"}]})"),
                   [answered](ToolAnswer answer) { answered->set_value(std::move(answer)); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& answer : answers)
        EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    tools.ending.cancel();
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get(), (ToolAnswer{"cancelled", true}));
    }
    // The question set stays open and on screen.
    EXPECT_EQ(store->openQuestions(*tools.conversation).size(), 1u);
}

TEST_F(LabToolCalls, AskUserRefusals)
{
    struct Case {
        std::string json;
        std::string answer;
    } cases[] = {
        {R"({})", "missing_argument: Pass questions: one to 4 of them."},
        {R"({"questions":[]})", "missing_argument: Pass questions: one to 4 of them."},
        {R"({"questions":"why?"})", "missing_argument: Pass questions: one to 4 of them."},
        {R"({"questions":[{"question":"a"},{"question":"b"},{"question":"c"},{"question":"d"},{"question":"e"}]})",
         "too_many_questions: Ask at most 4 questions at once. Ask the rest after."},
        {R"({"questions":[{"question":"  "}]})", "missing_argument: Pass question."},
        {R"({"questions":[1]})", "missing_argument: Pass question."},
        {R"({"questions":[{"question":"Q?","options":[{"label":"a"},{"label":"b"},{"label":"c"},{"label":"d"},{"description":"x"}]}]})",
         "missing_argument: Pass label."},
        {R"({"questions":[{"question":"Q?","options":[{"label":"a"},{"label":"b"},{"label":"c"},{"label":"d"},{"label":"e"}]}]})",
         "too_many_options: \"Q?\" has 5 options. Offer at most 4; the person can always answer in their own words."},
        {R"({"questions":[{"question":"Q?","options":{"label":"a"}}]})",
         "invalid_options: options is a list of {label, description}."},
        {R"({"questions":[{"question":"Q?","options":[{"label":"A"},{"label":"A"}]}]})",
         "duplicate_options: \"Q?\" offers the same label twice."},
        {R"({"questions":[{"question":"Q?","options":[{"label":"A"},{"label":"a"}]}]})",
         "no_conversation: Nobody is there to answer: this server serves no conversation."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("ask_user", c.json), (ToolAnswer{c.answer, true})) << c.json;

    Question read = LabTools::question(args(R"({"question":"Q?","detail":"  ","options":[{"label":"A","description":" "}],"multi_select":"true"})"));
    EXPECT_EQ(read, (Question{"Q?", std::nullopt, {{"A", std::nullopt}}, false}));
    EXPECT_TRUE(LabTools::question(args(R"({"question":"Q?","options":null,"multi_select":true})")).multiSelect);
}

TEST_F(LabToolCalls, AskUserWaitsForThePerson)
{
    Conversation conversation = store->createConversation(project.id, "c", "Codex");
    tools.conversation = conversation.id;
    tools.poll = std::chrono::milliseconds(20);
    const std::string ask =
        R"({"questions":[{"question":"Which optimizer?","options":[{"label":"Adam"},{"label":"SGD"}],"multi_select":true},{"question":"Budget?"}]})";

    // The person answers from another process; here, another thread.
    auto answerWhenAsked = [&](std::function<void(const AgentQuestions&)> respond) {
        return std::thread([&, respond] {
            for (int i = 0; i < 500; ++i) {
                auto open = store->openQuestions(conversation.id);
                if (!open.empty()) {
                    respond(open.front());
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    };
    std::thread person = answerWhenAsked([&](const AgentQuestions& set) {
        store->answerQuestions(set.id, {{{"Adam", "SGD"}, std::nullopt}, {{}, std::string("  two GPUs \n")}});
    });
    EXPECT_EQ(call("ask_user", ask).text,
              "1. Which optimizer?\n   Chose: Adam; SGD\n2. Budget?\n   In their words: two GPUs");
    person.join();

    person = answerWhenAsked([&](const AgentQuestions& set) { store->dismissQuestions(set.id); });
    EXPECT_EQ(call("ask_user", ask).text,
              "The person closed the questions without answering. Decide yourself, and say what you assumed.");
    person.join();
    person = answerWhenAsked([&](const AgentQuestions&) { store->withdrawOpenQuestions(conversation.id); });
    EXPECT_EQ(call("ask_user", ask).text, "The questions were withdrawn before an answer: the turn ended.");
    person.join();

    // Nobody answers: the set stays open, and asking again waits on the same one.
    tools.questionWait = std::chrono::milliseconds(100);
    const std::string noAnswer = "No answer yet. The questions are still on screen. Call ask_user "
                                 "again with the same questions to keep waiting.";
    EXPECT_EQ(call("ask_user", ask).text, noAnswer);
    EXPECT_EQ(call("ask_user", ask).text, noAnswer);
    EXPECT_EQ(store->openQuestions(conversation.id).size(), 1u);
}

// The wait gives up and tells the agent to ask again; the person answers in between. Asking again
// with the same questions gets what the person did with them, and shows nothing new on screen.
TEST_F(LabToolCalls, AskingAgainAfterAWaitEndedGetsWhatThePersonDidMeanwhile)
{
    tools.poll = std::chrono::milliseconds(20);
    tools.questionWait = std::chrono::milliseconds(100);
    const std::string ask =
        R"({"questions":[{"question":"Which optimizer?","options":[{"label":"Adam"},{"label":"SGD"}]}]})";
    const std::string noAnswer = "No answer yet. The questions are still on screen. Call ask_user "
                                 "again with the same questions to keep waiting.";
    struct Case {
        const char* what;
        std::function<void(ProjectStore&, const AgentQuestions&)> respond;
        std::string answer; // to the second ask
        std::size_t openAfter;
    };
    const std::vector<Case> cases = {
        {"answered",
         [](ProjectStore& s, const AgentQuestions& set) {
             s.answerQuestions(set.id, {{{"SGD"}, std::nullopt}});
         },
         "1. Which optimizer?\n   Chose: SGD", 0},
        {"dismissed",
         [](ProjectStore& s, const AgentQuestions& set) { s.dismissQuestions(set.id); },
         "The person closed the questions without answering. Decide yourself, and say what you "
         "assumed.",
         0},
        // A turn that ended took the questions off screen: asking again shows them anew.
        {"withdrawn",
         [](ProjectStore& s, const AgentQuestions& set) {
             s.withdrawOpenQuestions(set.conversationID);
         },
         noAnswer, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conversation conversation = store->createConversation(project.id, "c", "Codex");
        tools.conversation = conversation.id;
        EXPECT_EQ(call("ask_user", ask).text, noAnswer);
        std::vector<AgentQuestions> open = store->openQuestions(conversation.id);
        ASSERT_EQ(open.size(), 1u);
        c.respond(*store, open.front());

        EXPECT_EQ(call("ask_user", ask).text, c.answer);
        EXPECT_EQ(store->openQuestions(conversation.id).size(), c.openAfter);
        // Told once: the next ask is a new question to the person.
        if (c.openAfter == 0) {
            EXPECT_EQ(call("ask_user", ask).text, noAnswer);
            EXPECT_EQ(store->openQuestions(conversation.id).size(), 1u);
        }
    }

    // Asking something else in between lets the old set go: the same questions later are a new
    // question to the person, not a reply from long ago.
    Conversation conversation = store->createConversation(project.id, "c", "Codex");
    tools.conversation = conversation.id;
    EXPECT_EQ(call("ask_user", ask).text, noAnswer);
    store->answerQuestions(store->openQuestions(conversation.id).front().id,
                           {{{"SGD"}, std::nullopt}});
    EXPECT_EQ(call("ask_user", R"({"questions":[{"question":"Budget?"}]})").text, noAnswer);
    store->withdrawOpenQuestions(conversation.id);
    EXPECT_EQ(call("ask_user", ask).text, noAnswer);
    EXPECT_EQ(store->openQuestions(conversation.id).size(), 1u);
}

} // namespace
} // namespace tollin
